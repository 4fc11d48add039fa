// The two themes as they are drawn: table rows, selection, and windows other
// than the main window, which follow the theme because it is set on the
// application.

#include <QAbstractItemModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "app/settings.hpp"
#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/models/event_log_model.hpp"
#include "ui/models/table_columns.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/row_table_view.hpp"
#include "ui/windows/main_window.hpp"

using ondrel::DataPaths;
using ondrel::MainWindow;
using ondrel::OndrelApp;
using namespace ondrel::testing;

namespace {

QColor colour_at(QWidget* widget, QPoint point) {
    return widget->grab().toImage().pixelColor(point);
}

// A window of its own, as the peer details and policy windows are.
struct SecondaryWindow {
    QWidget window;
    QTableView* table = new ondrel::RowTableView;
    QPlainTextEdit* notes = new QPlainTextEdit;
    QStandardItemModel model{3, 2};

    SecondaryWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(table);
        layout->addWidget(notes);
        notes->setObjectName(ondrel::NOTES_AREA_NAME);
        table->setModel(&model);
        ondrel::configure_table_view(table, ondrel::EVENT_LOG_COLUMNS, false);
        window.resize(500, 400);
        window.show();
    }
};

}  // namespace

class TestThemes : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
        app_ = std::make_unique<OndrelApp>(DataPaths::for_home(home_.path()), own_system());
        window_ = std::make_unique<MainWindow>(*app_);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    }
    void cleanupTestCase() {
        window_.reset();
        app_.reset();
    }

    void names_fall_back_to_dark_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light"
                               << "light";
        QTest::newRow("capitals") << "LIGHT"
                                  << "light";
        QTest::newRow("dark") << "dark"
                              << "dark";
        QTest::newRow("unknown") << "solarized"
                                 << "dark";
        QTest::newRow("empty") << ""
                               << "dark";
    }
    void names_fall_back_to_dark() {
        QFETCH(QString, name);
        QFETCH(QString, theme);
        QCOMPARE(QString::fromStdString(ondrel::normalized_theme(name.toStdString())), theme);
    }

    // In both themes a selected row is white on #990000, rows are 25 px high,
    // and table bodies take the field colour, in the main window and in any
    // other window, opened before or after the switch.
    void tables_follow_the_theme_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("field");
        QTest::newRow("dark") << "dark"
                              << "#171717";
        QTest::newRow("light") << "light"
                               << "#ffffff";
    }
    void tables_follow_the_theme() {
        QFETCH(QString, theme);
        QFETCH(QString, field);
        SecondaryWindow opened_before;
        if (window_->theme() != theme) {
            window_->toggle_theme();
        }
        SecondaryWindow opened_after;
        QVERIFY(QTest::qWaitForWindowExposed(&opened_after.window));

        QTableView* log = log_table(*window_);
        log->setCurrentIndex(log->model()->index(0, 0));
        const QRect selected = log->visualRect(log->model()->index(0, 1));
        QCOMPARE(selected.height(), 25);
        QWidget* body = log->viewport();
        QCOMPARE(colour_at(body, QPoint(body->width() - 3, selected.center().y())).name(),
                 QStringLiteral("#990000"));
        QCOMPARE(colour_at(body, QPoint(body->width() - 3, body->height() - 3)).name(), field);

        for (SecondaryWindow* other : {&opened_before, &opened_after}) {
            const QRect row = other->table->visualRect(other->model.index(0, 0));
            QCOMPARE(row.height(), 25);
            QWidget* other_body = other->table->viewport();
            QCOMPARE(
                colour_at(other_body, QPoint(other_body->width() - 3, other_body->height() - 3))
                    .name(),
                field);
            // The notes area keeps the plain colours in either theme.
            QWidget* notes = other->notes->viewport();
            QCOMPARE(colour_at(notes, QPoint(notes->width() / 2, notes->height() / 2)).name(),
                     QStringLiteral("#ffffff"));
        }
    }

    // While the table has the focus its current row is framed whole, also
    // where no cell is: a frame on the current cell alone would leave the
    // far end of the row plain.
    void a_focused_table_frames_its_current_row() {
        SecondaryWindow opened;
        opened.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&opened.window));
        QWidget* body = opened.table->viewport();
        const QString field = colour_at(body, QPoint(body->width() - 3, body->height() - 3)).name();
        opened.table->selectionModel()->setCurrentIndex(opened.model.index(1, 0),
                                                        QItemSelectionModel::NoUpdate);
        const int current_y = opened.table->visualRect(opened.model.index(1, 0)).center().y();
        const int other_y = opened.table->visualRect(opened.model.index(2, 0)).center().y();

        opened.notes->setFocus();
        QTRY_VERIFY(opened.notes->hasFocus());
        QCOMPARE(colour_at(body, QPoint(body->width() - 3, current_y)).name(), field);

        opened.table->setFocus();
        QTRY_VERIFY(opened.table->hasFocus());
        QVERIFY(colour_at(body, QPoint(body->width() - 3, current_y)).name() != field);
        QCOMPARE(colour_at(body, QPoint(body->width() - 3, other_y)).name(), field);
    }

  private:
    ScopedHome home_;
    std::unique_ptr<OndrelApp> app_;
    std::unique_ptr<MainWindow> window_;
};

QTEST_MAIN(TestThemes)
#include "themes.moc"
