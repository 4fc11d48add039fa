#include "app/shown_connections.hpp"

#include <boost/unordered/unordered_flat_map.hpp>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/sort_keys.hpp"

namespace ondrel {

static_assert(std::is_trivially_copyable_v<ShownConnections::Row>, "rows move as plain bytes");

namespace {

bool passes(const ConnectionFilter& filter, const IndexedRecord& entry, std::string& scratch) {
    return (entry.live || !filter.live_only) && record_matches(filter, *entry.record, scratch);
}

// The two times compared to the second. The records of one scan are observed
// microseconds apart, in the order the socket table lists them, which
// changes from scan to scan: to the second, they are seen together and keep
// their places.
int compare_seconds(const TimeText& a, const TimeText& b) {
    constexpr std::int64_t MICROS = 1'000'000;
    if (a.is_instant() && b.is_instant()) {
        const std::int64_t a_second = a.micros_since_epoch() / MICROS;
        const std::int64_t b_second = b.micros_since_epoch() / MICROS;
        return a_second < b_second ? -1 : (a_second > b_second ? 1 : 0);
    }
    // "YYYY-MM-DDTHH:MM:SS", the text up to the fraction and the offset.
    constexpr std::size_t TO_THE_SECOND = 19;
    TimeText::Buffer a_buffer;
    TimeText::Buffer b_buffer;
    return a.view(a_buffer)
        .substr(0, TO_THE_SECOND)
        .compare(b.view(b_buffer).substr(0, TO_THE_SECOND));
}

// Newest first, to the second; records observed in the same second in index
// order, where a record keeps the place of its key from scan to scan.
bool goes_before(const ShownConnections::Row& a, const ShownConnections::Row& b) {
    const int order = compare_seconds(a.record->observed_at, b.record->observed_at);
    return order > 0 || (order == 0 && a.position < b.position);
}

// Above this many records a rebuild filters and sorts the two halves of the
// index side by side, on two cores, and merges them on their times.
constexpr std::size_t REBUILD_IN_HALVES_ABOVE = 50'000;

// The rows of one stretch of the index that pass the filter, newest first,
// with their observation times beside them for the merge, and their
// statistics. Their records are held in the places of their positions.
struct Part {
    std::vector<ShownConnections::Row> rows;
    std::vector<TimeText> times;
    RunningStatistics statistics;
    bool complete = false;
};

// As goes_before.
bool newer_first(const TimeText& a_time, std::size_t a_position, const TimeText& b_time,
                 std::size_t b_position) {
    const int order = compare_seconds(a_time, b_time);
    return order > 0 || (order == 0 && a_position < b_position);
}

void filter_part(const ConnectionFilter& filter, std::span<const IndexedRecord> stretch,
                 const std::atomic<bool>* cancelled, std::vector<RecordPtr>& held,
                 std::vector<std::uint8_t>& held_live, Part& part) {
    std::vector<ShownConnections::Row> passing;
    std::vector<std::pair<TimeText, std::size_t>> keys;
    std::string scratch;
    for (std::size_t i = 0; i < stretch.size(); ++i) {
        const IndexedRecord& entry = stretch[i];
        if (cancelled != nullptr && i % 4096 == 0 && cancelled->load()) {
            return;
        }
        if (passes(filter, entry, scratch)) {
            keys.emplace_back(entry.record->observed_at, passing.size());
            passing.push_back({entry.record.get(), entry.position});
            held[entry.position] = entry.record;
            held_live[entry.position] = entry.live ? 1 : 0;
            part.statistics.add(*entry.record);
        }
    }
    // The stretch is in index order, so the place in it breaks ties as the
    // position does.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return newer_first(a.first, a.second, b.first, b.second);
    });
    if (cancelled != nullptr && cancelled->load()) {
        return;
    }
    part.rows.reserve(passing.size());
    part.times.reserve(passing.size());
    for (const auto& [time, row] : keys) {
        part.rows.push_back(std::move(passing[row]));
        part.times.push_back(time);
    }
    part.complete = true;
}

}  // namespace

