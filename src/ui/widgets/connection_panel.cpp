#include "ui/widgets/connection_panel.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>

#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/peer_action.hpp"
#include "ui/models/connection_table_model.hpp"
#include "ui/models/qt_text.hpp"
#include "ui/theme/themes.hpp"
#include "ui/widgets/choice_combo_box.hpp"
#include "ui/widgets/double_click.hpp"
#include "ui/widgets/fitted_columns.hpp"
#include "ui/widgets/grid_cells.hpp"
#include "ui/widgets/named.hpp"
#include "ui/widgets/row_table_view.hpp"
#include "ui/widgets/selected_rows.hpp"

namespace ondrel {

namespace {

// The list is "All ..." followed by the values; the shown choice stays as it
// is, even when the new list lacks it.
void set_choices(ChoiceComboBox* combo, std::string_view all,
                 const std::vector<std::string>& values) {
    QStringList entries;
    entries.reserve(static_cast<qsizetype>(values.size()) + 1);
    entries << to_qt(all);
    for (const std::string& value : values) {
        entries << to_qt(value);
    }
    combo->clear();
    combo->addItems(entries);
}

ChoiceComboBox* filter_combo(int width_chars, std::string_view all, const char* name) {
    auto* combo = new ChoiceComboBox(width_chars);
    combo->setObjectName(QLatin1String(name));
    combo->set_shown_text(to_qt(all));
    return combo;
}

}  // namespace

ConnectionPanel::ConnectionPanel(OndrelApp& app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* grid = bare_grid(this, {8, 8, 8, 8});
    grid->addLayout(_build_filter_row(), 0, 0);

    place(grid, new QLabel(QStringLiteral("Active / Recent I2P Connections")), 1, 0,
          above_below(0, 4), Qt::AlignLeft);

    table_ = new RowTableView;
    table_->setObjectName(QStringLiteral("connection_table"));
    model_ = new ConnectionTableModel(table_);
    model_->set_location_source([&app](std::string_view ip) { return app.peer_location(ip); });
    model_->set_router_accounts([&app](RouterKind kind) { return app.router_accounts(kind); });
    table_->setModel(model_);
    configure_table_view(table_, CONNECTION_COLUMNS, true);
    // Several rows take one action together.
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    columns_ = new FittedColumns(table_, CONNECTION_COLUMNS, true);
    grid->addWidget(table_, 2, 0);
    connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this,
            &ConnectionPanel::_on_heading_clicked);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ConnectionPanel::_on_selection_changed);
    // A click on a row already selected selects nothing new, yet it is the
    // table the user turned to.
    on_mouse_press(table_->viewport(), [this] { emit selection_made(); });
    on_left_double_click(table_->viewport(), [this] { emit details_requested(); });
    // Over the empty table's body, in the theme's muted colour; clicks go
    // through to the table.
    no_match_label_ = new QLabel(QStringLiteral("No connection matches"), table_->viewport());
    no_match_label_->setObjectName(QStringLiteral("no_match_label"));
    set_style_role(no_match_label_, NOTICE_LABEL);
    no_match_label_->setAlignment(Qt::AlignCenter);
    no_match_label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    no_match_label_->hide();
    table_->viewport()->installEventFilter(this);
    connect(model_, &QAbstractItemModel::modelReset, this,
            &ConnectionPanel::_show_whether_nothing_matches);
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            &ConnectionPanel::_show_whether_nothing_matches);
    connect(model_, &QAbstractItemModel::rowsRemoved, this,
            &ConnectionPanel::_show_whether_nothing_matches);

    grid->addLayout(_build_action_row(), 3, 0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(2, 1);
    // The rows follow the filter that the controls show from the start: a
    // "Live only" kept from the last run holds for the first scan's rows.
    apply_filter();
}

