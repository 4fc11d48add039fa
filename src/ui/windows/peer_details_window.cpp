#include "ui/windows/peer_details_window.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>

#include <string>
#include <utility>

#include "core/peer_action.hpp"
#include "core/text.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/choice_combo_box.hpp"
#include "ui/widgets/closing_keys.hpp"
#include "ui/widgets/elided_label.hpp"
#include "ui/widgets/presence_strip.hpp"
#include "ui/widgets/wrapped_text_field.hpp"

namespace ondrel {

namespace {

// In pixels: a value label wraps its text at this width instead of pushing the column wider.
constexpr int VALUE_WRAP_WIDTH = 540;
// A longer list scrolls in its field.
constexpr int LIST_LINES = 3;
// The least height of the notes area, in text lines; a taller window gives it more.
constexpr int NOTES_LINES = 8;

// Peer texts come from the network and from hand-edited files: a label must
// never read them as markup.
QLabel* plain_label(const QString& text) {
    // Made without a parent: the layout that the caller adds the label to gives it one, and with
    // it an owner.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}  // namespace

// `details` is read only while the constructor runs; later changes to the peer reach the window
// through the show_ methods alone.
PeerDetailsWindow::PeerDetailsWindow(const QString& ip, const PeerDetails& details,
                                     std::vector<PresenceSpan> presence, QWidget* owner)
    : QWidget(owner, Qt::Window), ip_(ip) {
    // An accepted close also deletes the window, so a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Peer Details: ") + ip);
    resize(760, 650);
    ask_save_notes = [this](const QString& question) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Ondrel"), question,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
        box.setTextFormat(Qt::PlainText);
        // Enter saves. Escape counts as Cancel, so leaving the box without a choice keeps the
        // window open.
        box.setDefaultButton(QMessageBox::Save);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(_build_summary(details), 0, 0);
    presence_ = new PresenceStrip(std::move(presence));
    presence_->setObjectName(QStringLiteral("presence_strip"));
    presence_->setContentsMargins(12, 0, 12, 12);
    grid->addWidget(presence_, 1, 0);
    grid->addWidget(_build_notes(details), 2, 0);
    grid->setColumnStretch(0, 1);
    // Extra height goes to the notes; the summary and the strip have no stretch of their own.
    grid->setRowStretch(2, 1);
    close_on_keys(this);
}

QWidget* PeerDetailsWindow::_build_summary(const PeerDetails& details) {
    const std::pair<const char*, const std::string*> rows[ROW_COUNT] = {
        {"IP", &details.ip},
        {"Resolved Name", &details.resolved_name},
        {"First Seen", &details.first_seen},
        {"Last Seen", &details.last_seen},
        {"Hit Count", &details.hit_count},
        {"Reconnect Count", &details.reconnect_count},
        {"Action", &details.action},
        {"Blocked", &details.blocked},
        {"Country", &details.country},
        {"Network", &details.network},
        {"Bytes In", &details.bytes_in},
        {"Bytes Out", &details.bytes_out},
        {"Router", &details.router},
        {"Processes", &details.processes},
        {"States", &details.states},
        {"Classifications", &details.classifications},
        {"Local Ports", &details.local_ports},
        {"Remote Ports", &details.remote_ports},
    };
    auto* summary = new QWidget;
    auto* grid = new QGridLayout(summary);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);
    for (int row = 0; row < ROW_COUNT; ++row) {
        QLabel* caption = plain_label(QString::fromLatin1(rows[row].first) + QLatin1Char(':'));
        caption->setContentsMargins(0, 2, 10, 2);
        if (row == 0) {
            set_style_role(caption, TITLE_LABEL);
        }
        // A list's caption stays beside its first line.
        grid->addWidget(caption, row, 0,
                        row >= FIRST_LIST_ROW ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignLeft);
        captions_[row] = caption;
        if (row == ACTION_ROW) {
            grid->addWidget(_build_action_choice(details.action), row, 1, Qt::AlignLeft);
            continue;
        }
        if (row >= FIRST_LIST_ROW) {
            auto* list = new WrappedTextField(to_qt(*rows[row].second), LIST_LINES);
            list->setContentsMargins(0, 2, 0, 2);
            list->setAccessibleName(caption->text().chopped(1));
            grid->addWidget(list, row, 1);
            lists_[row] = list;
            continue;
        }
        QLabel* value = plain_label(to_qt(*rows[row].second));
        value->setContentsMargins(0, 2, 0, 2);
        // Where the peer is fits on its line; wrapped, a label of a few words
        // would take a narrow width and a second line the row has no room for.
        value->setWordWrap(row != COUNTRY_ROW && row != NETWORK_ROW);
        value->setMaximumWidth(VALUE_WRAP_WIDTH);
        grid->addWidget(value, row, 1, Qt::AlignLeft);
        values_[row] = value;
        if ((row == BYTES_IN_ROW || row == BYTES_OUT_ROW) && rows[row].second->empty()) {
            caption->hide();
            value->hide();
        }
    }
    return summary;
}

QWidget* PeerDetailsWindow::_build_action_choice(const std::string& action) {
    action_choice_ = new ChoiceComboBox(12);
    action_choice_->setObjectName(QStringLiteral("details_action_choice"));
    action_choice_->setAccessibleName(QStringLiteral("Action"));
    for (PeerAction choice : PEER_ACTIONS) {
        action_choice_->addItem(to_qt(action_text(choice)));
    }
    action_choice_->set_shown_text(to_qt(action));
    // Connected after the list is filled and the first text is set, so neither can be taken for a
    // pick by the user. The pick is passed on as the window's own signal.
    connect(action_choice_, &ChoiceComboBox::choice_made, this,
            &PeerDetailsWindow::action_requested);
    return action_choice_;
}

// Reads the text back from whichever widget the row has. A row outside 0 to 12 makes at() throw
// std::out_of_range, and the unchecked index below it is reached only after that check.
QString PeerDetailsWindow::value_text(int row) const {
    if (row == ACTION_ROW) {
        return action_choice_->shown_text();
    }
    if (lists_.at(row) != nullptr) {
        return lists_[row]->toPlainText();
    }
    return values_.at(row)->text();
}

void PeerDetailsWindow::show_action(const QString& action, bool blocked) {
    action_choice_->set_shown_text(action);
    values_[BLOCKED_ROW]->setText(blocked ? QStringLiteral("True") : QStringLiteral("False"));
    show_firewall(firewall_note_);
}

void PeerDetailsWindow::show_firewall(const QString& note) {
    firewall_note_ = note;
    QLabel* label = values_[BLOCKED_ROW];
    const QString flag = label->text().section(QStringLiteral(" ("), 0, 0);
    label->setText(flag == QStringLiteral("True") && !note.isEmpty()
                       ? flag + QStringLiteral(" (") + note + QStringLiteral(")")
                       : flag);
}

void PeerDetailsWindow::show_resolved_name(const QString& name) {
    values_[RESOLVED_NAME_ROW]->setText(name);
}

void PeerDetailsWindow::show_result(const QString& text) {
    result_label_->setText(text);
}

QWidget* PeerDetailsWindow::_build_notes(const PeerDetails& details) {
    auto* notes = new QWidget;
    auto* grid = new QGridLayout(notes);
    grid->setContentsMargins(12, 0, 12, 12);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    grid->addWidget(plain_label(QStringLiteral("Notes")), 0, 0, Qt::AlignLeft);

    notes_area_ = new QPlainTextEdit;
    // Takes the plain system colours in both themes.
    notes_area_->setObjectName(NOTES_AREA_NAME);
    notes_area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    notes_area_->setWordWrapMode(QTextOption::WordWrap);
    notes_area_->setPlainText(to_qt(details.notes));
    // Read back from the widget instead of copied from details.notes, because the editor
    // normalises line ends: "a\r\nb" comes back as "a\nb". Compared with the raw text, such notes
    // would count as edited as soon as the window opened.
    saved_notes_ = notes_area_->toPlainText();
    // The border and the document margin each occur at the top and at the bottom. With a frame of
    // 1 and a margin of 4 this is 1 * 2 + 4 * 2 = 10, and a line spacing of 17 then gives a
    // minimum height of 17 * 8 + 10 = 146.
    const int frame = notes_area_->frameWidth() * 2 +
                      static_cast<int>(notes_area_->document()->documentMargin() * 2);
    notes_area_->setMinimumHeight(notes_area_->fontMetrics().lineSpacing() * NOTES_LINES + frame);
    auto* notes_cell = new QWidget;
    auto* notes_layout = new QHBoxLayout(notes_cell);
    notes_layout->setContentsMargins(0, 5, 0, 5);
    notes_layout->addWidget(notes_area_);
    grid->addWidget(notes_cell, 1, 0);

    save_button_ = new QPushButton(QStringLiteral("Save Notes"));
    resolve_button_ = new QPushButton(QStringLiteral("Resolve Name"));
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(save_button_);
    row->addSpacing(5);
    row->addWidget(resolve_button_);
    row->addSpacing(10);
    // A long name or path is cut short rather than widening the window.
    result_label_ = new ElidedLabel(QString());
    result_label_->setTextFormat(Qt::PlainText);
    result_label_->setObjectName(QStringLiteral("details_result"));
    // The stretch gives the result label all the spare width, which keeps the close button at the
    // right edge.
    row->addWidget(result_label_, 1);
    row->addSpacing(5);
    close_button_ = add_close_button(row, this);
    grid->addWidget(buttons, 2, 0);

    connect(save_button_, &QPushButton::clicked, this, &PeerDetailsWindow::save_notes_requested);
    connect(resolve_button_, &QPushButton::clicked, this, &PeerDetailsWindow::resolve_requested);
    return notes;
}

// Compares the editor with the last saved text, leaving the ends of both out: "router\n" equals
// "router", while a space added in front is a change.
bool PeerDetailsWindow::has_unsaved_notes() const {
    const std::string shown = to_std(notes_area_->toPlainText());
    const std::string saved = to_std(saved_notes_);
    return trim_end(shown) != trim_end(saved);
}

// Takes the text as it is at this call, so call it while the editor still holds what was stored;
// anything typed in between would count as saved.
void PeerDetailsWindow::mark_notes_saved() {
    saved_notes_ = notes_area_->toPlainText();
}

// Decides whether the window may go. Save and Discard both fall through to the accept at the end;
// Save does not check afterwards that the notes were stored.
void PeerDetailsWindow::closeEvent(QCloseEvent* event) {
    if (has_unsaved_notes()) {
        switch (ask_save_notes(QStringLiteral("Save the notes?"))) {
            case QMessageBox::Save:
                // Memory holds the notes even when the file could not be
                // written; the window that saved them has said so.
                emit save_notes_requested();
                break;
            case QMessageBox::Discard:
                break;
            // Cancel, or any other answer, ends here. The return matters, since the accept below
            // would override the ignore and the window would be deleted.
            default:
                event->ignore();
                return;
        }
    }
    event->accept();
}

}  // namespace ondrel
