// How the main window is built: the top bar of controls, the split pane of
// the connection and peer panels, the status line and the shortcuts; and the
// user's own arrangement of it (column widths, pane split), restored at
// start-up and stored a moment after it changes.

#include "ui/windows/main_window.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "ui/models/peer_cells.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/connection_panel.hpp"
#include "ui/widgets/double_click.hpp"
#include "ui/widgets/elided_label.hpp"
#include "ui/widgets/fitted_columns.hpp"
#include "ui/widgets/grid_cells.hpp"
#include "ui/widgets/interval_spin_box.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/widgets/statistics_cards.hpp"
#include "ui/windows/window_placement.hpp"

namespace ondrel {

namespace {

// How long the widths stay unchanged before they are stored: a drag stores once.
constexpr int LAYOUT_SAVE_DELAY_MS = 1000;
// The loading progress bar's steps and its width in the status line.
constexpr int LOAD_PROGRESS_STEPS = 1000;
constexpr int LOAD_PROGRESS_WIDTH = 160;

}  // namespace

void MainWindow::_build_layout() {
    auto* central = new QWidget(this);
    auto* root = bare_grid(central, {});
    root->addWidget(_build_top_bar(), 0, 0);
    statistics_ = new StatisticsCards;
    root->addWidget(statistics_, 1, 0);
    root->addWidget(_build_split_pane(), 2, 0);
    QWidget* status_line = _build_status_line();
    _add_desktop_controls(static_cast<QGridLayout*>(status_line->layout()));
    root->addWidget(status_line, 3, 0);
    root->setColumnStretch(0, 1);
    root->setRowStretch(2, 1);
    setCentralWidget(central);
    _bind_shortcuts();
}

QWidget* MainWindow::_build_top_bar() {
    auto* bar = new QWidget;
    auto* grid = bare_grid(bar, {10, 10, 10, 10});

    auto* title = new QLabel(to_qt(APP_NAME));
    set_style_role(title, TITLE_LABEL);
    place(grid, title, 0, 0, sides(0, 12), Qt::AlignLeft);

    start_button_ = named(new QPushButton(QStringLiteral("Start")), "start_button");
    stop_button_ = named(new QPushButton(QStringLiteral("Stop")), "stop_button");
    scan_button_ = named(new QPushButton(QStringLiteral("Scan Now")), "scan_button");
    export_button_ = named(new QPushButton(QStringLiteral("Export JSON")), "export_button");
    auto* policies_button = named(new QPushButton(QStringLiteral("Policies")), "policies_button");
    auto* blocklist_button =
        named(new QPushButton(QStringLiteral("Blocklist")), "blocklist_button");
    auto* activity_button = named(new QPushButton(QStringLiteral("Activity")), "activity_button");
    int column = 1;
    for (QPushButton* button : {start_button_, stop_button_, scan_button_, export_button_,
                                policies_button, blocklist_button, activity_button}) {
        place(grid, button, 0, column++, sides(3, 3));
    }
    connect(start_button_, &QPushButton::clicked, this, &MainWindow::start_monitoring);
    connect(stop_button_, &QPushButton::clicked, this, &MainWindow::stop_monitoring);
    connect(scan_button_, &QPushButton::clicked, this, &MainWindow::start_scan_now);
    connect(export_button_, &QPushButton::clicked, this, &MainWindow::export_json);
    connect(policies_button, &QPushButton::clicked, this, &MainWindow::open_policies_window);
    connect(blocklist_button, &QPushButton::clicked, this, &MainWindow::open_blocklist_window);
    connect(activity_button, &QPushButton::clicked, this, &MainWindow::open_activity_window);
    store_controls_.insert(store_controls_.end(), {scan_button_, export_button_, policies_button,
                                                   blocklist_button, activity_button});

    place(grid, new QLabel(QStringLiteral("Interval")), 0, column++, sides(10, 2), Qt::AlignRight);
    interval_spin_ = new IntervalSpinBox;
    interval_spin_->setObjectName(QStringLiteral("interval_spin"));
    interval_spin_->setAccessibleName(QStringLiteral("Scan interval in seconds"));
    place(grid, interval_spin_, 0, column++, {}, Qt::AlignLeft);
    // A valid interval, typed or stepped to, is applied at once; a running
    // monitor takes it up in the pause it is in.
    connect(interval_spin_, &IntervalSpinBox::chosen, this, &MainWindow::apply_settings);
    connect(interval_spin_, &IntervalSpinBox::refused, this, &MainWindow::_refuse_interval);

    only_i2p_check_ = named(new QCheckBox(QStringLiteral("Only I2P")), "only_i2p_check");
    auto_save_check_ = named(new QCheckBox(QStringLiteral("Auto Save")), "auto_save_check");
    kill_blocked_check_ =
        named(new QCheckBox(QStringLiteral("Kill Blocked")), "kill_blocked_check");
    for (QCheckBox* check : {only_i2p_check_, auto_save_check_}) {
        place(grid, check, 0, column++, sides(6, 6));
    }
    // Kill Blocked and Firewall blocks, the two ways a block acts, one above
    // the other: the bar has no room for another column.
    auto* blocking = new QWidget;
    auto* blocking_pair = new QVBoxLayout(blocking);
    blocking_pair->setContentsMargins(0, 0, 0, 0);
    blocking_pair->setSpacing(0);
    blocking_pair->addWidget(kill_blocked_check_);
    blocking_pair->addWidget(_build_firewall_check());
    place(grid, blocking, 0, column++, sides(6, 6));
    connect(only_i2p_check_, &QCheckBox::clicked, this, &MainWindow::apply_settings);
    connect(auto_save_check_, &QCheckBox::clicked, this, &MainWindow::apply_settings);
    kill_blocked_check_->setToolTip(KILL_BLOCKED_TEXT);
    connect(kill_blocked_check_, &QCheckBox::clicked, this, &MainWindow::_on_kill_blocked_clicked);
    store_controls_.insert(store_controls_.end(), {interval_spin_, only_i2p_check_,
                                                   auto_save_check_, kill_blocked_check_});

    auto* theme_button = named(new QPushButton(QStringLiteral("Light / Dark")), "theme_button");
    place(grid, theme_button, 0, column++, sides(8, 0));
    connect(theme_button, &QPushButton::clicked, this, &MainWindow::toggle_theme);
    store_controls_.push_back(theme_button);

    // With the Activity button the bar is wider than the window at its
    // minimum width; there the version, which the title shows too, is cut short.
    auto* version_label = new ElidedLabel(to_qt(APP_VERSION));
    version_label->setObjectName(QStringLiteral("version_label"));
    place(grid, version_label, 0, column, sides(12, 0), Qt::AlignRight);
    // Only the version's column takes extra width: everything else stays packed left.
    grid->setColumnStretch(column, 1);
    return bar;
}

QWidget* MainWindow::_build_split_pane() {
    connections_ = new ConnectionPanel(app_);
    peers_ = new PeerPanel(app_, log_model_);
    connect(connections_, &ConnectionPanel::statistics_changed, statistics_,
            &StatisticsCards::set_statistics);
    connect(connections_, &ConnectionPanel::apply_action_requested, this,
            &MainWindow::apply_action_to_selected);
    connect(connections_, &ConnectionPanel::details_requested, this,
            &MainWindow::open_selected_peer_details);
    connect(connections_, &ConnectionPanel::resolve_requested, this,
            &MainWindow::resolve_selected_peer);
    connect(connections_, &ConnectionPanel::refresh_peers_requested, peers_, &PeerPanel::refresh);
    connect(peers_, &PeerPanel::details_requested, this,
            [this](const QString& ip) { open_peer_details(ip); });
    _bind_peer_actions();

    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(QStringLiteral("pane_split"));
    split_->setChildrenCollapsible(false);
    split_->addWidget(connections_);
    split_->addWidget(peers_);
    // Extra width goes to the two panes in the ratio 3 : 2.
    split_->setStretchFactor(0, 3);
    split_->setStretchFactor(1, 2);
    // The connection table has the more columns, and its addresses and short
    // values fit whole only with most of the initial width, which the window
    // has already.
    split_->setSizes({7 * width() / 10, 3 * width() / 10});
    store_controls_.push_back(connections_);
    return split_;
}

QWidget* MainWindow::_build_status_line() {
    auto* line = new QWidget;
    auto* grid = bare_grid(line, {10, 4, 10, 4});
    // The status takes what the router's text leaves: cut short first, the
    // whole of it in its tooltip.
    status_label_ = new ElidedLabel(QString());
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(status_label_, 0, 0);
    _show_status();
    // Shown only while the store loads; the status label says how far in MB.
    load_progress_ = named(new QProgressBar, "load_progress");
    load_progress_->setRange(0, LOAD_PROGRESS_STEPS);
    load_progress_->setTextVisible(false);
    load_progress_->setFixedWidth(LOAD_PROGRESS_WIDTH);
    load_progress_->setAccessibleName(QStringLiteral("Loading history"));
    load_progress_->hide();
    place(grid, load_progress_, 0, 1, sides(12, 0));
    // The router's part of the line: what was found of it, and the switch
    // that shows its sockets as its own. The top bar has no room left.
    // Its text is cut short only when the status has given up its room; a
    // click shows everything that was found, as the tooltip does.
    auto* router_label = new ElidedLabel(QString());
    router_label->setObjectName(QStringLiteral("router_label"));
    router_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    router_label->setCursor(Qt::PointingHandCursor);
    router_label_ = router_label;
    grid->addWidget(router_label_, 0, 2);
    on_mouse_press(router_label_, [this] { show_router_details(); });
    router_aware_check_ =
        named(new QCheckBox(QStringLiteral("Router ports")), "router_aware_check");
    router_aware_check_->setToolTip(
        QStringLiteral("Show the I2P router's own sockets as I2P, on whatever port and "
                       "under whatever account it runs"));
    place(grid, router_aware_check_, 0, 3, sides(12, 0));
    connect(router_aware_check_, &QCheckBox::clicked, this, &MainWindow::apply_settings);
    grid->setColumnStretch(0, 1);
    monitor_state_label_ = named(new QLabel, "monitor_state_label");
    place(grid, monitor_state_label_, 0, 4, sides(16, 0));
    monitor_on_start_check_ =
        named(new QCheckBox(QStringLiteral("Start monitoring when Ondrel opens")),
              "monitor_on_start_check");
    place(grid, monitor_on_start_check_, 0, 5, sides(12, 0));
    connect(monitor_on_start_check_, &QCheckBox::clicked, this,
            &MainWindow::_store_monitor_on_start);
    auto* keep_label = new QLabel(QStringLiteral("Keep history"));
    place(grid, keep_label, 0, 6, sides(12, 4));
    history_days_combo_ = named(new QComboBox, "history_days_combo");
    history_days_combo_->setAccessibleName(QStringLiteral("Keep history"));
    history_days_combo_->setToolTip(
        QStringLiteral("Connection history and peers not seen for longer are removed once a day; "
                       "blocked, redirected and observed peers and peers with notes are kept"));
    history_days_combo_->addItem(QStringLiteral("Forever"), QVariant::fromValue<qlonglong>(0));
    for (qlonglong days : {365, 90, 30}) {
        history_days_combo_->addItem(QStringLiteral("%1 days").arg(days),
                                     QVariant::fromValue(days));
    }
    keep_label->setBuddy(history_days_combo_);
    place(grid, history_days_combo_, 0, 7, {});
    connect(history_days_combo_, &QComboBox::activated, this, &MainWindow::_store_history_days);
    store_controls_.insert(store_controls_.end(),
                           {router_aware_check_, monitor_on_start_check_, history_days_combo_});
    return line;
}

void MainWindow::_bind_shortcuts() {
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
            &MainWindow::start_scan_now);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated,
            connections_, &ConnectionPanel::focus_filter);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &MainWindow::quit);
}