QLayout* ConnectionPanel::_build_filter_row() {
    auto* row = new QGridLayout;
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(0);
    row->addWidget(new QLabel(QStringLiteral("Filter")), 0, 0, Qt::AlignLeft);
    filter_entry_ = new QLineEdit;
    filter_entry_->setObjectName(QStringLiteral("filter_entry"));
    filter_entry_->setAccessibleName(QStringLiteral("Filter connections"));
    filter_entry_->setPlaceholderText(QStringLiteral("Filter connections"));
    place(row, filter_entry_, 0, 1, sides(5, 5));
    // The rows follow the text however it changes: a key, a paste, an input
    // method or an assistive tool that sets it.
    connect(filter_entry_, &QLineEdit::textChanged, this, [this] {
        text_changed_since_key_press_ = true;
        apply_filter();
    });
    // A key released in the field rebuilds the table also when it changed no
    // text; one that did has rebuilt it already.
    filter_entry_->installEventFilter(this);
    state_combo_ = filter_combo(15, ALL_STATES, "state_filter");
    process_combo_ = filter_combo(18, ALL_PROCESSES, "process_filter");
    class_combo_ = filter_combo(15, ALL_CLASSES, "class_filter");
    // What a screen reader announces for each input.
    state_combo_->setAccessibleName(QStringLiteral("State filter"));
    process_combo_->setAccessibleName(QStringLiteral("Process filter"));
    class_combo_->setAccessibleName(QStringLiteral("Classification filter"));
    int column = 2;
    for (ChoiceComboBox* combo : {state_combo_, process_combo_, class_combo_}) {
        place(row, combo, 0, column++, sides(4, 4));
        connect(combo, &ChoiceComboBox::choice_made, this, &ConnectionPanel::apply_filter);
    }
    // A view preference kept in the configuration, which "Clear" leaves alone.
    live_only_check_ = named(new QCheckBox(QStringLiteral("Live only")), "live_only_check");
    live_only_check_->setToolTip(
        QStringLiteral("Show only the connections that the last scan listed"));
    live_only_check_->setChecked(app_.live_only());
    place(row, live_only_check_, 0, column++, sides(6, 6));
    connect(live_only_check_, &QCheckBox::toggled, this, [this](bool on) {
        app_.store_live_only(on);
        apply_filter();
    });
    auto* clear_button = named(new QPushButton(QStringLiteral("Clear")), "clear_button");
    place(row, clear_button, 0, column, sides(3, 3));
    connect(clear_button, &QPushButton::clicked, this, &ConnectionPanel::clear_filter);
    row->setColumnStretch(1, 1);
    return row;
}

QLayout* ConnectionPanel::_build_action_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 0);
    row->setSpacing(0);
    row->addWidget(new QLabel(QStringLiteral("Selected Peer Action")));
    action_combo_ = new ChoiceComboBox(12);
    action_combo_->setObjectName(QStringLiteral("action_choice"));
    action_combo_->setAccessibleName(QStringLiteral("Selected peer action"));
    for (PeerAction action : PEER_ACTIONS) {
        action_combo_->addItem(to_qt(action_text(action)));
    }
    action_combo_->set_shown_text(to_qt(action_text(PeerAction::observe)));
    row->addSpacing(6);
    row->addWidget(action_combo_);
    row->addSpacing(6);
    const std::pair<QPushButton*, void (ConnectionPanel::*)()> buttons[] = {
        {named(new QPushButton(QStringLiteral("Apply to Selected")), "apply_action_button"),
         &ConnectionPanel::apply_action_requested},
        {named(new QPushButton(QStringLiteral("Peer Details")), "peer_details_button"),
         &ConnectionPanel::details_requested},
        {named(new QPushButton(QStringLiteral("Resolve Name")), "resolve_button"),
         &ConnectionPanel::resolve_requested},
        {named(new QPushButton(QStringLiteral("Refresh Peer View")), "refresh_peers_button"),
         &ConnectionPanel::refresh_peers_requested},
    };
    for (const auto& [button, request] : buttons) {
        row->addSpacing(4);
        row->addWidget(button);
        row->addSpacing(4);
        connect(button, &QPushButton::clicked, this, request);
    }
    row->addStretch(1);
    return row;
}

