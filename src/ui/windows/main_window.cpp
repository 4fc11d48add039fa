#include "ui/windows/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_files.hpp"
#include "ui/models/event_log_model.hpp"
#include "ui/models/peer_cells.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/connection_panel.hpp"
#include "ui/widgets/interval_spin_box.hpp"
#include "ui/widgets/peer_panel.hpp"
#include "ui/widgets/statistics_cards.hpp"
#include "ui/windows/activity_window.hpp"
#include "ui/windows/peer_details_window.hpp"
#include "ui/windows/policy_list_window.hpp"
#include "ui/windows/start_up_message.hpp"
#include "ui/windows/window_placement.hpp"

namespace ondrel {

namespace {

constexpr int INITIAL_WIDTH = 1540;
constexpr int INITIAL_HEIGHT = 920;
// Fits a 1366x768 screen with a title bar and a panel.
constexpr int MINIMUM_WIDTH = 1180;
constexpr int MINIMUM_HEIGHT = 680;

QString loading_text(const LoadProgress& progress) {
    // In MB of 10^6 bytes, to the nearest; a store under half a MB is "1".
    const auto megabytes = [](std::uint64_t bytes) { return (bytes + 500'000) / 1'000'000; };
    return QStringLiteral("Loading history: %1 of %2 MB")
        .arg(megabytes(progress.done))
        .arg(std::max<std::uint64_t>(megabytes(progress.total), 1));
}

}  // namespace

MainWindow::MainWindow(OndrelApp& app, QWidget* parent) : QMainWindow(parent), app_(app) {
    setWindowTitle(to_qt(APP_NAME) + QLatin1Char(' ') + to_qt(APP_VERSION));
    resize(INITIAL_WIDTH, INITIAL_HEIGHT);
    setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);

    // Before the store is loaded, config.json as it is on disk.
    const WindowSettings initial = app_.initial_settings();
    theme_ = to_qt(normalized_theme(initial.theme));
    status_text_ = QStringLiteral("Idle");
    // The log exists before the widgets that show it.
    log_model_ = new EventLogModel(this);
    result_timer_ = new QTimer(this);
    result_timer_->setObjectName(QStringLiteral("status_result_timer"));
    result_timer_->setSingleShot(true);
    connect(result_timer_, &QTimer::timeout, this, [this] {
        result_text_.clear();
        _show_status();
    });

    show_message = [this](QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, QStringLiteral("Ondrel"), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    ask_export_path = [this] { return _ask_export_path(); };
    ask_confirmation = [this](const QString& text) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Ondrel"), text,
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    ask_removal = [this](const QString& text) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Ondrel"), text, QMessageBox::Cancel,
                        this);
        box.setTextFormat(Qt::PlainText);
        QPushButton* remove = box.addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
        box.setDefaultButton(QMessageBox::Cancel);
        box.exec();
        return box.clickedButton() == remove;
    };
    end_for_load_failure = [](const QString& text) {
        show_start_up_message(QMessageBox::Critical, text);
        // Queued: the failure may be read before the event loop runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    };

    select_base_style();
    apply_theme(true);
    _build_layout();
    _connect_firewall();
    _restore_layout(app_.initial_layout());
    _show_settings(initial);
    loading_ = !app_.ready();
    if (loading_) {
        _set_store_controls_enabled(false);
        _show_loading(app_.load_progress());
    }
    _show_monitor_state();
    _show_router_status();

    // Workers post from their own threads; the drain runs on this one. What
    // they posted before now is drained at once.
    app_.set_message_wake([this] {
        QMetaObject::invokeMethod(this, &MainWindow::_on_messages_posted, Qt::QueuedConnection);
    });
    if (loading_) {
        // Queued, so that whoever built the window has set its hooks first.
        QMetaObject::invokeMethod(this, &MainWindow::_on_messages_posted, Qt::QueuedConnection);
    } else {
        _on_store_ready();
    }
}

void MainWindow::_show_settings(const WindowSettings& settings) {
    // The configuration's reading of the interval, as the monitor uses it.
    interval_spin_->show_interval(read_interval_text(settings.interval_text).interval);
    only_i2p_check_->setChecked(settings.only_i2p);
    auto_save_check_->setChecked(settings.auto_save);
    kill_blocked_check_->setChecked(settings.kill_blocked);
    kill_blocked_confirmed_ = settings.kill_blocked;
    monitor_on_start_check_->setChecked(settings.monitor_on_start);
    router_aware_check_->setChecked(settings.router_aware);
    notifications_check_->setChecked(settings.notifications);
    close_to_tray_check_->setChecked(settings.close_to_tray);
    _show_history_days(app_.history_days());
}

void MainWindow::_show_history_days(std::int64_t days) {
    int index = history_days_combo_->findData(QVariant::fromValue<qlonglong>(days));
    if (index < 0) {
        // A bound set by hand that the list does not offer.
        history_days_combo_->addItem(QStringLiteral("%1 days").arg(days),
                                     QVariant::fromValue<qlonglong>(days));
        index = history_days_combo_->count() - 1;
    }
    history_days_combo_->setCurrentIndex(index);
}

void MainWindow::_show_loading(const LoadProgress& progress) {
    const std::uint64_t steps = static_cast<std::uint64_t>(load_progress_->maximum());
    load_progress_->setValue(
        progress.total == 0
            ? 0
            : static_cast<int>(std::min(progress.done, progress.total) * steps / progress.total));
    load_progress_->show();
    _set_lasting_status(loading_text(progress));
}

void MainWindow::_set_store_controls_enabled(bool on) {
    for (QWidget* control : store_controls_) {
        control->setEnabled(on);
    }
    peers_->set_peers_enabled(on);
}

void MainWindow::_on_store_ready() {
    const bool after_loading = std::exchange(loading_, false);
    if (after_loading) {
        // The journal may hold settings newer than config.json. A layout the
        // user set meanwhile is newer still.
        _show_settings(app_.initial_settings());
        if (layout_changed_while_loading_) {
            _store_layout();
        } else {
            _show_layout(app_.initial_layout());
        }
    }
    // Stores the theme; a failure arrives with the drain below.
    if (const QString theme = to_qt(app_.start_up()); theme != theme_) {
        theme_ = theme;
        apply_theme(true);
    }
    _show_router_status();
    peers_->refresh();
    if (after_loading) {
        connections_->reload();
    } else {
        connections_->refresh_filter_values();
    }
    log_ui(QStringLiteral("Loaded existing JSON state"));
    if (after_loading) {
        load_progress_->hide();
        _set_store_controls_enabled(true);
        _set_lasting_status(QStringLiteral("Idle"));
    }
    _on_messages_posted();
    if (std::exchange(start_when_loaded_, false) || app_.initial_settings().monitor_on_start) {
        start_monitoring();
    }
}

void MainWindow::_on_load_failed(const QString& text) {
    // The window says nothing more: the program ends.
    closing_ = true;
    app_.set_message_wake(nullptr);
    load_progress_->hide();
    start_button_->setEnabled(false);
    set_status_text(text);
    end_for_load_failure(text);
}

MainWindow::~MainWindow() {
    // The core outlives the window: its workers must not wake a window that is gone.
    app_.set_message_wake(nullptr);
    app_.firewall().set_wake(nullptr);
    // Workers that read the application end before it goes.
    connections_->wait_for_searches();
    if (export_worker_.joinable()) {
        export_worker_.join();
    }
}

// ---- what the window shows --------------------------------------------------

QString MainWindow::status_text() const {
    return result_text_.isEmpty() ? status_text_ : result_text_;
}

void MainWindow::set_status_text(const QString& text) {
    // What the user did last is newer than any result still shown.
    result_timer_->stop();
    result_text_.clear();
    _set_lasting_status(text);
}

void MainWindow::_set_lasting_status(const QString& text) {
    status_text_ = text;
    _show_status();
}

void MainWindow::show_result(const QString& text) {
    result_text_ = text;
    result_timer_->start(RESULT_TIME);
    _show_status();
}

void MainWindow::_show_pending(const QString& text) {
    result_text_ = text;
    result_timer_->stop();
    _show_status();
}

namespace {

// The status line's text as the label shows it: a result that names a file
// by its path names it by its file name; the tooltip has the whole text.
QString short_status(const QString& text) {
    const QString exported = QStringLiteral("Exported: ");
    if (text.startsWith(exported)) {
        return exported + QFileInfo(text.mid(exported.size())).fileName();
    }
    return text;
}

}  // namespace

void MainWindow::_show_status() {
    if (status_label_ == nullptr) {
        return;
    }
    const QString text = status_text();
    // The lasting "Idle" says what the monitor's state says already.
    const bool idle = result_text_.isEmpty() && text == QStringLiteral("Idle");
    status_label_->setText(idle ? QString() : short_status(text));
    status_label_->setToolTip(idle ? QString() : text);
}

QString MainWindow::monitor_state_text() const {
    return monitor_state_label_->text();
}

void MainWindow::show_router_details() {
    show_message(QMessageBox::Information, to_qt(app_.router_status().details));
}

void MainWindow::_show_router_status() {
    const OndrelApp::RouterStatus status = app_.router_status();
    router_label_->setText(QStringLiteral("Router: ") + to_qt(status.summary));
    router_label_->setToolTip(to_qt(status.details));
}

const Statistics& MainWindow::statistics() const {
    return statistics_->statistics();
}

WindowSettings MainWindow::current_settings() const {
    WindowSettings settings;
    settings.interval_text = std::to_string(interval_spin_->interval());
    settings.only_i2p = only_i2p_check_->isChecked();
    settings.auto_save = auto_save_check_->isChecked();
    settings.kill_blocked = kill_blocked_check_->isChecked();
    settings.router_aware = router_aware_check_->isChecked();
    settings.theme = to_std(theme_.toLower());
    return settings;
}

void MainWindow::log_ui(const QString& message) {
    log_model_->add(message);
}

// ---- themes -------------------------------------------------------------------

void MainWindow::apply_theme(bool initial) {
    theme_ = to_qt(normalized_theme(to_std(theme_)));
    apply_palette_to_application(palette_for(theme_));
    if (activity_window_) {
        activity_window_->apply_palette(palette_for(theme_));
    }
    if (initial) {
        return;  // stored by the start-up step
    }
    const bool saved = app_.store_theme(to_std(theme_));
    QString shown = theme_;
    shown[0] = shown[0].toUpper();
    set_status_text(shown + QStringLiteral(" mode enabled"));
    log_ui(QStringLiteral("Theme changed to ") + theme_);
    if (!saved) {
        _drain_messages();  // "Could not save data" after what the change said
    }
}

void MainWindow::toggle_theme() {
    theme_ = theme_.toLower() == QLatin1String("dark") ? QStringLiteral("light")
                                                       : QStringLiteral("dark");
    apply_theme(false);
}

// ---- settings and monitoring --------------------------------------------------

void MainWindow::_show_interval_reading(const IntervalReading& reading) {
    interval_spin_->show_interval(reading.interval);
    _show_monitor_state();
}

const QString MainWindow::KILL_BLOCKED_TEXT = QStringLiteral(
    "Kill Blocked sends SIGTERM to the process that holds a blocked peer's connection, "
    "in every scan. The I2P router itself is never signalled, nor is a listening socket or "
    "a connection to a loopback or local address of this machine.");

void MainWindow::_on_kill_blocked_clicked(bool on) {
    if (on && !kill_blocked_confirmed_) {
        if (!ask_confirmation(KILL_BLOCKED_TEXT + QStringLiteral("\n\nTurn Kill Blocked on?"))) {
            kill_blocked_check_->setChecked(false);
            return;
        }
        kill_blocked_confirmed_ = true;
    }
    apply_settings();
}

void MainWindow::_show_monitor_state() {
    const bool running = app_.monitor_running();
    const bool stopping = running && app_.stop_requested();
    start_button_->setEnabled(!running && !start_when_loaded_);
    stop_button_->setEnabled((running && !stopping) || start_when_loaded_);
    QString state = QStringLiteral("Idle");
    if (start_when_loaded_) {
        state = QStringLiteral("Starts once loaded");
    } else if (stopping) {
        state = QStringLiteral("Stopping...");
    } else if (running) {
        state = QStringLiteral("Monitoring every %1 s").arg(interval_spin_->interval_in_use());
    }
    monitor_state_label_->setText(state);
    _show_tray_state();
}

void MainWindow::_store_monitor_on_start(bool on) {
    if (app_.store_monitor_on_start(on)) {
        set_status_text(on ? QStringLiteral("Monitoring will start when Ondrel opens")
                           : QStringLiteral("Monitoring will not start when Ondrel opens"));
    } else {
        _drain_messages();
    }
}

void MainWindow::_store_history_days(int index) {
    const std::int64_t days = history_days_combo_->itemData(index).toLongLong();
    const std::int64_t current = app_.history_days();
    // The choice shows while it is counted; a later one replaces it.
    counting_history_days_ = 0;
    if (days != 0 && (current == 0 || days < current)) {
        counting_history_days_ = days;
        app_.count_history_removal(days);
        return;
    }
    _apply_history_days(days);
}

void MainWindow::_on_history_counted(const HistoryCounted& counted) {
    if (counted.days != counting_history_days_) {
        return;  // another bound was chosen since
    }
    counting_history_days_ = 0;
    if ((counted.history > 0 || counted.peers > 0) &&
        !ask_removal(to_qt(history_removal_question(counted)))) {
        _show_history_days(app_.history_days());
        return;
    }
    _apply_history_days(counted.days);
}

void MainWindow::_apply_history_days(std::int64_t days) {
    if (app_.store_history_days(days)) {
        set_status_text(days == 0 ? QStringLiteral("History is kept forever")
                                  : QStringLiteral("History is kept for %1 days").arg(days));
    } else {
        _drain_messages();
    }
}

void MainWindow::_refuse_interval(const QString& typed) {
    set_status_text(QStringLiteral("\"%1\" is no interval: enter whole seconds from 1 to 3600 "
                                   "(scans go on every %2 s)")
                        .arg(typed.trimmed())
                        .arg(interval_spin_->interval_in_use()));
}

void MainWindow::apply_settings() {
    const AppliedSettings applied = app_.apply_settings(current_settings());
    _show_interval_reading(applied.reading);
    if (applied.saved) {
        set_status_text(QStringLiteral("Settings updated"));
    } else {
        _drain_messages();
    }
}

void MainWindow::start_scan_now() {
    if (loading_) {
        return;  // F5 too: the button is off until the store is ready
    }
    const OndrelApp::StartOutcome outcome = app_.scan_now(current_settings());
    if (!outcome.started) {
        return;  // a Scan Now cycle still runs
    }
    scan_button_->setEnabled(false);
    _show_interval_reading(outcome.settings);
    // The cycle's "scan_complete" replaces this.
    set_status_text(QStringLiteral("Settings updated"));
    _drain_messages();
}

void MainWindow::start_monitoring() {
    if (loading_) {
        if (!start_when_loaded_) {
            start_when_loaded_ = true;
            show_result(QStringLiteral("Monitoring starts once the history is loaded"));
            log_ui(QStringLiteral("Monitoring will start once the history is loaded"));
        }
        _show_monitor_state();
        return;
    }
    if (app_.monitor_running()) {
        set_status_text(QStringLiteral("Monitor already running"));
        return;
    }
    const OndrelApp::StartOutcome outcome = app_.start_monitoring(current_settings());
    if (!outcome.started) {
        set_status_text(QStringLiteral("Monitor already running"));
        return;
    }
    _show_interval_reading(outcome.settings);
    set_status_text(monitor_state_text());
    log_ui(QStringLiteral("Monitoring started"));
    _drain_messages();
}

void MainWindow::stop_monitoring() {
    if (std::exchange(start_when_loaded_, false)) {
        // The loading status stays the lasting text.
        show_result(QStringLiteral("Stopped"));
        log_ui(QStringLiteral("Monitoring stop requested"));
        _show_monitor_state();
        return;
    }
    const bool running = app_.monitor_running();
    app_.stop_monitoring();
    // Without a worker nobody would ever say "Monitoring stopped".
    set_status_text(running ? QStringLiteral("Stopping...") : QStringLiteral("Stopped"));
    log_ui(QStringLiteral("Monitoring stop requested"));
    _show_monitor_state();
}

// ---- the Activity window and the export -----------------------------------------

ActivityWindow* MainWindow::open_activity_window() {
    // A closed window waits to be deleted: a new one takes its place.
    if (!activity_window_ || !activity_window_->isVisible()) {
        activity_window_ = new ActivityWindow(app_, palette_for(theme_), this);
        place_over_owner(activity_window_, this);
    }
    activity_window_->show();
    activity_window_->raise();
    activity_window_->activateWindow();
    return activity_window_;
}

QString MainWindow::suggested_export_path(const QDateTime& now) const {
    // Made at start-up, but the user may have removed it since. Without it
    // the dialog opens wherever it likes, which is no failure to report.
    try {
        ensure_dirs(app_.paths());
    } catch (const std::system_error&) {
    }
    return QDir(QFile::decodeName(app_.paths().export_dir.c_str()))
        .filePath(QStringLiteral("ondrel_experimental_") +
                  now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".json"));
}

QString MainWindow::_ask_export_path() {
    QFileDialog dialog(this, QStringLiteral("Export JSON Snapshot"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    dialog.setNameFilter(QStringLiteral("JSON files (*.json)"));
    const QFileInfo suggested(suggested_export_path(QDateTime::currentDateTime()));
    dialog.setDirectory(suggested.absolutePath());
    dialog.selectFile(suggested.fileName());
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

void MainWindow::export_json() {
    if (export_running_) {
        return;  // the button is disabled while one runs
    }
    const QString path = ask_export_path();
    if (path.isEmpty()) {
        return;
    }
    if (export_worker_.joinable()) {
        export_worker_.join();
    }
    // A snapshot of 10^6 records is hundreds of MB: it is written on a worker
    // while a dialog tells the user, and the window goes on answering.
    export_running_ = true;
    export_button_->setEnabled(false);
    auto* progress =
        new QProgressDialog(QStringLiteral("Exporting JSON snapshot..."), QString(), 0, 0, this);
    progress->setObjectName(QStringLiteral("export_progress"));
    progress->setWindowTitle(QStringLiteral("Ondrel"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
    export_worker_ = std::jthread([this, path, progress, statistics = statistics()] {
        std::optional<std::string> failure;
        try {
            app_.export_json(std::filesystem::path(QFile::encodeName(path).toStdString()),
                             statistics);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        export_failure_ = failure;
        QMetaObject::invokeMethod(
            this,
            [this, path, progress, failure] {
                progress->close();
                _show_export_result(path, failure);
            },
            Qt::QueuedConnection);
    });
}

void MainWindow::_show_export_result(const QString& path,
                                     const std::optional<std::string>& failure) {
    export_running_ = false;
    export_button_->setEnabled(true);
    if (closed_) {
        return;  // told on closing, when the window was gone
    }
    if (failure) {
        const QString text = QStringLiteral("Export failed: ") + QString::fromLocal8Bit(*failure);
        show_result(text);
        show_message(QMessageBox::Critical, text);
        return;
    }
    log_ui(QStringLiteral("Exported snapshot to ") + path);
    show_result(QStringLiteral("Exported: ") + path);
}

// ---- messages -------------------------------------------------------------------

void MainWindow::_on_messages_posted() {
    if (closing_) {
        return;
    }
    _drain_messages();
    if (closing_) {
        return;  // a load that failed ends the program
    }
    scan_button_->setEnabled(!loading_ && !app_.scan_now_running());
    _show_monitor_state();
    // The router is searched for on a worker, which wakes the window when done.
    _show_router_status();
}

void MainWindow::_drain_messages() {
    while (std::optional<UiMessage> message = app_.take_message()) {
        _handle_message(*message);
    }
    if (app_.take_found_locations()) {
        peers_->apply_changes();
        if (activity_window_) {
            activity_window_->refresh_countries();
        }
    }
}

void MainWindow::_handle_message(const UiMessage& message) {
    struct Reaction {
        MainWindow& window;

        void operator()(const StatusMessage& status) const {
            window._set_lasting_status(to_qt(status.text));
        }
        void operator()(const LogMessage& log) const { window.log_ui(to_qt(log.text)); }
        void operator()(const Notification& notification) const { window._announce(notification); }
        void operator()(const ScanComplete& complete) const {
            const QString matching =
                QString::number(complete.count) + QStringLiteral(" matching connection(s)");
            window._set_lasting_status(QStringLiteral("Last scan complete: ") + matching);
            window._show_router_status();
            window.connections_->refresh_filter_values();
            window.connections_->apply_changes();
            window.peers_->apply_changes();
            if (window.activity_window_) {
                window.activity_window_->refresh();
            }
            window.log_ui(QStringLiteral("Scan complete: ") + matching);
            window._show_scan_in_tray(complete);
        }
        void operator()(const NameResolved& found) const {
            window._show_resolved_name(to_qt(found.ip), to_qt(found.name));
        }
        void operator()(const ResolveFailed& failed) const {
            const QString ip = to_qt(failed.ip);
            window._show_lookup_answer(ip, QStringLiteral("Could not resolve ") + ip);
            window.log_ui(QStringLiteral("Reverse lookup failed for ") + ip + QStringLiteral(": ") +
                          to_qt(failed.error));
        }
        void operator()(const LoadProgress& progress) const {
            if (window.loading_) {
                window._show_loading(progress);
            }
        }
        // Taking the message has made the application ready.
        void operator()(const StoreLoaded&) const { window._on_store_ready(); }
        void operator()(const LoadFailed& failed) const {
            window._on_load_failed(to_qt(failed.text));
        }
        void operator()(const HistoryPruned& pruned) const {
            window.log_ui(to_qt(history_pruned_text(pruned)));
            window.peers_->apply_changes();
        }
        void operator()(const HistoryCounted& counted) const {
            window._on_history_counted(counted);
        }
    };
    std::visit(Reaction{*this}, message);
}

// ---- closing ----------------------------------------------------------------------

void MainWindow::bring_to_front() {
    if (closing_) {
        return;
    }
    // Hidden in the tray, it comes back.
    show();
    // Maximized before it was minimized, it comes back maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void MainWindow::on_close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    closing_ = true;
    app_.set_message_wake(nullptr);
    _remember_place();
    hide();
    if (app_.ready()) {
        if (window_place_ != opened_place_) {
            layout_save_timer_->start();
        }
        _store_pending_layout();
    }
    // Before the store is ready this stops the load and writes nothing.
    if (!app_.on_close()) {
        // The window is going away: stderr is the one place left to tell.
        while (const std::optional<UiMessage> message = app_.take_message()) {
            if (const auto* log = std::get_if<LogMessage>(&*message)) {
                std::fprintf(stderr, "%s\n", log->text.c_str());
            }
        }
    }
    // The application has waited for the export to end; its worker only
    // has its result left to give.
    if (export_worker_.joinable()) {
        export_worker_.join();
        if (export_failure_) {
            std::fprintf(stderr, "Export failed: %s\n", export_failure_->c_str());
        }
    }
}

void MainWindow::close_for_signal() {
    closing_for_signal_ = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!closing_ && _hide_in_tray()) {
        event->ignore();
        return;
    }
    if (!closing_ && !_close_peer_details()) {
        event->ignore();
        return;
    }
    // The window goes at once; the store, whose writing takes seconds at
    // 10^6 entries, is written on the event loop's next turn, or after the
    // loop when closing ends it first.
    event->accept();
    // Once the window has been in the tray its closing is no "last window
    // closed": the event loop is ended here.
    if (!QApplication::quitOnLastWindowClosed()) {
        QApplication::quit();
    }
    closing_ = true;
    app_.set_message_wake(nullptr);
    app_.stop_monitoring();
    QTimer::singleShot(0, this, &MainWindow::on_close);
}

}  // namespace ondrel
