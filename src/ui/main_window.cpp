/*
 * Builds the main window and connects its widgets to app_, which does the scanning, monitoring and
 * storing. User actions go straight to app_ with the settings read from the widgets, while results
 * come back as messages in app_.ui_queue, which a timer on the UI thread drains. The widgets
 * themselves hold the current settings, filter choices and statistics; only the theme and the
 * status text have members of their own. Construction order matters: style, then layout, then the
 * stored values, then the first poll. Closing stops the poll before app_ is shut down.
 */
#include "ui/main_window.hpp"

#include <QCheckBox>
#include <QCloseEvent>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <QStringList>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ui/choice_combo_box.hpp"
#include "ui/connection_table_model.hpp"
#include "ui/event_log_model.hpp"
#include "ui/fitted_columns.hpp"
#include "ui/interval_spin_box.hpp"
#include "ui/peer_table_model.hpp"
#include "ui/table_columns.hpp"
#include "ui/themes.hpp"

namespace ondrel {

namespace {

constexpr int INITIAL_WIDTH = 1540;
constexpr int INITIAL_HEIGHT = 920;
constexpr int MINIMUM_WIDTH = 1180;
constexpr int MINIMUM_HEIGHT = 760;
// The log's fixed height in rows: _build_right_pane multiplies it by TABLE_ROW_HEIGHT.
constexpr int EVENT_LOG_ROWS = 12;

QString to_qt(std::string_view text) {
    // A string_view need not end in a null character, so the length is passed along.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string to_std(const QString& text) {
    return text.toStdString();
}

// Puts `widget` into a grid cell with the given outer margins. Without an
// alignment the widget fills the cell as far as its size policy lets it.
void place(QGridLayout* grid, QWidget* widget, int row, int column, QMargins margins,
           Qt::Alignment alignment = {}) {
    // QGridLayout has no margins for a single cell, so each widget gets a small layout of its own
    // that carries them.
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(margins);
    cell->setSpacing(0);
    cell->addWidget(widget, 0, alignment);
    grid->addLayout(cell, row, column);
}

QGridLayout* bare_grid(QWidget* owner, QMargins padding) {
    auto* grid = new QGridLayout(owner);
    grid->setContentsMargins(padding);
    grid->setSpacing(0);
    return grid;
}

// Margins of one number apply left and right; a pair is (left, right).
QMargins sides(int left, int right) {
    // QMargins takes left, top, right, bottom: sides(0, 12) leaves 12 pixels free on the right
    // only.
    return {left, 0, right, 0};
}
// A vertical margin is (above, below).
QMargins above_below(int above, int below) {
    return {0, above, 0, below};
}

}  // namespace

MainWindow::MainWindow(DataPaths paths, QWidget* parent)
    : QMainWindow(parent), app_(std::move(paths)) {
    setWindowTitle(to_qt(APP_NAME) + QLatin1Char(' ') + to_qt(APP_VERSION));
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);

    // app_ is constructed in the initializer list, so the stored settings can be read before any
    // widget exists. They are kept until the widgets that show them have been built.
    const WindowSettings initial = app_.initial_settings();
    theme_var_ = to_qt(initial.theme);
    status_text_ = QStringLiteral("Idle");
    // The log exists before the widgets, so that a failure while the initial
    // theme is stored can already be told there.
    log_model_ = new EventLogModel(this);

    // The style must be in place before the layout, because _build_right_pane measures the log's
    // heading and frame in it.
    _configure_style();
    _build_layout();
    _connect_table_views();
    interval_spin->set_text(to_qt(initial.interval_text));
    // setChecked() does not emit clicked(), the signal connected to apply_settings(), so showing
    // the stored values does not apply them again.
    only_i2p_check->setChecked(initial.only_i2p);
    auto_save_check->setChecked(initial.auto_save);
    kill_blocked_check->setChecked(initial.kill_blocked);
    _populate_existing_peers();