QString ConnectionPanel::filter_text() const {
    return filter_entry_->text();
}
QString ConnectionPanel::state_filter() const {
    return state_combo_->shown_text();
}
QString ConnectionPanel::process_filter() const {
    return process_combo_->shown_text();
}
QString ConnectionPanel::class_filter() const {
    return class_combo_->shown_text();
}
QString ConnectionPanel::selected_action() const {
    return action_combo_->shown_text();
}
void ConnectionPanel::set_selected_action(const QString& text) {
    action_combo_->set_shown_text(text);
}

void ConnectionPanel::focus_filter() {
    filter_entry_->setFocus(Qt::ShortcutFocusReason);
    filter_entry_->selectAll();
}

void ConnectionPanel::refresh_filter_values() {
    FilterChoices choices = app_.filter_choices();
    // Most cycles bring no new value: the lists, and an open one's
    // highlighted entry, stay as they are.
    if (choices == listed_choices_) {
        return;
    }
    set_choices(state_combo_, ALL_STATES, choices.states);
    set_choices(process_combo_, ALL_PROCESSES, choices.processes);
    set_choices(class_combo_, ALL_CLASSES, choices.classifications);
    listed_choices_ = std::move(choices);
}

void ConnectionPanel::reload() {
    {
        // Read, not changed by the user: nothing to store.
        const QSignalBlocker quiet(live_only_check_);
        live_only_check_->setChecked(app_.live_only());
    }
    refresh_filter_values();
    apply_filter();
}

ConnectionFilter ConnectionPanel::_current_filter() const {
    ConnectionFilter filter = make_filter(to_std(filter_text()), to_std(state_filter()),
                                          to_std(process_filter()), to_std(class_filter()));
    filter.live_only = live_only_check_->isChecked();
    return filter;
}

void ConnectionPanel::apply_filter() {
    reselect_.clear();
    // Whatever search still runs is of an older edit.
    ++search_;
    if (search_cancelled_) {
        search_cancelled_->store(true);
    }
    if (app_.record_count() <= SEARCH_ON_WORKER_ABOVE) {
        searching_ = false;
        changes_while_searching_.clear();
        ShownConnections shown(sort_);
        shown.rebuild(_current_filter(), app_.all_records());
        _show(std::move(shown));
        return;
    }
    searching_ = true;
    search_cancelled_ = std::make_shared<std::atomic<bool>>(false);
    searches_.start([this, search = search_, filter = _current_filter(), sort = sort_,
                     cancelled = search_cancelled_] {
        if (cancelled->load()) {
            return;  // a newer edit came before this search began
        }
        auto shown = std::make_shared<ShownConnections>(sort);
        if (!shown->rebuild(filter, app_.all_records(), cancelled.get())) {
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, search, shown] { _show_search(search, shown); }, Qt::QueuedConnection);
    });
}

void ConnectionPanel::_show_search(std::uint64_t search, std::shared_ptr<ShownConnections> shown) {
    if (search != search_) {
        return;  // a newer edit has started another search
    }
    searching_ = false;
    _show(std::move(*shown));
    // What changed since the search took its copy of the index.
    std::vector<IndexedRecord> changes = std::move(changes_while_searching_);
    changes_while_searching_.clear();
    model_->apply_changes(changes);
    emit statistics_changed(model_->statistics());
    _reselect(std::exchange(reselect_, {}));
}

void ConnectionPanel::_show(ShownConnections shown) {
    emit statistics_changed(shown.statistics());
    auto before = std::make_shared<ShownConnections>(model_->set_rows(std::move(shown)));
    // Letting go of 10^6 rows takes tens of milliseconds: a worker does it.
    if (before->rows().size() > SEARCH_ON_WORKER_ABOVE) {
        searches_.start([before = std::move(before)]() mutable { before.reset(); });
    }
}