// ---- the user's layout ----------------------------------------------------------

std::vector<std::pair<std::string, FittedColumns*>> MainWindow::_sized_tables() const {
    return {{"connections", connections_->columns()},
            {"peers", peers_->columns()},
            {"event_log", peers_->log_columns()}};
}

namespace {

// The peer table's optional columns, where the peer is, which older versions
// kept as the list "shown_peer_columns" of those shown.
const char* optional_id(PeerColumn column) {
    return PEER_COLUMNS[static_cast<std::size_t>(column)].id;
}

bool is_optional_column(const std::string& id) {
    return std::any_of(std::begin(OPTIONAL_PEER_COLUMNS), std::end(OPTIONAL_PEER_COLUMNS),
                       [&id](PeerColumn column) { return id == optional_id(column); });
}

}  // namespace

WindowLayout MainWindow::_current_layout() const {
    WindowLayout layout;
    for (const auto& [name, columns] : _sized_tables()) {
        if (ColumnWidths widths = columns->user_widths(); !widths.empty()) {
            layout.column_widths.emplace_back(name, std::move(widths));
        }
        if (ColumnChoices choices = columns->shown_choices(); !choices.empty()) {
            layout.shown_columns.emplace_back(name, std::move(choices));
        }
    }
    layout.pane_split = pane_split_;
    // The optional columns' choice also as the list older versions read.
    layout.shown_peer_columns = shown_peer_columns_;
    const ColumnChoices peer_choices = peers_->columns()->shown_choices();
    if (std::any_of(peer_choices.begin(), peer_choices.end(),
                    [](const auto& choice) { return is_optional_column(choice.first); })) {
        std::vector<std::string> ids;
        for (PeerColumn column : OPTIONAL_PEER_COLUMNS) {
            if (peers_->columns()->is_shown(static_cast<int>(column))) {
                ids.emplace_back(optional_id(column));
            }
        }
        layout.shown_peer_columns = std::move(ids);
    }
    layout.window_place = window_place_;
    if (const std::optional<TableSort> sort = connections_->current_sort()) {
        layout.table_sorts.emplace_back("connections", *sort);
    }
    if (const std::optional<TableSort> sort = peers_->current_sort()) {
        layout.table_sorts.emplace_back("peers", *sort);
    }
    return layout;
}