    ui_poll_timer_ = new QTimer(this);
    // Single shot: _schedule_ui_poll starts it again after each pass, so the pause counts from the
    // end of the work and passes do not pile up. The direct call below handles messages that are
    // already waiting.
    ui_poll_timer_->setSingleShot(true);
    connect(ui_poll_timer_, &QTimer::timeout, this, &MainWindow::_schedule_ui_poll);
    _schedule_ui_poll();
}

MainWindow::~MainWindow() = default;

// ---- bound values ---------------------------------------------------------

QString MainWindow::status_text() const {
    return status_text_;
}

void MainWindow::set_status_text(const QString& text) {
    status_text_ = text;
    // The label is made late, in _build_status_line. A text set before that, such as a failure to
    // store the initial theme, is kept in status_text_ and shown when the label appears.
    if (status_label_ != nullptr) {
        status_label_->setText(text);
    }
}

QString MainWindow::scan_interval() const {
    // The text as it stands, which need not be a usable number. app_ interprets it, and
    // _show_interval_reading corrects the field when the reading asks for that.
    return interval_spin->text();
}
bool MainWindow::only_i2p_var() const {
    return only_i2p_check->isChecked();
}
bool MainWindow::auto_save_var() const {
    return auto_save_check->isChecked();
}
bool MainWindow::kill_blocked_var() const {
    return kill_blocked_check->isChecked();
}
QString MainWindow::filter_var() const {
    return filter_entry->text();
}
QString MainWindow::state_filter_var() const {
    return state_combo->shown_text();
}
QString MainWindow::process_filter_var() const {
    return process_combo->shown_text();
}
QString MainWindow::class_filter_var() const {
    return class_combo->shown_text();
}
QString MainWindow::selected_action_var() const {
    return action_combo->shown_text();
}
void MainWindow::set_selected_action(const QString& text) {
    action_combo->set_shown_text(text);
}

Statistics MainWindow::statistics() const {
    // The labels are the only place these numbers are kept. set_statistics() writes them with
    // QString::number, without group separators, so 1234 is stored as "1234" and reads back as
    // 1234. The values are passed by position and must stay in this order.
    return {stats_total->text().toLongLong(),   stats_established->text().toLongLong(),
            stats_peers->text().toLongLong(),   stats_listeners->text().toLongLong(),
            stats_unknown->text().toLongLong(), stats_reconnects->text().toLongLong()};
}

void MainWindow::set_statistics(const Statistics& statistics) {
    stats_total->setText(QString::number(statistics.visible));
    stats_established->setText(QString::number(statistics.established));
    stats_peers->setText(QString::number(statistics.unique_peers));
    stats_listeners->setText(QString::number(statistics.listeners));
    stats_unknown->setText(QString::number(statistics.unknown));
    stats_reconnects->setText(QString::number(statistics.reconnects));
}

WindowSettings MainWindow::current_settings() const {
    // A snapshot of the widgets at this moment, including interval text that was typed but not yet
    // applied. Whatever action takes the settings next therefore picks that text up.
    WindowSettings settings;
    settings.interval_text = to_std(scan_interval());
    settings.only_i2p = only_i2p_var();
    settings.auto_save = auto_save_var();
    settings.kill_blocked = kill_blocked_var();
    settings.theme = to_std(theme_var_.toLower());
    return settings;
}

void MainWindow::log_ui(const QString& message) {
    log_model_->add(message);
}

// ---- styles ---------------------------------------------------------------

void MainWindow::_configure_style() {
    select_base_style();
    apply_theme(true);
}

