// Start-up's replay of the journal over the loaded documents: each line
// applied in order, the logged records placed after the tail of events.json
// by their ordinals, and a damaged file, the journal's included, set aside.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "core/lenient_json.hpp"
#include "store/documents.hpp"
#include "store/json_store.hpp"

namespace ondrel {

namespace fs = std::filesystem;
namespace json = boost::json;

namespace {

std::string utc_stamp_for_file_name() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// A table's entries written whole with their key's id, then those carried
// over from them (carried_entries.hpp); `make(key, value)` makes an entry.
template <typename Table, typename Entry, typename Make>
void apply_carried(json::object& line, std::string_view keyed_name, std::string_view carried_name,
                   Table& table,
                   boost::unordered_flat_map<std::uint64_t, std::pair<std::string, Entry>>& ids,
                   const Make& make) {
    if (json::value* keyed = line.if_contains(keyed_name); keyed && keyed->is_array()) {
        for (json::value& written : keyed->get_array()) {
            json::array* triple = written.if_array();
            const std::optional<std::int64_t> id = triple != nullptr && triple->size() == 3
                                                       ? read_integer(&(*triple)[0])
                                                       : std::nullopt;
            const json::string* key = id ? (*triple)[1].if_string() : nullptr;
            if (key == nullptr || *id < 0) {
                continue;
            }
            Entry entry = make(*key, std::move((*triple)[2]));
            ids.insert_or_assign(static_cast<std::uint64_t>(*id),
                                 std::pair{std::string(*key), entry});
            table.put(*key, std::move(entry));
        }
    }
    const json::value* carried = line.if_contains(carried_name);
    if (carried == nullptr || !carried->is_array()) {
        return;
    }
    const json::array& numbers = carried->get_array();
    std::int64_t micros = 0;
    for (std::size_t i = 0; i + 2 < numbers.size(); i += 3) {
        const std::optional<std::int64_t> id = read_integer(&numbers[i]);
        const std::optional<std::int64_t> more = read_integer(&numbers[i + 1]);
        const std::optional<std::int64_t> step = read_integer(&numbers[i + 2]);
        if (!id || !more || !step) {
            return;  // the instants after it would be counted from the wrong place
        }
        micros = step_on(micros, *step);
        const auto from = ids.find(static_cast<std::uint64_t>(*id));
        if (from != ids.end() && *more >= 0 && written_instant(micros)) {
            table.put(from->second.first, Entry::carry(from->second.second, {*more, micros}));
        }
    }
}

}  // namespace

std::optional<fs::path> set_aside(const fs::path& path) {
    const std::string base = path.filename().string() + ".corrupt-" + utc_stamp_for_file_name();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path target =
            path.parent_path() / (attempt == 0 ? base : base + "-" + std::to_string(attempt));
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found) {
            continue;
        }
        fs::rename(path, target, ec);
        if (ec) {
            return std::nullopt;
        }
        return target;
    }
    return std::nullopt;
}

void JSONStore::settle() {
    for (const fs::path& path : std::exchange(unreadable_files_, {})) {
        _set_aside(path);
    }
    if (std::optional<DamagedJournal> journal = std::exchange(damaged_journal_, std::nullopt)) {
        _set_aside_damaged_journal(journal->files, journal->damaged, journal->applied_bytes);
    }
}

void JSONStore::_set_aside(const fs::path& path) {
    if (auto moved_to = set_aside(path)) {
        set_aside_.push_back({path, *moved_to});
    }
}

// The journal's events at start-up, placed after the tail of events.json in
// the order they were logged, which is the order of their ordinals. The lines
// need not hold them in that order: the events of a cycle whose append failed
// are written by a later commit, possibly behind a line of newer ones. So any
// ordinal not seen yet is taken wherever it stands, and one seen before (a
// line applied a second time) brings nothing new.
//
// A compaction cut short may have written events.json with some of them in
// it already: the newest journal event equal to the file's last record marks
// where the file ends. (No two logged records are equal unless one cycle
// logged the same socket twice, and a cycle's records share one journal line.)
struct EventReplay {
    std::shared_ptr<const json::value> file_last;
    // The newest events by ordinal, at most as many as events.json keeps. Two
    // events share an ordinal only once the count has reached its largest
    // value (a hand-edited or damaged count), so equal ordinals keep the order
    // in which they were logged.
    std::multimap<std::int64_t, std::shared_ptr<const json::value>> newest;
    std::optional<std::int64_t> file_ends_at;
    std::optional<std::int64_t> last_ordinal;

    void add(std::int64_t ordinal, json::value& record) {
        last_ordinal = std::max(last_ordinal.value_or(ordinal), ordinal);
        if (file_last && record == *file_last) {
            file_ends_at = std::max(file_ends_at.value_or(ordinal), ordinal);
        }
        // Older than every event kept, once they are as many as the file
        // keeps: dropped, or dropped already.
        if (newest.size() == EVENTS_MAX_ITEMS && ordinal < newest.begin()->first) {
            return;
        }
        // The same event again is a line applied a second time.
        const auto [same_first, same_end] = newest.equal_range(ordinal);
        if (std::any_of(same_first, same_end,
                        [&record](const auto& kept) { return *kept.second == record; })) {
            return;
        }
        // Nearly always the newest so far: the hint makes that insertion cheap.
        newest.emplace_hint(newest.end(), ordinal,
                            std::make_shared<const json::value>(std::move(record)));
        if (newest.size() > EVENTS_MAX_ITEMS) {
            newest.erase(newest.begin());
        }
    }
};