void MainWindow::_show_layout(const WindowLayout& layout) {
    for (const auto& [name, columns] : _sized_tables()) {
        for (const auto& [table, widths] : layout.column_widths) {
            if (table == name) {
                columns->set_user_widths(widths);
            }
        }
        ColumnChoices choices;
        for (const auto& [table, chosen] : layout.shown_columns) {
            if (table == name) {
                choices = chosen;
            }
        }
        // A file of an older version names the optional columns shown.
        if (name == "peers" && layout.shown_peer_columns &&
            std::none_of(choices.begin(), choices.end(),
                         [](const auto& choice) { return is_optional_column(choice.first); })) {
            const std::vector<std::string>& ids = *layout.shown_peer_columns;
            for (PeerColumn column : OPTIONAL_PEER_COLUMNS) {
                const char* id = optional_id(column);
                choices.emplace_back(id, std::find(ids.begin(), ids.end(), id) != ids.end());
            }
        }
        columns->set_shown_choices(choices);
    }
    shown_peer_columns_ = layout.shown_peer_columns;
    for (const auto& [table, sort] : layout.table_sorts) {
        if (table == "connections") {
            connections_->sort_by_id(sort);
        } else if (table == "peers") {
            peers_->sort_by_id(sort);
        }
    }
    pane_split_ = layout.pane_split;
    if (pane_split_) {
        // The window may start at another width than the one the panes were
        // split at: the splitter shares its width in the same ratio.
        split_->setSizes({pane_split_->first, pane_split_->second});
    }
}

