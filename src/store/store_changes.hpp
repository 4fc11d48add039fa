#pragma once
// What the operations changed since the last commit, and the journal line
// that puts it on disk: the whole new value of every entry touched, the small
// documents whole, the changed activity points and the logged records, each
// with its ordinal.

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
};

// The journal line of the changed entries and documents as `store` holds them
// now, left open for the logged records. Caller holds the store lock.
std::string open_journal_line(const JSONStore& store, const StoreChanges& changes);

// open_journal_line in pieces, for a line of many entries: the entries of the
// connection history and the peers a slice at a time, each in the value it has
// when it is written, the rest at the end. The caller holds the store lock
// while it writes, and keeps every other write out until the line is open,
// so that no entry written changes before the line has its place.
class JournalLineOpener {
  public:
    explicit JournalLineOpener(const StoreChanges& changes) : changes_(changes) {}

    // Writes on into `line` until `slice`, when given, is over. Gives true
    // once the line is open: everything but its logged records. Each call may
    // write into a piece of its own; the pieces in order are the line.
    bool write(const JSONStore& store, std::string& line, const LockSlice* slice);

  private:
    enum class Part { start, history, peers, rest, done };

    // Appends `"name":`, after a comma unless it is the line's first member.
    void _open_member(std::string& line, std::string_view name);
    void _write_removed(std::string& line);
    // Gives true once every key is written.
    template <typename Table>
    bool _write_table(std::string& line, std::string_view name, const ChangedKeys& keys,
                      const Table& table, const LockSlice* slice);
    void _write_rest(const JSONStore& store, std::string& line);

    const StoreChanges& changes_;
    Part part_ = Part::start;
    std::size_t next_ = 0;  // the next key of the table being written
    bool first_ = true;     // no entry of that table written yet
    std::size_t steps_ = 0;
    std::size_t members_ = 0;  // of the line, written so far
};
// Ends a journal line with the logged records, each with its ordinal. They
// never change once logged, so this needs no lock.
void close_journal_line(std::string& line, const std::vector<LoggedEvent>& events);

}  // namespace ondrel
