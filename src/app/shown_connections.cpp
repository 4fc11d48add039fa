#include "app/shown_connections.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/sort_keys.hpp"

namespace ondrel {

namespace {

constexpr std::size_t NO_ROW = std::numeric_limits<std::size_t>::max();

// Newest first; records observed at the same moment in index order.
bool goes_before(const ShownConnections::Row& a, const ShownConnections::Row& b) {
    const int order = a.record->observed_at.compare(b.record->observed_at);
    return order > 0 || (order == 0 && a.position < b.position);
}

// The rows' times as sort keys that order as their texts. Times held as
// instants order as their texts by their numbers; with any other text among
// them, every time is keyed by its text.
void add_observed_keys(SortKeys& keys, const std::vector<ShownConnections::Row>& rows,
                       std::string& texts) {
    const bool all_instants = std::all_of(rows.begin(), rows.end(), [](const auto& row) {
        return row.record->observed_at.is_instant();
    });
    if (all_instants) {
        for (const ShownConnections::Row& row : rows) {
            keys.add_number(row.record->observed_at.micros_since_epoch());
        }
        return;
    }
    // Written one after the other first: a key keeps a view of its text.
    std::vector<std::size_t> ends;
    ends.reserve(rows.size());
    for (const ShownConnections::Row& row : rows) {
        row.record->observed_at.append_to(texts);
        ends.push_back(texts.size());
    }
    std::size_t start = 0;
    for (std::size_t end : ends) {
        keys.add_text(std::string_view(texts).substr(start, end - start));
        start = end;
    }
}

}  // namespace

bool ShownConnections::rebuild(ConnectionFilter filter, const std::vector<IndexedRecord>& all,
                               const std::atomic<bool>* cancelled) {
    filter_ = std::move(filter);
    rows_.clear();
    statistics_ = RunningStatistics();
    std::string scratch;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const IndexedRecord& entry = all[i];
        if (cancelled != nullptr && i % 4096 == 0 && cancelled->load()) {
            return false;
        }
        if (record_matches(filter_, *entry.record, scratch)) {
            rows_.push_back({entry.record, entry.position});
            statistics_.add(*entry.record);
        }
    }
    SortKeys keys(rows_.size());
    std::string observed_texts;
    add_observed_keys(keys, rows_, observed_texts);
    if (cancelled != nullptr && cancelled->load()) {
        return false;
    }
    permute(rows_, keys.stable_order(true));
    newest_first_ = true;
    return true;
}

void ShownConnections::reorder(const std::vector<std::size_t>& order) {
    permute(rows_, order);
    newest_first_ = false;
}

ShownConnections::Merge ShownConnections::plan(const std::vector<IndexedRecord>& changes) const {
    Merge merge;
    // Where each changed position is shown now, if it is.
    std::size_t end = 0;
    for (const IndexedRecord& change : changes) {
        end = std::max(end, change.position + 1);
    }
    std::vector<std::size_t>& row_of = row_of_;
    row_of.assign(end, NO_ROW);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (rows_[row].position < end) {
            row_of[rows_[row].position] = row;
        }
    }

    // A changed record that still passes keeps its row, which moves to the
    // record's new place; one that no longer passes is dropped; one not shown
    // before that passes now is added.
    enum class Fate : unsigned char { stays, moves, dropped };
    std::vector<Fate> fate(rows_.size(), Fate::stays);
    struct Mover {
        std::size_t row;  // counted after the added rows are appended
        Row shown;
    };
    std::vector<Mover> movers;
    std::string scratch;
    // A position changed twice counts with its latest record only.
    std::vector<bool> seen(end, false);
    for (auto latest = changes.rbegin(); latest != changes.rend(); ++latest) {
        const IndexedRecord& change = *latest;
        if (seen[change.position]) {
            continue;
        }
        seen[change.position] = true;
        const std::size_t row = row_of[change.position];
        const bool passes = record_matches(filter_, *change.record, scratch);
        if (row != NO_ROW) {
            fate[row] = passes ? Fate::moves : Fate::dropped;
            if (passes) {
                movers.push_back({row, {change.record, change.position}});
            }
        } else if (passes) {
            merge.added.push_back({change.record, change.position});
            movers.push_back({rows_.size() + merge.added.size() - 1, merge.added.back()});
        }
    }
    std::sort(movers.begin(), movers.end(),
              [](const Mover& a, const Mover& b) { return goes_before(a.shown, b.shown); });

    // The rows that stay, in newest-first order: as they stand, unless a
    // column sort has put them in another.
    std::vector<std::size_t>& staying = staying_;
    staying.clear();
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (fate[row] == Fate::stays) {
            staying.push_back(row);
        }
    }
    if (!newest_first_) {
        std::stable_sort(staying.begin(), staying.end(), [this](std::size_t a, std::size_t b) {
            return goes_before(rows_[a], rows_[b]);
        });
    }

    merge.order.reserve(rows_.size() + merge.added.size());
    std::size_t next_mover = 0;
    for (std::size_t row : staying) {
        while (next_mover < movers.size() && goes_before(movers[next_mover].shown, rows_[row])) {
            merge.order.push_back(movers[next_mover++].row);
        }
        merge.order.push_back(row);
    }
    for (; next_mover < movers.size(); ++next_mover) {
        merge.order.push_back(movers[next_mover].row);
    }
    merge.kept = merge.order.size();
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (fate[row] == Fate::dropped) {
            merge.order.push_back(row);
        }
    }
    // The records the moving rows take when they are arranged.
    for (const Mover& mover : movers) {
        if (mover.row < rows_.size()) {
            merge.replaced.push_back({mover.row, mover.shown.record});
        }
    }
    return merge;
}

void ShownConnections::append(Merge& merge) {
    if (rows_.size() + merge.added.size() > rows_.capacity()) {
        // Room for many cycles of new rows at once.
        rows_.reserve(rows_.size() + merge.added.size() + rows_.size() / 8);
    }
    for (Row& row : merge.added) {
        statistics_.add(*row.record);
        rows_.push_back(std::move(row));
    }
    merge.added.clear();
}

void ShownConnections::arrange(const Merge& merge) {
    for (const auto& [row, record] : merge.replaced) {
        statistics_.remove(*rows_[row].record);
        statistics_.add(*record);
        rows_[row].record = record;
    }
    // Into the other buffer, which keeps its capacity from cycle to cycle:
    // 10^6 rows are not allocated and paged in again for every cycle.
    spare_.clear();
    spare_.reserve(rows_.capacity());
    for (std::size_t row : merge.order) {
        spare_.push_back(std::move(rows_[row]));
    }
    rows_.swap(spare_);
    newest_first_ = true;
}

void ShownConnections::drop(const Merge& merge) {
    for (std::size_t row = merge.kept; row < rows_.size(); ++row) {
        statistics_.remove(*rows_[row].record);
    }
    rows_.resize(merge.kept);
}

}  // namespace ondrel