void MainWindow::_show_place(const std::optional<WindowPlace>& place) {
    window_place_ = place;
    opened_place_ = place;
    if (!place) {
        return;
    }
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        areas << primary->availableGeometry();
    }
    for (const QScreen* screen : QGuiApplication::screens()) {
        areas << screen->availableGeometry();
    }
    const QRect shown =
        visible_place(QRect(place->x, place->y, place->width, place->height), areas);
    resize(shown.size());
    move(shown.topLeft());
    if (place->maximised) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }
}

void MainWindow::_remember_place() {
    // A maximised window is kept at the size it comes back to.
    const QRect normal = isMaximized() ? normalGeometry() : geometry();
    const QPoint corner = isMaximized() ? normal.topLeft() : pos();
    if (normal.isValid()) {
        window_place_ =
            WindowPlace{corner.x(), corner.y(), normal.width(), normal.height(), isMaximized()};
    }
}

void MainWindow::_restore_layout(const WindowLayout& layout) {
    _show_place(layout.window_place);
    _show_layout(layout);
    layout_save_timer_ = new QTimer(this);
    layout_save_timer_->setSingleShot(true);
    layout_save_timer_->setInterval(LAYOUT_SAVE_DELAY_MS);
    connect(layout_save_timer_, &QTimer::timeout, this, &MainWindow::_store_layout);
    for (const auto& [name, columns] : _sized_tables()) {
        connect(columns, &FittedColumns::user_widths_changed, layout_save_timer_,
                qOverload<>(&QTimer::start));
    }
    for (const auto& [name, columns] : _sized_tables()) {
        connect(columns, &FittedColumns::shown_changed, layout_save_timer_,
                qOverload<>(&QTimer::start));
    }
    connect(connections_, &ConnectionPanel::sort_changed, layout_save_timer_,
            qOverload<>(&QTimer::start));
    connect(peers_, &PeerPanel::sort_changed, layout_save_timer_, qOverload<>(&QTimer::start));
    connect(split_, &QSplitter::splitterMoved, this, [this] {
        const QList<int> sizes = split_->sizes();
        pane_split_ = std::pair(sizes.value(0), sizes.value(1));
        layout_save_timer_->start();
    });
}

void MainWindow::_store_layout() {
    if (!app_.ready()) {
        layout_changed_while_loading_ = true;  // stored once the store is ready
        return;
    }
    // A failure is posted, and the configuration is kept in memory for the
    // next write; nothing else needs saying.
    app_.store_layout(_current_layout());
}

void MainWindow::_store_pending_layout() {
    if (layout_save_timer_->isActive()) {
        layout_save_timer_->stop();
        _store_layout();
    }
}

}  // namespace ondrel
