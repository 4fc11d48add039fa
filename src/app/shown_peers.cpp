#include "app/shown_peers.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/sort_keys.hpp"

namespace ondrel {

namespace {

int compare_texts(std::string_view a, std::string_view b) {
    return a.compare(b);
}
int compare_texts(const PackedText& a, const PackedText& b) {
    return a.compare(b);
}

// What the table's own order compares: blocked first, more hits first, a
// later last sighting first, then document order, which makes it total. The
// last sighting is a view, or packed for a sort of many rows.
template <typename Seen>
struct TableKey {
    bool blocked;
    std::int64_t hit_count;
    Seen last_seen;
    std::size_t position;

    static TableKey of(const IndexedPeer& row) {
        const PeerListing& peer = row.peer->listing;
        if constexpr (std::is_same_v<Seen, PackedText>) {
            return {peer.blocked, peer.hit_count, PackedText::of(peer.last_seen), row.position};
        } else {
            return {peer.blocked, peer.hit_count, peer.last_seen, row.position};
        }
    }
    bool operator<(const TableKey& other) const {
        if (blocked != other.blocked) {
            return blocked;
        }
        if (hit_count != other.hit_count) {
            return hit_count > other.hit_count;
        }
        if (const int order = compare_texts(last_seen, other.last_seen); order != 0) {
            return order > 0;
        }
        return position < other.position;
    }
};

bool in_table_order(const IndexedPeer& a, const IndexedPeer& b) {
    using Key = TableKey<std::string_view>;
    return Key::of(a) < Key::of(b);
}

// The rows in the table's own order. The keys are sorted side by side, so
// that each comparison reads one array, and each row then moves once.
void put_in_table_order(std::vector<IndexedPeer>& rows) {
    using Key = TableKey<PackedText>;
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(rows.size());
    for (const IndexedPeer& row : rows) {
        keys.emplace_back(Key::of(row), keys.size());
    }
    std::sort(keys.begin(), keys.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    for (const auto& key : keys) {
        order.push_back(key.second);
    }
    permute(rows, order);
}

// Takes the changed rows out of `rows` and puts `added`, which is sorted by
// `before`, in their places among the rows that stayed.
template <typename Before>
void merge_changes(std::vector<IndexedPeer>& rows, const std::vector<bool>& changed,
                   const std::vector<IndexedPeer>& added, Before before) {
    std::erase_if(rows, [&changed](const IndexedPeer& row) {
        return row.position < changed.size() && changed[row.position];
    });
    if (added.empty()) {
        return;
    }
    // The places grow with the added rows' order, so each search starts at
    // the last place.
    std::vector<IndexedPeer> merged;
    merged.reserve(rows.size() + added.size());
    auto from = rows.begin();
    for (const IndexedPeer& row : added) {
        const auto at = std::upper_bound(from, rows.end(), row, before);
        std::move(from, at, std::back_inserter(merged));
        merged.push_back(row);
        from = at;
    }
    std::move(from, rows.end(), std::back_inserter(merged));
    rows = std::move(merged);
}

}  // namespace

bool ShownPeers::rebuild(PeerFilter filter, std::optional<PeerSort> sort,
                         std::vector<IndexedPeer> all, const std::atomic<bool>* cancelled) {
    const auto given_up = [cancelled] { return cancelled != nullptr && cancelled->load(); };
    filter_ = std::move(filter);
    if (!filter_.needle.empty()) {
        std::size_t looked_at = 0;
        bool stopped = false;
        std::erase_if(all, [&](const IndexedPeer& row) {
            // Once given up, every row goes without being looked at.
            stopped = stopped || (++looked_at % 4096 == 0 && given_up());
            return stopped || !peer_matches(filter_, row.peer->search_text.view());
        });
    }
    if (given_up()) {
        return false;
    }
    put_in_table_order(all);
    table_rows_ = std::move(all);
    if (given_up()) {
        return false;
    }
    sort_by(sort);
    return !given_up();
}

void ShownPeers::sort_by(std::optional<PeerSort> sort) {
    sort_ = sort;
    if (!sort_) {
        sorted_rows_.clear();
        return;
    }
    // Stable over the table's order, so that rows equal in the column keep it.
    SortKeys keys(table_rows_.size());
    for (const IndexedPeer& row : table_rows_) {
        add_peer_sort_key(keys, *row.peer, sort_->column);
    }
    sorted_rows_ = table_rows_;
    permute(sorted_rows_, keys.stable_order(sort_->descending));
}

bool ShownPeers::_before(const IndexedPeer& a, const IndexedPeer& b) const {
    if (sort_) {
        const int order =
            compare(peer_sort_key(*a.peer, sort_->column), peer_sort_key(*b.peer, sort_->column));
        if (order != 0) {
            return sort_->descending ? order > 0 : order < 0;
        }
    }
    return in_table_order(a, b);
}

void ShownPeers::apply(const std::vector<IndexedPeer>& changes) {
    if (changes.empty()) {
        return;
    }
    std::vector<IndexedPeer> added;
    for (const IndexedPeer& change : changes) {
        if (change.position >= changed_.size()) {
            changed_.resize(change.position + 1, false);
        }
        changed_[change.position] = true;
        if (change.peer && peer_matches(filter_, change.peer->search_text.view())) {
            added.push_back(change);
        }
    }
    std::sort(added.begin(), added.end(), in_table_order);
    merge_changes(table_rows_, changed_, added, in_table_order);
    if (sort_) {
        const auto before = [this](const IndexedPeer& a, const IndexedPeer& b) {
            return _before(a, b);
        };
        std::sort(added.begin(), added.end(), before);
        merge_changes(sorted_rows_, changed_, added, before);
    }
    for (const IndexedPeer& change : changes) {
        changed_[change.position] = false;
    }
}

}  // namespace ondrel