void MainWindow::apply_theme(bool initial) {
    const QString theme = normalized_theme(theme_var_);
    // The normalized name replaces the old one, so current_settings() and the next toggle start
    // from it.
    theme_var_ = theme;
    apply_palette_to_application(palette_for(theme));

    // The failure is held back and reported last. Reported at once, its status text would be
    // overwritten by the "mode enabled" message. The new palette stays in use even when the theme
    // could not be stored.
    std::optional<std::system_error> failure;
    try {
        app_.store_theme(to_std(theme));
    } catch (const std::system_error& error) {
        failure = error;
    }
    if (!initial) {
        QString shown = theme;
        // Only the status line shows the capital: "dark" gives "Dark mode enabled". The name must
        // not be empty here.
        shown[0] = shown[0].toUpper();
        set_status_text(shown + QStringLiteral(" mode enabled"));
        log_ui(QStringLiteral("Theme changed to ") + theme);
    }
    if (failure) {
        _report_save_error(*failure);
    }
}

void MainWindow::toggle_theme() {
    // Any value other than "dark", in whatever case, switches to dark.
    theme_var_ = theme_var_.toLower() == QLatin1String("dark") ? QStringLiteral("light")
                                                               : QStringLiteral("dark");
    apply_theme(false);
}

// ---- layout ---------------------------------------------------------------

void MainWindow::_build_layout() {
    auto* central = new QWidget(this);
    auto* root = bare_grid(central, {});
    root->addWidget(_build_top_bar(), 0, 0);
    root->addWidget(_build_statistics_row(), 1, 0);
    root->addWidget(_build_split_pane(), 2, 0);
    root->addWidget(_build_status_line(), 3, 0);
    // Row 2, the split pane, takes all extra height; the other rows keep their natural height.
    root->setColumnStretch(0, 1);
    root->setRowStretch(2, 1);
    setCentralWidget(central);
    // Comes last because the Ctrl+F shortcut uses filter_entry, which the split pane creates.
    _bind_shortcuts();
}

QWidget* MainWindow::_build_top_bar() {
    auto* bar = new QWidget;
    auto* grid = bare_grid(bar, {10, 10, 10, 10});

    auto* title = new QLabel(to_qt(APP_NAME));
    set_style_role(title, TITLE_LABEL);
    place(grid, title, 0, 0, sides(0, 12), Qt::AlignLeft);

    start_button = new QPushButton(QStringLiteral("Start"));
    stop_button = new QPushButton(QStringLiteral("Stop"));
    scan_button = new QPushButton(QStringLiteral("Scan Now"));
    export_button = new QPushButton(QStringLiteral("Export JSON"));
    policies_button = new QPushButton(QStringLiteral("Policies"));
    blocklist_button = new QPushButton(QStringLiteral("Blocklist"));
    // The columns are counted by hand: the title is in 0, the six buttons take 1 to 6, the
    // interval label and field 7 and 8, the three check boxes 9 to 11, the theme button 12 and the
    // version 13. Another button here would run into the label at 7, so the later numbers have to
    // move with it.
    int column = 1;
    for (QPushButton* button : {start_button, stop_button, scan_button, export_button,
                                policies_button, blocklist_button}) {
        place(grid, button, 0, column++, sides(3, 3));
    }
    connect(start_button, &QPushButton::clicked, this, &MainWindow::start_monitoring);
    connect(stop_button, &QPushButton::clicked, this, &MainWindow::stop_monitoring);
    connect(scan_button, &QPushButton::clicked, this, &MainWindow::scan_once);

    place(grid, new QLabel(QStringLiteral("Interval")), 0, 7, sides(10, 2), Qt::AlignRight);
    interval_spin = new IntervalSpinBox;
    place(grid, interval_spin, 0, 8, {}, Qt::AlignLeft);
    // Typing alone changes nothing; the arrows apply the settings.
    connect(interval_spin, &IntervalSpinBox::stepped, this, &MainWindow::apply_settings);

    only_i2p_check = new QCheckBox(QStringLiteral("Only I2P"));
    auto_save_check = new QCheckBox(QStringLiteral("Auto Save"));
    kill_blocked_check = new QCheckBox(QStringLiteral("Kill Blocked"));
    column = 9;
    for (QCheckBox* check : {only_i2p_check, auto_save_check, kill_blocked_check}) {
        place(grid, check, 0, column++, sides(6, 6));
        // Uses clicked() and not toggled(), so that only the user's own change applies the
        // settings.
        connect(check, &QCheckBox::clicked, this, &MainWindow::apply_settings);
    }

    theme_button = new QPushButton(QStringLiteral("Light / Dark"));
    place(grid, theme_button, 0, 12, sides(8, 0));
    connect(theme_button, &QPushButton::clicked, this, &MainWindow::toggle_theme);

    version_label = new QLabel(to_qt(APP_VERSION));
    place(grid, version_label, 0, 13, sides(12, 0), Qt::AlignRight);
    // Only the version's column takes extra width: everything else stays packed left.
    grid->setColumnStretch(13, 1);
    return bar;
}

