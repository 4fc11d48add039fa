#pragma once
// The details of one stored peer, as they stood when the window opened (its
// action and a name looked up from it follow), with the user's notes on it.
// Several may be open at once, also for one peer.

#include <QString>
#include <QWidget>

#include <array>
#include <string>
#include <vector>

#include "core/activity.hpp"
#include "ui/models/peer_cells.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ondrel {

class ChoiceComboBox;
class PresenceStrip;

class PeerDetailsWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int ROW_COUNT = 13;
    static constexpr int RESOLVED_NAME_ROW = 1;
    // The summary row of the action, a drop-down that applies what is picked.
    static constexpr int ACTION_ROW = 6;
    static constexpr int BLOCKED_ROW = 7;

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
    // action row's value is the drop-down, and it has no label.
    QLabel* caption_label(int row) const { return captions_.at(row); }
    QLabel* value_label(int row) const { return values_.at(row); }
    ChoiceComboBox* action_choice() const { return action_choice_; }
    // The text that summary row `row` shows.
    QString value_text(int row) const;
    // Shows the peer's action and blocked flag once an action has been set.
    void show_action(const QString& action, bool blocked);
    // Shows the name a lookup found for the peer.
    void show_resolved_name(const QString& name);
    // What became of the user's last request in this window (notes saved, a
    // name looked up), beside its buttons.
    void show_result(const QString& text);
    QLabel* result_label() const { return result_label_; }

  signals:
    void save_notes_requested();
    void resolve_requested();
    // The user picked an action in the drop-down.
    void action_requested(const QString& action);

  private:
    QWidget* _build_summary(const PeerDetails& details);
    QWidget* _build_action_choice(const std::string& action);
    QWidget* _build_notes(const PeerDetails& details);

    QString ip_;
    std::array<QLabel*, ROW_COUNT> captions_{};
    std::array<QLabel*, ROW_COUNT> values_{};
    ChoiceComboBox* action_choice_ = nullptr;
    QPlainTextEdit* notes_area_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* resolve_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
    QLabel* result_label_ = nullptr;
    PresenceStrip* presence_ = nullptr;
};

}  // namespace ondrel
