// The Peer Details window: closing it with notes that were not saved asks
// whether to save them, however it is closed, and a peer with hundreds of
// ports keeps the window usable with every port readable.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QWindow>

#include <boost/json.hpp>

#include <string>

#include "support/window_support.hpp"
#include "ui/widgets/wrapped_text_field.hpp"
#include "ui/windows/peer_details_window.hpp"

using namespace ondrel;
using namespace ondrel::testing;
namespace json = boost::json;

namespace {

// The one peer in the fixture's peers file: its key there, the address whose details are opened,
// and the end of the log line expected after a save.
const QString IP = QStringLiteral("198.51.100.7");
// Counted from the first list row, so both numbers hold only while the port lists stay the fourth
// and fifth lists of the window.
constexpr int LOCAL_PORTS_ROW = PeerDetailsWindow::FIRST_LIST_ROW + 3;
constexpr int REMOTE_PORTS_ROW = PeerDetailsWindow::FIRST_LIST_ROW + 4;

// Consecutive ports from `first` on: ports(500, 20000) gives 20000 to 20499, and a count of 0
// gives an empty list.
json::array ports(int count, int first) {
    json::array list;
    for (int port = first; port < first + count; ++port) {
        list.push_back(port);
    }
    return list;
}

// Builds the text the window is expected to show, such as "20000, 20001". as_int64() throws on a
// number held as another kind; ports() pushes ints, which Boost.JSON holds as int64.
QString joined(const json::array& list) {
    QStringList texts;
    for (const json::value& value : list) {
        texts << QString::number(value.as_int64());
    }
    return texts.join(QStringLiteral(", "));
}

// The peers file is written before open(), so the peer and its "old notes" are in the store when
// the window starts on it.
struct Window : TestWindow {
    explicit Window(const json::array& local_ports = {15365}) {
        std::filesystem::create_directories(home.paths.data_dir);
        save_json(home.paths.peers_path,
                  json::object{{IP.toStdString(), json::object{{"ip", IP.toStdString()},
                                                               {"hit_count", 1},
                                                               {"local_ports", local_ports},
                                                               {"remote_ports", {44112}},
                                                               {"action", "observe"},
                                                               {"blocked", false},
                                                               {"notes", "old notes"}}}});
        open();
        // One test checks whether closing hides the main window, which says something only if it
        // was visible before.
        window->show();
    }

    // The window is attached to `messages` before a test closes it, so its question takes the
    // answer in notes_answer and is recorded in `questions`. A window opened past this helper
    // would miss that.
    PeerDetailsWindow* details() {
        PeerDetailsWindow* opened = window->open_peer_details(IP);
        messages.attach(*opened);
        return opened;
    }
    // Reads the file rather than the notes area, so it tells what was really saved. A missing peer
    // makes at() throw instead of passing for empty notes.
    QString stored_notes() const {
        const json::value peers = stored(home.paths, Document::peers);
        const json::string& notes = peers.at(IP.toStdString()).at("notes").as_string();
        return QString::fromUtf8(notes.data(), static_cast<qsizetype>(notes.size()));
    }
};

// Closes the window as the user would: by a key, its Close button, or the
// title bar, whose close reaches the window as the platform sends it.
void close_by(QWidget* window, const QString& how) {
    if (how == "Escape") {
        QTest::keyClick(window, Qt::Key_Escape);
    } else if (how == "Ctrl+W") {
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
    } else if (how == "button") {
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("close_button")),
                          Qt::LeftButton);
    } else {
        // Any other word lands here, so a misspelt way in a data row runs as a title bar close.
        // sendEvent() handles the event before it returns, which is why it may live on the stack.
        QCloseEvent event;
        QCoreApplication::sendEvent(window->windowHandle(), &event);
    }
}

}  // namespace

// Each test runs once per row of the _data slot beside it, and each run builds a new Window that
// writes the peers file again, so notes saved by one row do not reach the next.
class TestPeerDetailsWindow : public QObject {
    Q_OBJECT

