// Bounding the history: finding the connection history entries and peers not
// seen since a cutoff, and removing them as any change is made, through the
// next commit's journal line.

#include <algorithm>
#include <optional>

#include "core/lenient_json.hpp"
#include "store/json_store.hpp"

namespace ondrel {

namespace {

// An entry without a readable time does not count as expired, and one last seen exactly at the
// cutoff is kept.
bool seen_before(std::optional<TimeText::Instant> last_seen, TimeText::Instant cutoff) {
    return last_seen && *last_seen < cutoff;
}

}  // namespace

// Any action recorded for the address under "peer_actions" counts, not only a blocking one. The
// peer's own entry is consulted last and only for notes, so an address without an entry can still
// be kept by the first two tests.
bool JSONStore::_keeps_forever(std::string_view ip) const {
    if (is_blocked(ip) || member_of(member_of(&policies, "peer_actions"), ip) != nullptr) {
        return true;
    }
    const PeerEntry* peer = peers_.find(ip);
    return peer != nullptr && peer->has_notes(ip);
}

// Only collects keys and removes nothing. False means the slice ran out: call again with the same
// cursor and lists, which go on from there. Without a slice one call covers both tables.
bool JSONStore::find_expired(TimeText::Instant cutoff, ExpiryCursor& cursor,
                             ExpiredEntries& expired, const LockSlice* slice) const {
    std::size_t steps = 0;
    bool over = false;
    cursor.history = history_.visit_from(
        cursor.history, [&](HistoryTable::Id, std::string_view key, const HistoryEntry& entry) {
            if (!entry.may_be_active() && seen_before(entry.last_seen_instant(), cutoff) &&
                !_keeps_forever(peer_ip_for_key(key))) {
                expired.history.emplace_back(key);
            }
            // Asked after the entry is handled, so an entry that ends the slice is not missed. The
            // step count runs on into the peers.
            over = slice != nullptr && slice->over(++steps);
            return !over;
        });
    if (over) {
        return false;
    }
    cursor.peers = peers_.visit_from(
        cursor.peers, [&](PeerTable::Id, std::string_view ip, const PeerEntry& entry) {
            if (seen_before(entry.last_seen_instant(), cutoff) && !_keeps_forever(ip)) {
                expired.peers.emplace_back(ip);
            }
            over = slice != nullptr && slice->over(++steps);
            return !over;
        });
    return !over;
}

// Takes keys off the back of both lists, removed or not, so what is left in `expired` is the work
// for the next call; the caller is done when both are empty.
JSONStore::Removed JSONStore::remove_expired(TimeText::Instant cutoff, ExpiredEntries& expired,
                                             const LockSlice* slice) {
    Removed removed;
    std::size_t steps = 0;
    // Either may have been seen, or its peer given an action, since it was found.
    while (!expired.history.empty() && !(slice != nullptr && slice->over(steps))) {
        // A reference into the list, so the pop must wait until the key has been used for the last
        // time.
        const std::string& key = expired.history.back();
        if (const HistoryEntry* entry = history_.find(key);
            entry != nullptr && !entry->may_be_active() &&
            seen_before(entry->last_seen_instant(), cutoff) &&
            !_keeps_forever(peer_ip_for_key(key))) {
            _remove_history_entry(key);
            ++removed.history;
        }
        expired.history.pop_back();
        ++steps;
    }
    while (!expired.peers.empty() && !(slice != nullptr && slice->over(steps))) {
        const std::string& ip = expired.peers.back();
        if (const PeerEntry* entry = peers_.find(ip);
            entry != nullptr && seen_before(entry->last_seen_instant(), cutoff) &&
            !_keeps_forever(ip)) {
            _remove_peer(ip);
            ++removed.peers;
        }
        expired.peers.pop_back();
        ++steps;
    }
    return removed;
}

void JSONStore::_remove_history_entry(std::string_view key) {
    // Fetched before the entry goes, because peer_history_ lists ids and not keys.
    const std::optional<HistoryTable::Id> id = history_.id_of(key);
    if (!id) {
        return;
    }
    // The ids of a peer are in ascending order, which the binary search relies on. A list that
    // becomes empty is dropped with its key.
    if (auto found = peer_history_.find(peer_ip_for_key(key)); found != peer_history_.end()) {
        std::vector<HistoryTable::Id>& ids = found->second;
        if (auto at = std::lower_bound(ids.begin(), ids.end(), *id);
            at != ids.end() && *at == *id) {
            ids.erase(at);
        }
        if (ids.empty()) {
            peer_history_.erase(found);
        }
    }
    if (auto active = active_history_.find(key); active != active_history_.end()) {
        active_history_.erase(active);
    }
    history_.remove(key);
    // Replay applies a line's removals before its puts, so a put of this key left in the same line
    // would bring the entry back at the next start.
    changes_.history.remove(key);
    changes_.removed_history.add(key);
}

void JSONStore::_remove_peer(std::string_view ip) {
    const std::optional<PeerTable::Id> id = peers_.id_of(ip);
    if (!id) {
        return;
    }
    // Needs the id, so the membership index and the written-form mark are dropped along with the
    // entry they describe.
    peer_entries_.forget(*id);
    peers_.remove(ip);
    changes_.peers.remove(ip);
    changes_.removed_peers.add(ip);
    // The id is recorded beside the address, since it can no longer be looked up once the entry is
    // gone.
    changes_.removed_peer_ids.push_back(*id);
}

}  // namespace ondrel