bool ShownConnections::rebuild(ConnectionFilter filter, const std::vector<IndexedRecord>& all,
                               const std::atomic<bool>* cancelled) {
    filter_ = std::move(filter);
    const std::span<const IndexedRecord> records(all);
    // The shown records are held by position; each half writes the places
    // of its own positions.
    std::size_t end = 0;
    for (const IndexedRecord& entry : all) {
        end = std::max(end, entry.position + 1);
    }
    records_.assign(end, nullptr);
    is_live_.assign(end, 0);
    const std::size_t half = all.size() > REBUILD_IN_HALVES_ABOVE ? all.size() / 2 : all.size();
    Part older;
    Part newer;
    {
        std::jthread second;
        if (half < all.size()) {
            second = std::jthread([&] {
                filter_part(filter_, records.subspan(half), cancelled, records_, is_live_, newer);
            });
        } else {
            newer.complete = true;
        }
        filter_part(filter_, records.first(half), cancelled, records_, is_live_, older);
    }
    if (!older.complete || !newer.complete) {
        return false;
    }

    rows_.clear();
    rows_.reserve(older.rows.size() + newer.rows.size());
    std::size_t a = 0;
    std::size_t b = 0;
    while (a < older.rows.size() && b < newer.rows.size()) {
        if (newer_first(newer.times[b], newer.rows[b].position, older.times[a],
                        older.rows[a].position)) {
            rows_.push_back(std::move(newer.rows[b++]));
        } else {
            rows_.push_back(std::move(older.rows[a++]));
        }
    }
    std::move(older.rows.begin() + static_cast<std::ptrdiff_t>(a), older.rows.end(),
              std::back_inserter(rows_));
    std::move(newer.rows.begin() + static_cast<std::ptrdiff_t>(b), newer.rows.end(),
              std::back_inserter(rows_));
    statistics_ = std::move(older.statistics);
    statistics_.merge(newer.statistics);
    return _apply_sort(cancelled);
}

bool ShownConnections::_apply_sort(const std::atomic<bool>* cancelled) {
    // A stable sort by each level in turn, the least significant first,
    // leaves the rows in the order of all the levels, newest first within.
    for (auto level = sort_.rbegin(); level != sort_.rend(); ++level) {
        if (cancelled != nullptr && cancelled->load()) {
            return false;
        }
        permute(rows_, order_by(*level));
    }
    return true;
}

std::vector<std::size_t> ShownConnections::order_by(const SortLevel& level) const {
    SortKeys keys(rows_.size());
    for (const Row& row : rows_) {
        level.add_key(keys, *row.record);
    }
    return keys.stable_order(level.descending);
}

std::vector<std::size_t> ShownConnections::newest_first_order() const {
    std::vector<std::size_t> order(rows_.size());
    for (std::size_t row = 0; row < order.size(); ++row) {
        order[row] = row;
    }
    std::sort(order.begin(), order.end(),
              [this](std::size_t a, std::size_t b) { return goes_before(rows_[a], rows_[b]); });
    return order;
}

void ShownConnections::reorder(const std::vector<std::size_t>& order, RowSort sort) {
    permute(rows_, order);
    sort_ = std::move(sort);
}

bool ShownConnections::_before(const Row& a, const Row& b) const {
    for (const SortLevel& level : sort_) {
        const int order = compare(level.key(*a.record), level.key(*b.record));
        if (order != 0) {
            return level.descending ? order > 0 : order < 0;
        }
    }
    return goes_before(a, b);
}

std::size_t ShownConnections::Merge::place_of(std::size_t row) const {
    std::size_t place = 0;
    for (const Run& run : order) {
        if (row >= run.from && row < run.from + run.count) {
            return place + (row - run.from);
        }
        place += run.count;
    }
    return place;
}