QWidget* MainWindow::_build_statistics_row() {
    auto* row = new QWidget;
    auto* grid = bare_grid(row, {10, 0, 10, 8});
    stats_total = _stat_card(grid, 0, QStringLiteral("VISIBLE"));
    stats_established = _stat_card(grid, 1, QStringLiteral("ESTABLISHED"));
    stats_peers = _stat_card(grid, 2, QStringLiteral("UNIQUE PEERS"));
    stats_listeners = _stat_card(grid, 3, QStringLiteral("LISTENERS"));
    stats_unknown = _stat_card(grid, 4, QStringLiteral("UNKNOWN"));
    stats_reconnects = _stat_card(grid, 5, QStringLiteral("RECONNECTS"));
    for (int column = 0; column < 6; ++column) {
        // Equal stretch factors share the extra width evenly among the six cards.
        grid->setColumnStretch(column, 1);
    }
    return row;
}

// Returns the value label and not the card, since the number is the part that changes later. The
// card itself belongs to the widget that owns the grid.
QLabel* MainWindow::_stat_card(QGridLayout* parent, int column, const QString& name) {
    auto* card = new QFrame;
    set_style_role(card, CARD_FRAME);
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(10, 7, 10, 7);
    stack->setSpacing(0);

    auto* caption = new QLabel(name);
    set_style_role(caption, STAT_NAME_LABEL);
    // Starts as a number, so statistics() reads 0 before the first update.
    auto* value = new QLabel(QStringLiteral("0"));
    set_style_role(value, STAT_VALUE_LABEL);
    stack->addWidget(caption, 0, Qt::AlignHCenter);
    stack->addWidget(value, 0, Qt::AlignHCenter);

    place(parent, card, 0, column, sides(3, 3));
    return value;
}

QSplitter* MainWindow::_build_split_pane() {
    auto* split = new QSplitter(Qt::Horizontal);
    // Keeps the user from dragging a pane down to nothing.
    split->setChildrenCollapsible(false);
    split->addWidget(_build_left_pane());
    split->addWidget(_build_right_pane());
    // Extra width goes to the two panes in the ratio 3 : 2.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    // With an initial width of 1540 this gives 924 and 616, the same 3 : 2 ratio as the stretch
    // factors. The splitter adjusts both to the space it really has.
    split->setSizes({3 * INITIAL_WIDTH / 5, 2 * INITIAL_WIDTH / 5});
    return split;
}