  private slots:
    void closing_asks_to_save_unsaved_notes_data() {
        QTest::addColumn<QString>("typed");  // "" leaves the notes alone
        QTest::addColumn<bool>("saved_first");
        QTest::addColumn<QString>("close_by");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("stored");
        // Held as int because the "answer" column is int and a value streamed into a row must have
        // exactly its column's type; the tests cast it back.
        const int save = QMessageBox::Save;
        const int discard = QMessageBox::Discard;
        const int cancel = QMessageBox::Cancel;
        QTest::newRow("Save, by Escape")
            << "new notes" << false << "Escape" << save << true << true << "new notes";
        // The typed text ends in two blanks and a line break, but "new notes" is expected in the
        // file: saving drops white space at the end.
        QTest::newRow("Save, by the title bar")
            << "new notes  \n"
            << false << "title bar" << save << true << true << "new notes";
        QTest::newRow("Discard, by Ctrl+W")
            << "new notes" << false << "Ctrl+W" << discard << true << true << "old notes";
        QTest::newRow("Discard, by the Close button")
            << "new notes" << false << "button" << discard << true << true << "old notes";
        QTest::newRow("Cancel, by the title bar")
            << "new notes" << false << "title bar" << cancel << true << false << "old notes";
        QTest::newRow("Cancel, by Escape")
            << "new notes" << false << "Escape" << cancel << true << false << "old notes";
        // From here on no question is expected, yet the answer is Cancel: one asked by mistake
        // would also keep the window open, and the row would fail.
        QTest::newRow("notes unchanged")
            << "" << false << "Escape" << cancel << false << true << "old notes";
        // White space at the end is no change, in step with what saving drops: "old notes \n\n"
        // counts as "old notes".
        QTest::newRow("only blanks added at the end")
            << "old notes \n\n"
            << false << "Ctrl+W" << cancel << false << true << "old notes";
        // The notes differ from those the window opened with but match the saved ones, and it is
        // the saved ones that decide whether to ask.
        QTest::newRow("saved with Save Notes before")
            << "new notes" << true << "button" << cancel << false << true << "new notes";
    }
    void closing_asks_to_save_unsaved_notes() {
        QFETCH(QString, typed);
        QFETCH(bool, saved_first);
        // This local hides the function of the same name, hence the :: in the call below.
        QFETCH(QString, close_by);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closes);
        QFETCH(QString, stored);
        Window w;
        w.messages.notes_answer = static_cast<QMessageBox::StandardButton>(answer);
        // Closing destroys the window, so a plain pointer would dangle; this one turns null and
        // lets the test see it.
        QPointer<PeerDetailsWindow> details = w.details();
        QVERIFY(QTest::qWaitForWindowExposed(details));
        // Qt matches shortcuts against the active window, so the keys are pressed only once this
        // one is active.
        details->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(details));
        if (!typed.isEmpty()) {
            details->notes_area()->setPlainText(typed);
        }
        if (saved_first) {
            QTest::mouseClick(details->save_button(), Qt::LeftButton);
        }

        ::close_by(details, close_by);
        QCOMPARE(w.messages.questions,
                 asked ? QStringList{QStringLiteral("Save the notes?")} : QStringList{});
        if (closes) {
            // Destruction may wait for the event loop, so this keeps running it until the pointer
            // is null or the time is up.
            QTRY_VERIFY(details.isNull());
        } else {
            // Pending events run first, so that a close merely put off would show in the check
            // below.
            QCoreApplication::processEvents();
            QVERIFY(details && details->isVisible());
            QCOMPARE(details->notes_area()->toPlainText(), typed);
        }
        QCOMPARE(w.stored_notes(), stored);
        // A save, by the button or on closing, goes the way of "Save Notes".
        QCOMPARE(log_messages(*w.window).contains(QStringLiteral("Saved notes for ") + IP),
                 stored != QLatin1String("old notes"));
    }

    // Closing Ondrel with notes unsaved in a Peer Details window asks as
    // closing that window does, and Cancel keeps both open; a termination
    // signal asks nothing and keeps the notes.
    void closing_ondrel_keeps_unsaved_notes_data() {
        QTest::addColumn<bool>("by_signal");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("stored");
        QTest::newRow("Save") << false << int(QMessageBox::Save) << true << true << "new notes";
        QTest::newRow("Discard") << false << int(QMessageBox::Discard) << true << true
                                 << "old notes";
        QTest::newRow("Cancel") << false << int(QMessageBox::Cancel) << true << false
                                << "old notes";
        // Cancel would keep Ondrel open if it were asked for; the row expects a close and saved
        // notes regardless.
        QTest::newRow("termination signal")
            << true << int(QMessageBox::Cancel) << false << true << "new notes";
    }
    void closing_ondrel_keeps_unsaved_notes() {
        QFETCH(bool, by_signal);
        QFETCH(int, answer);
        QFETCH(bool, asked);
        QFETCH(bool, closes);
        QFETCH(QString, stored);
        Window w;
        w.messages.notes_answer = static_cast<QMessageBox::StandardButton>(answer);
        QPointer<PeerDetailsWindow> details = w.details();
        QVERIFY(QTest::qWaitForWindowExposed(details));
        details->notes_area()->setPlainText(QStringLiteral("new notes"));

        // close() returns a bool, cast away so that both arms of the conditional are void.
        by_signal ? w.window->close_for_signal() : static_cast<void>(w.window->close());
        QCOMPARE(w.messages.questions,
                 asked ? QStringList{QStringLiteral("Save the notes?")} : QStringList{});
        QCOMPARE(w.window->isVisible(), !closes);
        if (!closes) {
            QVERIFY(details && details->isVisible());
            QCOMPARE(details->notes_area()->toPlainText(), QStringLiteral("new notes"));
        }
        QCOMPARE(w.stored_notes(), stored);
    }

    // A list of any length wraps within the window's width and scrolls once
    // it is longer than a few lines: the window keeps its size, fits a small
    // screen, and every port is there to read.
    void port_lists_wrap_within_the_window_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("scrolls");
        // The ports 20000 to 20499 make 500 * 5 digits and 499 * 2 characters of separators, 3498
        // in all, far more than one line holds.
        QTest::newRow("one port") << 1 << false;
        QTest::newRow("500 ports") << 500 << true;
    }
    void port_lists_wrap_within_the_window() {
        QFETCH(int, count);
        QFETCH(bool, scrolls);
        const json::array local_ports = ports(count, 20000);
        Window w(local_ports);
        PeerDetailsWindow* details = w.details();
        QVERIFY(QTest::qWaitForWindowExposed(details));
        QCOMPARE(details->size(), QSize(760, 650));
        // The minimum matters besides the size: if it grew with the list, the window could no
        // longer be made to fit.
        const QSize needed = details->minimumSizeHint();
        QVERIFY2(needed.width() <= 760 && needed.height() <= 650,
                 qPrintable(QStringLiteral("%1x%2").arg(needed.width()).arg(needed.height())));

        WrappedTextField* field = details->list_field(LOCAL_PORTS_ROW);
        QVERIFY(field);
        // The whole text is compared, including what is scrolled out of view.
        QCOMPARE(details->value_text(LOCAL_PORTS_ROW), joined(local_ports));
        QVERIFY(field->isReadOnly());
        const int line = field->fontMetrics().lineSpacing();
        // Wrapped at the field's width, not cut at the window's edge.
        QVERIFY(field->mapTo(details, QPoint(field->width(), 0)).x() <= details->width());
        QVERIFY(field->document()->size().width() <= field->viewport()->width());
        QCOMPARE(field->verticalScrollBar()->maximum() > 0, scrolls);
        // It starts at the first port.
        QCOMPARE(field->verticalScrollBar()->value(), 0);
        if (scrolls) {
            // More than ten lines of text in a field at most three lines high, with 4 pixels to
            // spare, so the rest must be reached by scrolling.
            QVERIFY(field->document()->size().height() > 10 * line);
            QVERIFY(field->height() <= 3 * line + 4);
        } else {
            QVERIFY(field->height() < 2 * line);
        }
        // The short list beside it stays one line.
        QVERIFY(details->list_field(REMOTE_PORTS_ROW)->height() < 2 * line);
    }

  private:
    // A member of the test object, so it is in place before the first slot runs and until the last
    // has ended.
    ScopedHome home_;
};

QTEST_MAIN(TestPeerDetailsWindow)
#include "peer_details_window.moc"
