#pragma once
// What the operations changed since the last commit, and the journal line
// that puts it on disk: the new value of every entry touched (carried over
// from its last whole line when a cycle only saw it again, carried_entries.hpp),
// the small documents whole, the changed activity points and the logged
// records, each with its ordinal (carried over likewise, carried_events.hpp).

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/lock_slice.hpp"

namespace ondrel {

class JSONStore;
struct JournalCarriers;
template <typename Entry>
class EntryCarrier;

// A set of record keys or addresses that can be asked about a string_view
// without building a std::string first.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};
using KeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// One logged record as memory keeps it, with its ordinal: the scan_count of
// the runtime state right after it was logged.
struct LoggedEvent {
    std::int64_t ordinal = 0;
    std::shared_ptr<const boost::json::value> record;
    // The record key of its socket, while it waits for a commit.
    std::string key;
};

// How a commit's line writes each of its logged records, in their order
// (carried_events.hpp): whole with the id of its socket, or carried over from
// the record that socket logged last, at an instant in microseconds.
struct EventPlan {
    struct Entry {
        std::uint64_t id = 0;
        bool carried = false;
        std::int64_t micros = 0;
    };
    std::vector<Entry> entries;
};

// Keys in the order they were first added, each once.
class ChangedKeys {
  public:
    void add(std::string_view key);
    // Takes the key out, so that adding it again puts it last.
    void remove(std::string_view key);
    const std::vector<std::string>& keys() const { return order_; }
    bool empty() const { return order_.empty(); }
    void reserve(std::size_t keys) {
        order_.reserve(keys);
        seen_.reserve(keys);
    }

  private:
    std::vector<std::string> order_;
    KeySet seen_;
};

// What the operations changed since the last commit.
struct StoreChanges {
    ChangedKeys history;
    ChangedKeys peers;
    ChangedKeys names;
    ChangedKeys actions;
    // Entries removed from the connection history and the peers. A key
    // removed and put again since is in both lists, and replays as removed,
    // then put last.
    ChangedKeys removed_history;
    ChangedKeys removed_peers;
    // The ids the removed peers had, for those who list the peers by id;
    // the journal has no use for them.
    std::vector<std::uint64_t> removed_peer_ids;
    bool blocklist = false;
    bool config = false;
    bool state = false;
    std::set<std::int64_t> activity;  // minutes whose point changed
    std::vector<LoggedEvent> events;

    bool empty() const;
    // Adds `later` after what this holds.
    void merge(StoreChanges later);
};

// Where a commit's line lists the removed entries; replay removes them before
// it puts the line's entries.
inline constexpr std::string_view JOURNAL_REMOVED = "removed";

// A commit's line, begun under the store lock: the changes it took, its text
// so far and its place in the journal.
struct PendingLine {
    StoreChanges changes;
    std::string text;
    std::uint64_t place = 0;
    // How its logged records are written, and the journal's count of lines
    // not written when that was planned.
    EventPlan events_plan;
    std::uint64_t failures_seen = 0;
    // Whether it carries over anything from the lines before it.
    bool refers_back = false;
};

// The journal line of the changed entries and documents as `store` holds them
// now, left open for the logged records: the history entries and peers that
// `carriers` can carry over carried, the others whole with their key's id.
// Sets `refers_back` when the line carries anything over. Caller holds the
// store lock.
std::string open_journal_line(const JSONStore& store, const StoreChanges& changes,
                              JournalCarriers& carriers, bool& refers_back);

// open_journal_line in pieces, for a line of many entries: the entries of the
// connection history and the peers a slice at a time, each in the value it has
// when it is written, the rest at the end. The caller holds the store lock
// while it writes, and keeps every other write out until the line is open,
// so that no entry written changes before the line has its place.
class JournalLineOpener {
  public:
    JournalLineOpener(const StoreChanges& changes, JournalCarriers& carriers, bool& refers_back)
        : changes_(changes), carriers_(carriers), refers_back_(refers_back) {}

    // Writes on into `line` until `slice`, when given, is over. Gives true
    // once the line is open: everything but its logged records. Each call may
    // write into a piece of its own; the pieces in order are the line.
    bool write(const JSONStore& store, std::string& line, const LockSlice* slice);

  private:
    enum class Part { start, history, history_carried, peers, peers_carried, rest, done };
    // An entry carried over, as its line lists it.
    struct CarriedStep {
        std::uint64_t id = 0;
        std::int64_t more_sightings = 0;
        std::int64_t last_seen_micros = 0;
    };

    // Appends `"name":`, after a comma unless it is the line's first member.
    void _open_member(std::string& line, std::string_view name);
    void _write_removed(std::string& line);
    // Writes the entries that cannot be carried whole with their key's id,
    // and keeps the others for _write_carried. Gives true once every key is
    // written.
    template <typename Table, typename Entry>
    bool _write_table(std::string& line, std::string_view keyed, const ChangedKeys& keys,
                      const ChangedKeys& removed, const Table& table, EntryCarrier<Entry>& carrier,
                      const LockSlice* slice);
    // Gives true once every entry kept is written.
    bool _write_carried(std::string& line, std::string_view name, const LockSlice* slice);
    bool _slice_over(const LockSlice* slice, bool more);
    void _write_rest(const JSONStore& store, std::string& line);

    const StoreChanges& changes_;
    JournalCarriers& carriers_;
    bool& refers_back_;
    Part part_ = Part::start;
    std::size_t next_ = 0;  // the next key or carried entry being written
    bool first_ = true;     // nothing of that member written yet
    std::vector<CarriedStep> carried_;
    std::int64_t last_micros_ = 0;  // of the carried entry written last
    std::size_t steps_ = 0;
    std::size_t members_ = 0;  // of the line, written so far
};
// Ends a journal line with the logged records, as planned. They never change
// once logged, so this needs no lock.
void close_journal_line(std::string& line, const std::vector<LoggedEvent>& events,
                        const EventPlan& plan);

}  // namespace ondrel
