#pragma once
// The rows the connection table shows and their six statistics, followed one
// change at a time: a cycle that changes 2,000 records of 10^6 costs the
// table in proportion to the 2,000.
//
// The rows are those records of the index that pass the filter, in the
// order of the user's column sort when there is one, and otherwise (and
// among rows the sort finds equal) newest `observed_at` first to the second,
// records observed in the same second in index order, where each key keeps
// its place, so rows of equal keys stay in place from scan to scan: exactly what a rebuild from the
// whole index gives. The sort stays through the changes: a changed row is
// placed by halving, never by sorting all the rows again.
//
// Applying changes happens in three steps, so that a table model can tell
// its view of each one (rows added at the end, all rows moved, rows cut off
// the end) and the view keeps its selection with the record it was on:
//   ShownConnections::Merge merge = shown.plan(changes);
//   shown.append(merge);    // the new rows, at the end
//   shown.arrange(merge);   // every row to its place, dropped rows last
//   shown.drop(merge);      // the dropped rows cut off

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/connection_filter.hpp"
#include "app/records_index.hpp"
#include "app/statistics.hpp"
#include "core/sort_keys.hpp"

namespace ondrel {

// One column of a sort: how a record's key in it is taken, for many rows at
// once and for one, and the direction.
struct SortLevel {
    int column = 0;  // sorting by the same column again replaces its level
    bool descending = false;
    std::function<void(SortKeys&, const ConnectionRecord&)> add_key;
    std::function<CellKey(const ConnectionRecord&)> key;
};
// The columns sorted by, the last one clicked first: rows equal in it keep
// the order of the one clicked before. Empty for newest first.
using RowSort = std::vector<SortLevel>;

class ShownConnections {
  public:
    explicit ShownConnections(RowSort sort = {}) : sort_(std::move(sort)) {}

    // A row is two words that copy as plain bytes, so that moving 10^6 rows
    // to their next places is one copy of memory; the records themselves
    // are held by position (see record_at).
    struct Row {
        const ConnectionRecord* record = nullptr;
        std::size_t position = 0;  // in the records index
    };

    // Every row anew from the whole index. With `cancelled`, gives up (false)
    // soon after it is raised, as a search that a newer key made useless.
    bool rebuild(ConnectionFilter filter, const std::vector<IndexedRecord>& all,
                 const std::atomic<bool>* cancelled = nullptr);

    const ConnectionFilter& filter() const { return filter_; }
    const std::vector<Row>& rows() const { return rows_; }
    // The record shown in `row`, shared: it stays as it is while the index
    // files another record in its place.
    const RecordPtr& record_at(std::size_t row) const { return records_[rows_[row].position]; }
    // Whether the last scan listed the record shown in `row`.
    bool is_live(std::size_t row) const { return is_live_[rows_[row].position] != 0; }
    const Statistics& statistics() const { return statistics_.figures(); }
    const RowSort& sort() const { return sort_; }

    // The order the rows take when sorted by `level` before the present
    // sort, or newest first: entry i is the row that goes to place i.
    std::vector<std::size_t> order_by(const SortLevel& level) const;
    std::vector<std::size_t> newest_first_order() const;
    // Puts the rows in that order, which is `sort`'s: row i takes the row
    // that was at order[i].
    void reorder(const std::vector<std::size_t>& order, RowSort sort);

    // A stretch of rows that keep their order: rows [from, from + count).
    struct Run {
        std::size_t from = 0;
        std::size_t count = 0;
    };
    struct Merge {
        std::vector<IndexedRecord> added;
        // The rows (counted after the added ones are appended) in their next
        // order, as runs; the dropped rows come last. A cycle that changes a
        // few rows of many leaves most of them in a few long runs.
        std::vector<Run> order;
        std::size_t kept = 0;  // rows left once the dropped ones are cut off
        // Rows whose record changed and still passes: (row, the record now).
        std::vector<std::pair<std::size_t, IndexedRecord>> replaced;

        // The place that `row` goes to; costs a step per run.
        std::size_t place_of(std::size_t row) const;
    };
    // What the changed records do to the rows; changes nothing yet.
    Merge plan(const std::vector<IndexedRecord>& changes) const;
    void append(Merge& merge);
    void arrange(const Merge& merge);
    void drop(const Merge& merge);

  private:
    void _hold(const IndexedRecord& entry);
    // Whether row `a` goes before row `b`.
    bool _before(const Row& a, const Row& b) const;
    // The rows, newest first, put in the sort's order, least significant
    // level first; false when `cancelled` was raised meanwhile.
    bool _apply_sort(const std::atomic<bool>* cancelled);

    ConnectionFilter filter_;
    std::vector<Row> rows_;
    // The records of the rows, by their position in the index; empty for
    // positions not shown. Beside them, whether the last scan listed them:
    // bytes, not bits, as the two halves of a rebuild write them side by side.
    std::vector<RecordPtr> records_;
    std::vector<std::uint8_t> is_live_;
    RunningStatistics statistics_;
    RowSort sort_;
    // The rows in their next order, a buffer that a merge reuses, so that a
    // cycle allocates nothing of the table's size.
    std::vector<Row> spare_;
};

}  // namespace ondrel