ShownConnections::Merge ShownConnections::plan(const std::vector<IndexedRecord>& changes) const {
    Merge merge;
    // The latest record of each changed position: a position changed twice
    // counts with its latest record only.
    std::size_t end = 0;
    for (const IndexedRecord& change : changes) {
        end = std::max(end, change.position + 1);
    }
    std::vector<bool> changed(end, false);
    std::vector<const IndexedRecord*> latest;
    for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
        if (!changed[change->position]) {
            changed[change->position] = true;
            latest.push_back(&*change);
        }
    }
    // The rows that show a changed position now, each found by halving with
    // the record it shows: the rows are always in their order.
    const auto before = [this](const Row& a, const Row& b) { return _before(a, b); };
    boost::unordered_flat_map<std::size_t, std::size_t> row_of;
    for (const IndexedRecord* change : latest) {
        if (change->position >= records_.size() || !records_[change->position]) {
            continue;
        }
        const Row shown{records_[change->position].get(), change->position};
        const auto found = std::lower_bound(rows_.begin(), rows_.end(), shown, before);
        row_of.emplace(change->position, static_cast<std::size_t>(found - rows_.begin()));
    }

    // A changed record that still passes keeps its row, which moves to the
    // record's new place; one that no longer passes is dropped; one not shown
    // before that passes now is added.
    struct Mover {
        std::size_t row;  // counted after the added rows are appended
        Row shown;
    };
    std::vector<Mover> movers;
    std::vector<std::size_t> dropped;
    // The rows that leave their place, in row order.
    std::vector<std::size_t> holes;
    std::string scratch;
    for (const IndexedRecord* change : latest) {
        const bool still_passes = passes(filter_, *change, scratch);
        if (const auto shown = row_of.find(change->position); shown != row_of.end()) {
            holes.push_back(shown->second);
            if (still_passes) {
                movers.push_back({shown->second, {change->record.get(), change->position}});
                merge.replaced.push_back({shown->second, *change});
            } else {
                dropped.push_back(shown->second);
            }
        } else if (still_passes) {
            merge.added.push_back(*change);
            movers.push_back(
                {rows_.size() + merge.added.size() - 1, {change->record.get(), change->position}});
        }
    }
    std::sort(movers.begin(), movers.end(),
              [&before](const Mover& a, const Mover& b) { return before(a.shown, b.shown); });
    std::sort(dropped.begin(), dropped.end());
    std::sort(holes.begin(), holes.end());

    // Rows that follow each other go in one run.
    std::vector<Run>& order = merge.order;
    const auto place = [&order](std::size_t from, std::size_t count) {
        if (count == 0) {
            return;
        }
        if (!order.empty() && order.back().from + order.back().count == from) {
            order.back().count += count;
        } else {
            order.push_back({from, count});
        }
    };
    // The rows that stay keep their order; each mover goes in before the
    // first row that it goes before. That row is looked for in steps
    // that double from where the last mover went in, then by halving:
    // newest first, movers mostly go in at the top, near each other, and
    // each look at a row is a look at a record elsewhere in memory; under a
    // column sort they spread, and each costs a few halvings.
    std::size_t next_hole = 0;
    const auto place_staying = [&](std::size_t from, std::size_t to) {
        for (; next_hole < holes.size() && holes[next_hole] < to; ++next_hole) {
            place(from, holes[next_hole] - from);
            from = holes[next_hole] + 1;
        }
        place(from, to - from);
    };
    std::size_t next_row = 0;
    for (const Mover& mover : movers) {
        const auto before_mover = [&mover, &before](const Row& row) {
            return before(row, mover.shown);
        };
        // Every row in [next_row, low) goes before the mover; the row at
        // `high`, if there is one, does not.
        std::size_t low = next_row;
        std::size_t high = next_row;
        for (std::size_t step = 1; high < rows_.size() && before_mover(rows_[high]); step *= 2) {
            low = high + 1;
            high = next_row + step;
        }
        high = std::min(high, rows_.size());
        const auto first_after =
            std::partition_point(rows_.begin() + static_cast<std::ptrdiff_t>(low),
                                 rows_.begin() + static_cast<std::ptrdiff_t>(high), before_mover);
        const auto row = static_cast<std::size_t>(first_after - rows_.begin());
        place_staying(next_row, row);
        place(mover.row, 1);
        next_row = row;
    }
    place_staying(next_row, rows_.size());
    merge.kept = rows_.size() + merge.added.size() - dropped.size();
    for (std::size_t row : dropped) {
        place(row, 1);
    }
    return merge;
}

void ShownConnections::_hold(const IndexedRecord& entry) {
    if (entry.position >= records_.size()) {
        records_.resize(entry.position + 1);
        is_live_.resize(entry.position + 1, 0);
    }
    records_[entry.position] = entry.record;
    is_live_[entry.position] = entry.live ? 1 : 0;
}

void ShownConnections::append(Merge& merge) {
    if (rows_.size() + merge.added.size() > rows_.capacity()) {
        // Room for many cycles of new rows at once.
        rows_.reserve(rows_.size() + merge.added.size() + rows_.size() / 8);
    }
    for (const IndexedRecord& entry : merge.added) {
        statistics_.add(*entry.record);
        rows_.push_back({entry.record.get(), entry.position});
        _hold(entry);
    }
    merge.added.clear();
}

void ShownConnections::arrange(const Merge& merge) {
    for (const auto& [row, entry] : merge.replaced) {
        statistics_.remove(*rows_[row].record);
        statistics_.add(*entry.record);
        rows_[row].record = entry.record.get();
        _hold(entry);
    }
    // Into the other buffer, which keeps its capacity from cycle to cycle:
    // 10^6 rows are not allocated and paged in again for every cycle.
    spare_.clear();
    spare_.reserve(rows_.capacity());
    for (const Run& run : merge.order) {
        const auto from = rows_.begin() + static_cast<std::ptrdiff_t>(run.from);
        spare_.insert(spare_.end(), from, from + static_cast<std::ptrdiff_t>(run.count));
    }
    rows_.swap(spare_);
}

void ShownConnections::drop(const Merge& merge) {
    for (std::size_t row = merge.kept; row < rows_.size(); ++row) {
        statistics_.remove(*rows_[row].record);
        records_[rows_[row].position].reset();
    }
    rows_.resize(merge.kept);
}

}  // namespace ondrel