void ConnectionPanel::apply_changes() {
    std::vector<IndexedRecord> changes = app_.take_connection_changes();
    _show_traffic_once_counted(changes);
    if (searching_) {
        changes_while_searching_.insert(changes_while_searching_.end(),
                                        std::make_move_iterator(changes.begin()),
                                        std::make_move_iterator(changes.end()));
        return;
    }
    model_->apply_changes(changes);
    emit statistics_changed(model_->statistics());
}

void ConnectionPanel::_show_traffic_once_counted(const std::vector<IndexedRecord>& changes) {
    if (traffic_shown_ ||
        std::none_of(changes.begin(), changes.end(), [](const IndexedRecord& change) {
            return change.record->traffic.has_value();
        })) {
        return;
    }
    traffic_shown_ = true;
    columns_->set_bytes_counted();
}

void ConnectionPanel::wait_for_searches() {
    if (search_cancelled_) {
        search_cancelled_->store(true);
    }
    searches_.waitForDone();
}

void ConnectionPanel::clear_filter() {
    {
        // One rebuild, not one for the emptied text and another below.
        const QSignalBlocker quiet(filter_entry_);
        filter_entry_->clear();
    }
    state_combo_->set_shown_text(to_qt(ALL_STATES));
    process_combo_->set_shown_text(to_qt(ALL_PROCESSES));
    class_combo_->set_shown_text(to_qt(ALL_CLASSES));
    // "Live only" is a filter as well: cleared, and kept so.
    if (live_only_check_->isChecked()) {
        const QSignalBlocker quiet(live_only_check_);
        live_only_check_->setChecked(false);
        app_.store_live_only(false);
    }
    sort_.clear();
    table_->horizontalHeader()->setSortIndicatorShown(false);
    emit sort_changed();
    apply_filter();
}

void ConnectionPanel::sort_by_column(int column, bool descending) {
    if (column < 0 || column >= static_cast<int>(CONNECTION_COLUMN_COUNT)) {
        return;
    }
    SortLevel level = connection_sort_level(static_cast<ConnectionColumn>(column), descending);
    std::optional<std::vector<std::size_t>> order;
    if (!_sorts_on_worker()) {
        order = model_->shown().order_by(level);
    }
    std::erase_if(sort_, [column](const SortLevel& earlier) { return earlier.column == column; });
    sort_.insert(sort_.begin(), std::move(level));
    _show_sort(order);
}

std::optional<TableSort> ConnectionPanel::current_sort() const {
    if (sort_.empty()) {
        return std::nullopt;
    }
    return TableSort{CONNECTION_COLUMNS[static_cast<std::size_t>(sort_.front().column)].id,
                     sort_.front().descending};
}

void ConnectionPanel::sort_by_id(const TableSort& sort) {
    for (std::size_t i = 0; i < CONNECTION_COLUMN_COUNT; ++i) {
        if (sort.column == CONNECTION_COLUMNS[i].id) {
            sort_by_column(static_cast<int>(i), sort.descending);
        }
    }
}

void ConnectionPanel::clear_sort() {
    sort_.clear();
    std::optional<std::vector<std::size_t>> order;
    if (!_sorts_on_worker()) {
        order = model_->shown().newest_first_order();
    }
    _show_sort(order);
}

bool ConnectionPanel::_sorts_on_worker() const {
    return searching_ || model_->shown().rows().size() > SEARCH_ON_WORKER_ABOVE;
}

void ConnectionPanel::_show_sort(const std::optional<std::vector<std::size_t>>& order) {
    emit sort_changed();
    QHeaderView* header = table_->horizontalHeader();
    header->setSortIndicatorShown(!sort_.empty());
    if (!sort_.empty()) {
        header->setSortIndicator(sort_.front().column, sort_.front().descending
                                                           ? Qt::DescendingOrder
                                                           : Qt::AscendingOrder);
    }
    if (order) {
        model_->reorder(*order, sort_);
        return;
    }
    // Sorting 10^6 rows takes a second or more: a worker builds the rows in
    // the new order, and the selection is put back on the same records once
    // they are shown. A search already on its way is started again, as its
    // rows come in the order before this one; the selection to put back is
    // still the one taken before that search (none after a filter edit).
    std::vector<std::size_t> selected = searching_ ? std::move(reselect_) : _selected_positions();
    apply_filter();
    reselect_ = std::move(selected);
}