void JSONStore::_apply_line(json::object& line, EventReplay& replay, JournalFileIds& ids) {
    auto put_entries = [&line](std::string_view name, json::value& document) {
        json::value* entries = line.if_contains(name);
        if (entries == nullptr || !entries->is_object()) {
            return;
        }
        for (json::key_value_pair& entry : entries->get_object()) {
            put_member(as_object(document), entry.key(), std::move(entry.value()));
        }
    };
    // Removed before the line's puts: a key put again after its removal goes
    // last, where it went in memory.
    auto remove_listed = [&line](std::string_view table, auto& entries) {
        const json::value* keys = member_of(line.if_contains(JOURNAL_REMOVED), table);
        if (keys == nullptr || !keys->is_array()) {
            return;
        }
        for (const json::value& key : keys->get_array()) {
            if (const json::string* text = key.if_string()) {
                entries.remove(*text);
            }
        }
    };
    remove_listed("connection_history", history_);
    remove_listed("peers", peers_);
    if (json::value* entries = line.if_contains("connection_history");
        entries != nullptr && entries->is_object()) {
        for (json::key_value_pair& entry : entries->get_object()) {
            history_.put(entry.key(), HistoryEntry::from_json(std::move(entry.value())));
        }
    }
    if (json::value* entries = line.if_contains("peers");
        entries != nullptr && entries->is_object()) {
        for (json::key_value_pair& entry : entries->get_object()) {
            peers_.put(entry.key(), PeerEntry::from_json(std::move(entry.value()), entry.key()));
        }
    }
    apply_carried(line, JOURNAL_KEYED_HISTORY, JOURNAL_CARRIED_HISTORY, history_, ids.history,
                  [](std::string_view, json::value&& value) {
                      return HistoryEntry::from_json(std::move(value));
                  });
    apply_carried(line, JOURNAL_KEYED_PEERS, JOURNAL_CARRIED_PEERS, peers_, ids.peers,
                  [](std::string_view key, json::value&& value) {
                      return PeerEntry::from_json(std::move(value), key);
                  });
    put_entries("resolved_names", resolved_names);
    if (json::value* actions = line.if_contains("peer_actions"); actions && actions->is_object()) {
        for (json::key_value_pair& action : actions->get_object()) {
            object_member(as_object(policies), "peer_actions")[action.key()] =
                std::move(action.value());
        }
    }
    for (auto [name, document] : {std::pair{"blocklist", &blocklist}, std::pair{"config", &config},
                                  std::pair{"state", &state}}) {
        if (json::value* whole = line.if_contains(name); whole && whole->is_object()) {
            *document = std::move(*whole);
        }
    }
    if (json::value* points = line.if_contains("activity"); points && points->is_array()) {
        for (const json::value& stored : points->get_array()) {
            if (std::optional<ActivityPoint> point = read_activity_point(stored)) {
                activity_.put(*point);
                ++activity_changes_;
            }
        }
    }
    if (json::value* events = line.if_contains("events"); events && events->is_array()) {
        for (json::value& event : events->get_array()) {
            json::array* pair = event.if_array();
            if (pair == nullptr || pair->size() != 2 || !(*pair)[1].is_object()) {
                continue;
            }
            if (auto ordinal = read_integer(&(*pair)[0])) {
                replay.add(*ordinal, (*pair)[1]);
            }
        }
    }
    ids.events.read(line, [&replay](std::int64_t ordinal, json::value& record) {
        replay.add(ordinal, record);
    });
}

void JSONStore::_replay_journal() {
    EventReplay replay;
    if (!events_.empty()) {
        replay.file_last = events_.back().record;
    }
    const std::vector<fs::path> files = journal_.files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::uint64_t lines_bytes = 0;
        // Ids of sockets are given afresh in each file.
        JournalFileIds ids;
        const JournalFileEnd end =
            read_journal_file(files[i], [&](json::object& line, std::uint64_t bytes) {
                _apply_line(line, replay, ids);
                replayed_ = true;
                lines_bytes += bytes;
                _loaded(bytes, false);
            });
        // What no line counted (blank lines, damage, a cut-short end) is
        // read all the same.
        std::error_code ec;
        const std::uint64_t size = fs::file_size(files[i], ec);
        _loaded(ec || size < lines_bytes ? 0 : size - lines_bytes, true);
        if (!end.whole) {
            // Set aside by settle(), once the load is complete.
            damaged_journal_ = DamagedJournal{files, i, end.applied_bytes};
            replayed_ = true;
            break;
        }
        if (i + 1 == files.size()) {
            journal_.keep_replayed(end.applied_bytes);
        }
    }
    last_ordinal_ = replay.last_ordinal.value_or(0);
    for (auto& [ordinal, record] : replay.newest) {
        if (!replay.file_ends_at || ordinal > *replay.file_ends_at) {
            events_.push_back({ordinal, std::move(record), {}});
            ++events_logged_;
        }
    }
    while (events_.size() > EVENTS_MAX_ITEMS) {
        events_.pop_front();
    }
}

void JSONStore::_set_aside_damaged_journal(const std::vector<fs::path>& files, std::size_t damaged,
                                           std::uint64_t applied_bytes) {
    // The damaged file and every later one stay for the user; the lines that
    // were applied stay in the journal, so that memory is on disk as before.
    std::string applied;
    {
        std::ifstream file(files[damaged], std::ios::binary);
        applied.resize(applied_bytes);
        file.read(applied.data(), static_cast<std::streamsize>(applied_bytes));
        applied.resize(static_cast<std::size_t>(file.gcount()));
    }
    for (std::size_t later = damaged; later < files.size(); ++later) {
        std::error_code ec;
        if (fs::exists(files[later], ec)) {
            _set_aside(files[later]);
        }
    }
    try {
        ReplacingFile file(files[damaged]);
        file.write(applied);
        file.commit();
    } catch (const std::system_error&) {
        // The lines are still in the file set aside, and the compaction after
        // start-up writes what they said into the documents.
    }
}

}  // namespace ondrel
