#pragma once
// The details of one stored peer, as they stood when the window opened (its
// action and a name looked up for it follow), with the user's notes on it.
// One is open per peer. Closing it with notes that were not saved asks
// whether to save them.

#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/activity.hpp"
#include "ui/models/peer_cells.hpp"

class QCloseEvent;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ondrel {

class ChoiceComboBox;
class PresenceStrip;
class WrappedTextField;

class PeerDetailsWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int ROW_COUNT = 18;
    static constexpr int RESOLVED_NAME_ROW = 1;
    // The summary row of the action, a drop-down that applies what is picked.
    static constexpr int ACTION_ROW = 6;
    static constexpr int BLOCKED_ROW = 7;
    // Where the peer is: "DE (Germany)", "AS24940 Hetzner Online GmbH".
    static constexpr int COUNTRY_ROW = 8;
    static constexpr int NETWORK_ROW = 9;
    // What the peer's connections moved over all time: "1.2 MB". Hidden for a
    // peer without counted traffic.
    static constexpr int BYTES_IN_ROW = 10;
    static constexpr int BYTES_OUT_ROW = 11;
    // The router's own view of the peer's sessions, where its console lists
    // them.
    static constexpr int ROUTER_ROW = 12;
    // The rows from here on are lists (processes, states, classes, ports),
    // shown in fields that wrap them.
    static constexpr int FIRST_LIST_ROW = 13;

    // A top-level window owned by `owner`, deleted when closed. `presence`:
    // when the peer was connected, for the strip under the summary.
    PeerDetailsWindow(const QString& ip, const PeerDetails& details,
                      std::vector<PresenceSpan> presence, QWidget* owner);

    // The address the window was opened for.
    const QString& ip() const { return ip_; }
    QPlainTextEdit* notes_area() const { return notes_area_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* resolve_button() const { return resolve_button_; }
    QPushButton* close_button() const { return close_button_; }
    PresenceStrip* presence_strip() const { return presence_; }
    // The caption ("IP:", ...) and the value of summary row `row`; the
    // action row's value is the drop-down, and the lists' are fields, so
    // these rows have no value label.
    QLabel* caption_label(int row) const { return captions_.at(row); }
    QLabel* value_label(int row) const { return values_.at(row); }
    // The field of list row `row` (FIRST_LIST_ROW and after), else nullptr.
    WrappedTextField* list_field(int row) const { return lists_.at(row); }
    ChoiceComboBox* action_choice() const { return action_choice_; }
    // The text that summary row `row` shows.
    QString value_text(int row) const;
    // Shows the peer's action and blocked flag once an action has been set.
    void show_action(const QString& action, bool blocked);
    // Shows, beside a blocked peer's flag, whether the firewall holds its
    // address ("at the firewall since ..."); "" shows the flag alone.
    void show_firewall(const QString& note);
    // Shows the name a lookup found for the peer.
    void show_resolved_name(const QString& name);
    // What became of the user's last request in this window (notes saved, a
    // name looked up), beside its buttons.
    void show_result(const QString& text);
    QLabel* result_label() const { return result_label_; }

    // Whether the notes differ from those last stored. White space at their
    // end does not count: saving drops it.
    bool has_unsaved_notes() const;
    // The notes as they stand now have been stored.
    void mark_notes_saved();
    // Asked when the window closes with unsaved notes: QMessageBox::Save
    // saves them as "Save Notes" does and closes, Discard closes, Cancel
    // keeps the window open. Tests replace it to answer without a dialog.
    std::function<QMessageBox::StandardButton(const QString& question)> ask_save_notes;

  signals:
    void save_notes_requested();
    void resolve_requested();
    // The user picked an action in the drop-down.
    void action_requested(const QString& action);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QWidget* _build_summary(const PeerDetails& details);
    QWidget* _build_action_choice(const std::string& action);
    QWidget* _build_notes(const PeerDetails& details);

    QString ip_;
    std::array<QLabel*, ROW_COUNT> captions_{};
    std::array<QLabel*, ROW_COUNT> values_{};
    std::array<WrappedTextField*, ROW_COUNT> lists_{};
    ChoiceComboBox* action_choice_ = nullptr;
    QPlainTextEdit* notes_area_ = nullptr;
    // The notes as last stored, as the notes area showed them then.
    QString saved_notes_;
    QPushButton* save_button_ = nullptr;
    QPushButton* resolve_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLabel* result_label_ = nullptr;
    PresenceStrip* presence_ = nullptr;
    QString firewall_note_;
};

}  // namespace ondrel