QWidget* MainWindow::_build_left_pane() {
    auto* pane = new QWidget;
    auto* grid = bare_grid(pane, {8, 8, 8, 8});

    auto* filter_row = new QGridLayout;
    filter_row->setContentsMargins(0, 0, 0, 6);
    filter_row->setSpacing(0);
    filter_row->addWidget(new QLabel(QStringLiteral("Filter")), 0, 0, Qt::AlignLeft);
    filter_entry = new QLineEdit;
    place(filter_row, filter_entry, 0, 1, sides(5, 5));
    // Every key released in the field rebuilds the table, also keys that
    // change no text.
    filter_entry->installEventFilter(this);
    state_combo = new ChoiceComboBox(15);
    // Each drop-down starts on the same constant that ConnectionFilter uses as its default for
    // that field.
    state_combo->set_shown_text(to_qt(ALL_STATES));
    process_combo = new ChoiceComboBox(18);
    process_combo->set_shown_text(to_qt(ALL_PROCESSES));
    class_combo = new ChoiceComboBox(15);
    class_combo->set_shown_text(to_qt(ALL_CLASSES));
    // The three drop-downs take columns 2 to 4, which leaves 5 for the Clear button.
    int column = 2;
    for (ChoiceComboBox* combo : {state_combo, process_combo, class_combo}) {
        place(filter_row, combo, 0, column++, sides(4, 4));
        connect(combo, &ChoiceComboBox::choice_made, this, &MainWindow::apply_filter);
    }
    clear_button = new QPushButton(QStringLiteral("Clear"));
    place(filter_row, clear_button, 0, 5, sides(3, 3));
    filter_row->setColumnStretch(1, 1);
    // filter_row had no parent until now; adding it to the pane's grid is what makes the pane the
    // parent of the widgets in it.
    grid->addLayout(filter_row, 0, 0);

    place(grid, new QLabel(QStringLiteral("Active / Recent I2P Connections")), 1, 0,
          above_below(0, 4), Qt::AlignLeft);

    conn_tree = new QTreeView;
    // setModel() does not take ownership, so the view is made the model's parent and deletes it.
    conn_model = new ConnectionTableModel(conn_tree);
    conn_tree->setModel(conn_model);
    configure_table_view(conn_tree, CONNECTION_COLUMNS, true);
    fit_columns_to_width(conn_tree, CONNECTION_COLUMNS);
    grid->addWidget(conn_tree, 2, 0);

    auto* action_bar = new QHBoxLayout;
    action_bar->setContentsMargins(0, 6, 0, 0);
    action_bar->setSpacing(0);
    action_bar->addWidget(new QLabel(QStringLiteral("Selected Peer Action")));
    action_combo = new ChoiceComboBox(12);
    action_combo->addItems(
        {QStringLiteral("observe"), QStringLiteral("redirect"), QStringLiteral("block")});
    action_combo->set_shown_text(QStringLiteral("observe"));
    action_bar->addSpacing(6);
    action_bar->addWidget(action_combo);
    action_bar->addSpacing(6);
    apply_action_button = new QPushButton(QStringLiteral("Apply to Selected"));
    peer_details_button = new QPushButton(QStringLiteral("Peer Details"));
    resolve_button = new QPushButton(QStringLiteral("Resolve Name"));
    refresh_peers_button = new QPushButton(QStringLiteral("Refresh Peer View"));
    for (QPushButton* button :
         {apply_action_button, peer_details_button, resolve_button, refresh_peers_button}) {
        action_bar->addSpacing(4);
        action_bar->addWidget(button);
        action_bar->addSpacing(4);
    }
    // Takes the spare width, so the label, the drop-down and the buttons stay together on the
    // left.
    action_bar->addStretch(1);
    grid->addLayout(action_bar, 3, 0);

    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);
    return pane;
}

QWidget* MainWindow::_build_right_pane() {
    auto* pane = new QWidget;
    auto* grid = bare_grid(pane, {8, 8, 8, 8});

    grid->addWidget(new QLabel(QStringLiteral("Peers")), 0, 0, Qt::AlignLeft);
    peer_tree = new QTreeView;
    peer_model = new PeerTableModel(peer_tree);
    peer_tree->setModel(peer_model);
    configure_table_view(peer_tree, PEER_COLUMNS, false);
    fit_columns_to_width(peer_tree, PEER_COLUMNS);
    grid->addWidget(peer_tree, 1, 0);

    place(grid, new QLabel(QStringLiteral("Event Log")), 2, 0, above_below(8, 0), Qt::AlignLeft);
    log_tree = new QTreeView;
    // This model belongs to the window and not to the view, because it receives messages before
    // the view exists.
    log_tree->setModel(log_model_);
    configure_table_view(log_tree, EVENT_LOG_COLUMNS, false);
    fit_columns_to_width(log_tree, EVENT_LOG_COLUMNS);
    // The log is a fixed number of rows tall: its frame, its heading row and
    // the rows, measured in the theme's style. The peer table takes the rest.
    log_tree->ensurePolished();
    // Before it is first shown, a widget may not have its final style, so the call above has to
    // come before these measurements.
    log_tree->setFixedHeight(2 * log_tree->frameWidth() + log_tree->header()->sizeHint().height() +
                             EVENT_LOG_ROWS * TABLE_ROW_HEIGHT);
    grid->addWidget(log_tree, 3, 0);

    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);
    return pane;
}