std::vector<std::size_t> ConnectionPanel::_selected_positions() const {
    std::vector<std::size_t> positions;
    const std::vector<int> rows = selected_rows(table_);
    if (rows.size() > RESELECT_AT_MOST) {
        return positions;
    }
    for (int row : rows) {
        positions.push_back(model_->shown().rows()[static_cast<std::size_t>(row)].position);
    }
    return positions;
}

void ConnectionPanel::_reselect(const std::vector<std::size_t>& positions) {
    if (positions.empty()) {
        return;
    }
    const std::unordered_set<std::size_t> wanted(positions.begin(), positions.end());
    const auto& rows = model_->shown().rows();
    QItemSelection selection;
    int first = -1;
    for (std::size_t row = 0;
         row < rows.size() && static_cast<std::size_t>(selection.size()) < wanted.size(); ++row) {
        if (wanted.contains(rows[row].position)) {
            const int at = static_cast<int>(row);
            selection.select(model_->index(at, 0), model_->index(at, model_->columnCount() - 1));
            first = first < 0 ? at : first;
        }
    }
    if (first < 0) {
        return;
    }
    QItemSelectionModel* selection_model = table_->selectionModel();
    selection_model->setCurrentIndex(model_->index(first, 0), QItemSelectionModel::NoUpdate);
    selection_model->select(selection, QItemSelectionModel::ClearAndSelect);
    table_->scrollTo(model_->index(first, 0));
}

void ConnectionPanel::_on_heading_clicked(int column) {
    // Ascending, descending, then newest first again.
    if (sort_.empty() || sort_.front().column != column) {
        sort_by_column(column, false);
    } else if (!sort_.front().descending) {
        sort_by_column(column, true);
    } else {
        clear_sort();
    }
}

RecordPtr ConnectionPanel::selected_record() const {
    const int row = first_selected_row(table_);
    // The record as the index holds it now, which a name or an action may
    // have changed since the rows were built.
    return row < 0 ? nullptr : app_.record(model_->key_at(row));
}

std::vector<RecordPtr> ConnectionPanel::selected_records() const {
    std::vector<RecordPtr> records;
    for (int row : selected_rows(table_)) {
        if (RecordPtr record = app_.record(model_->key_at(row))) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

void ConnectionPanel::_show_whether_nothing_matches() {
    if (model_->rowCount() != 0) {
        no_match_label_->hide();
        return;
    }
    if (narrows(model_->shown().filter())) {
        no_match_label_->setText(QStringLiteral("No connection matches"));
        no_match_label_->show();
        return;
    }
    // A first start, before any scan: what to do.
    const bool nothing_seen = app_.ready() && app_.record_count() == 0;
    no_match_label_->setText(QStringLiteral("Press Start to watch this machine's I2P sockets"));
    no_match_label_->setVisible(nothing_seen);
}

void ConnectionPanel::_on_selection_changed(const QItemSelection& selected) {
    if (!selected.isEmpty()) {
        emit selection_made();
    }
    if (const RecordPtr record = selected_record()) {
        set_selected_action(to_qt(app_.action_for_peer(peer_ip_for_record(*record))));
    }
}

bool ConnectionPanel::eventFilter(QObject* watched, QEvent* event) {
    // The filter field is watched from before the table exists.
    if (table_ != nullptr && watched == table_->viewport() && event->type() == QEvent::Resize) {
        no_match_label_->setGeometry(table_->viewport()->rect());
    }
    if (watched == filter_entry_ && event->type() == QEvent::KeyPress) {
        text_changed_since_key_press_ = false;
    } else if (watched == filter_entry_ && event->type() == QEvent::KeyRelease) {
        if (!text_changed_since_key_press_) {
            apply_filter();
        }
        text_changed_since_key_press_ = false;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ondrel