QWidget* MainWindow::_build_status_line() {
    auto* line = new QWidget;
    auto* grid = bare_grid(line, {10, 4, 10, 4});
    // Starts with whatever text was set during construction, normally "Idle".
    status_label_ = new QLabel(status_text_);
    grid->addWidget(status_label_, 0, 0, Qt::AlignLeft);
    grid->setColumnStretch(0, 1);
    return line;
}

void MainWindow::_bind_shortcuts() {
    // Each shortcut is a child of the window and works while that window is active.
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
            &MainWindow::scan_once);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this), &QShortcut::activated, this,
            [this] {
                filter_entry->setFocus(Qt::ShortcutFocusReason);
                filter_entry->selectAll();
            });
    // Goes through close(), so closeEvent() and on_close() run just as they do for the window's
    // close button.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, this,
            &QWidget::close);
}

void MainWindow::_populate_existing_peers() {
    refresh_peer_tree();
    refresh_filter_values();
    log_ui(QStringLiteral("Loaded existing JSON state"));
}

// ---- settings and monitoring ----------------------------------------------

void MainWindow::_show_interval_reading(const IntervalReading& reading) {
    // Without reset_display the user's text is left exactly as typed. Otherwise it is replaced by
    // the interval from the reading.
    if (reading.reset_display) {
        interval_spin->set_text(QString::number(reading.interval));
    }
}

void MainWindow::_report_save_error(const std::system_error& error) {
    // The system's error text comes in the encoding of the locale, which need not be UTF-8.
    log_ui(QStringLiteral("Could not save data: ") + QString::fromLocal8Bit(error.what()));
    set_status_text(QStringLiteral("Could not save data"));
}

void MainWindow::apply_settings() {
    try {
        // When this throws, neither the interval field nor the "Settings updated" text is touched;
        // the handler reports the failure instead.
        _show_interval_reading(app_.apply_settings(current_settings()));
        set_status_text(QStringLiteral("Settings updated"));
    } catch (const std::system_error& error) {
        _report_save_error(error);
    }
}

void MainWindow::scan_once() {
    const WindowSettings settings = current_settings();
    // A failed save shows up here in report.saved, whereas apply_settings() and start_monitoring()
    // learn of it from an exception.
    const CycleReport report = app_.scan_once(false, &settings);
    if (report.settings) {
        _show_interval_reading(*report.settings);
    }
    // The cycle's "scan_complete" replaces this at the next poll.
    set_status_text(report.saved ? QStringLiteral("Settings updated")
                                 : QStringLiteral("Could not save data"));
}

void MainWindow::start_monitoring() {
    // Asked first, so that a click while the monitor runs does not hand over the settings. app_
    // can still decline below, which outcome.started tells.
    if (app_.monitor_running()) {
        set_status_text(QStringLiteral("Monitor already running"));
        return;
    }
    try {
        const OndrelApp::StartOutcome outcome = app_.start_monitoring(current_settings());
        if (!outcome.started) {
            set_status_text(QStringLiteral("Monitor already running"));
            return;
        }
        _show_interval_reading(outcome.settings);
    } catch (const std::system_error& error) {
        _report_save_error(error);
        // Leaves here so that "Monitoring started" is neither shown nor logged after a failure.
        return;
    }
    set_status_text(QStringLiteral("Monitoring started"));
    log_ui(QStringLiteral("Monitoring started"));
}

void MainWindow::stop_monitoring() {
    app_.stop_monitoring();
    // Worded as a request under way: this method does not claim that the monitor has ended.
    set_status_text(QStringLiteral("Stopping..."));
    log_ui(QStringLiteral("Monitoring stop requested"));
}

// ---- the UI poll ------------------------------------------------------------

void MainWindow::_schedule_ui_poll() {
    // Takes messages until the queue is empty. The try block is inside the loop, so one failed
    // message does not hold up those behind it or keep the timer from being started again.
    while (std::optional<UiMessage> message = app_.ui_queue->try_take()) {
        try {
            _handle_ui_event(*message);
        } catch (const std::system_error& error) {
            // A reaction that writes the store (a resolved name) failed; the
            // poll goes on regardless.
            _report_save_error(error);
        }
    }
    ui_poll_timer_->start(POLL_INTERVAL_MS);
}

void MainWindow::_handle_ui_event(const UiMessage& message) {
    // get_if gives null when the payload holds another type. Each branch tests both the kind and
    // its pointer, so a message whose payload does not fit its kind is ignored and never
    // dereferenced.
    const auto* text = std::get_if<std::string>(&message.payload);
    const auto* count = std::get_if<std::int64_t>(&message.payload);
    const auto* pair = std::get_if<TextPair>(&message.payload);

    if (message.kind == "status" && text != nullptr) {
        set_status_text(to_qt(*text));
    } else if (message.kind == "log" && text != nullptr) {
        log_ui(to_qt(*text));
    } else if (message.kind == "scan_complete" && count != nullptr) {
        // A count of 3 gives "3 matching connection(s)", used in both the status line and the log.
        const QString matching =
            QString::number(*count) + QStringLiteral(" matching connection(s)");
        set_status_text(QStringLiteral("Last scan complete: ") + matching);
        refresh_filter_values();
        apply_filter();
        refresh_peer_tree();
        log_ui(QStringLiteral("Scan complete: ") + matching);
    } else if (message.kind == "resolved" && pair != nullptr) {
        _apply_resolved_name(to_qt(pair->first), to_qt(pair->second));
    } else if (message.kind == "resolve_error" && pair != nullptr) {
        const QString ip = to_qt(pair->first);
        set_status_text(QStringLiteral("Could not resolve ") + ip);
        log_ui(QStringLiteral("Reverse lookup failed for ") + ip + QStringLiteral(": ") +
               to_qt(pair->second));
    }
    // Any other message is dropped.
}

void MainWindow::_apply_resolved_name(const QString& ip, const QString& name) {
    // If storing the name throws, the exception goes up to _schedule_ui_poll, and the "Resolved"
    // message below is not shown.
    app_._apply_resolved_name(to_std(ip), to_std(name));
    _show_resolved_name(ip, name);
}

void MainWindow::_show_resolved_name(const QString& ip, const QString& name) {
    apply_filter();
    refresh_peer_tree();
    const QString text = QStringLiteral("Resolved ") + ip + QStringLiteral(" as ") + name;
    set_status_text(text);
    log_ui(text);
}

// ---- closing ----------------------------------------------------------------

void MainWindow::on_close() {
    if (closed_) {
        return;
    }
    // Set before the work starts, so a second call returns at once, even after a shutdown that
    // failed.
    closed_ = true;
    // Stopped first, so that no further poll reacts to messages while app_ shuts down.
    ui_poll_timer_->stop();
    try {
        app_.on_close();
    } catch (const std::system_error& error) {
        // The window is going away: stderr is the one place left to tell.
        std::fprintf(stderr, "Could not save data: %s\n", error.what());
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filter_entry && event->type() == QEvent::KeyRelease) {
        apply_filter();
    }
    // The event is only observed: the base class decides whether it is consumed, so the field
    // still gets its key.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    on_close();
    // Accepted whatever on_close() met with: a failed save does not keep the window open.
    event->accept();
}

}  // namespace ondrel
