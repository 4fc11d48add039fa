// Scan cycles as the journal puts them on disk: whatever a run of cycles did
// to the documents, the events and the activity, a start-up that replays the
// journal finds exactly that, after every cycle, across a compaction and a
// restart, over a journal of an earlier form, and with the last line cut
// short at any byte.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/activity.hpp"
#include "core/peer_action.hpp"
#include "store/store_fixture.hpp"
#include "support/stored_files.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

// One socket of a cycle: its peer (198.51.100.<peer>), its local port and state.
struct Socket {
    int peer = 0;
    int port = 0;
    const char* state = "ESTAB";
    std::optional<SocketTraffic> traffic;  // what the socket moved so far, when counted
};

// What happens between two replays.
struct Step {
    enum class Kind { scan, compaction, restart, block_peer, note_peer, name_peer } kind;
    std::vector<Socket> sockets;  // for a cycle
};

Step cycle(std::vector<Socket> sockets) {
    return {Step::Kind::scan, std::move(sockets)};
}
Step step(Step::Kind kind) {
    return {kind, {}};
}

std::string peer_ip(int peer) {
    return "198.51.100." + std::to_string(peer);
}

// Yesterday's date, UTC: times of the last week, whose activity is kept.
std::string yesterday() {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
                     std::chrono::days(1);
    const std::chrono::year_month_day date(day);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    return text;
}

// The n-th record's time in cycle `number`, yesterday: every record has its
// own microsecond, as the scanner stamps them.
std::string observed_at(int number, int n) {
    char text[48];
    std::snprintf(text, sizeof text, "T12:%02d:%02d.%06d+00:00", number * 5 / 60, number * 5 % 60,
                  1000 + n * 7);
    return yesterday() + text;
}

// The store's side of a scan cycle, as the application runs it.
class Cycles {
  public:
    void run(JSONStore& store, const std::vector<Socket>& sockets) {
        ++number_;
        KeySet current;
        ActivityPoint activity{.minute = 0, .scans = 1};
        for (std::size_t n = 0; n < sockets.size(); ++n) {
            ConnectionRecord record = make_record(peer_ip(sockets[n].peer), sockets[n].state,
                                                  observed_at(number_, static_cast<int>(n)));
            record.local_port = sockets[n].port;
            record.traffic = sockets[n].traffic;
            if (n == 0) {
                activity.minute = *minute_of(record.observed_at.str());
            }
            const std::string key = record_key(record);
            current.insert(key);
            std::optional<ByteCounts> moved;
            if (store.update_connection_history(key, record, last_scan_, &moved)) {
                ++activity.reconnects;
            }
            const std::string ip = peer_ip_for_record(record);
            record.action = store.get_action_for_peer(ip);
            record.resolved_name = store.resolve_name_for_ip(ip);
            if (store.update_peer(record, moved)) {
                ++activity.new_peers;
            }
            store.log_event(record);
        }
        activity.connections = static_cast<std::int64_t>(sockets.size());
        store.mark_inactive_connections(current);
        last_scan_ = std::move(current);
        store.record_activity(activity);
    }

  private:
    int number_ = 0;
    KeySet last_scan_;
};

// Everything a start-up must bring back, as compact text in stored order.
std::string state_of(const JSONStore& store) {
    std::string text;
    using ondrel::testing::Document;
    for (Document document :
         {Document::peers, Document::blocklist, Document::policies, Document::config,
          Document::state, Document::connection_history, Document::resolved_names}) {
        text += compact(ondrel::testing::document_of(store, document)) + "\n";
    }
    for (const LoggedEvent& event : store.events()) {
        text += compact(*event.record) + "\n";
    }
    text += compact(to_json(store.activity().points())) + "\n";
    return text;
}

using CycleReplayTest = StoreTest;
using enum Step::Kind;

const std::vector<Socket> FOUR = {{1, 40001}, {1, 40002}, {2, 40003}, {3, 40004}};

std::vector<Socket> one_socket_gone() {
    std::vector<Socket> sockets = FOUR;
    sockets.erase(sockets.begin() + 1);
    return sockets;
}

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

std::vector<Sequence> sequences() {
    const std::vector<Socket> one_gone = one_socket_gone();
    std::vector<Socket> one_new = FOUR;
    one_new.push_back({4, 40005});
    std::vector<Socket> state_changed = FOUR;
    state_changed[2].state = "CLOSE-WAIT";
    std::vector<Socket> reordered(FOUR.rbegin(), FOUR.rend());
    // Sockets whose bytes are counted: one moves more, then nothing, then more.
    auto counted = [](std::uint64_t in, std::uint64_t out) {
        std::vector<Socket> sockets = FOUR;
        for (Socket& socket : sockets) {
            socket.traffic = SocketTraffic{in, out, std::nullopt};
        }
        sockets[3].traffic = SocketTraffic{100, 10, std::nullopt};
        return sockets;
    };
    return {
        {"an unchanged table", {cycle(FOUR), cycle(FOUR), cycle(FOUR), cycle(FOUR)}},
        {"one socket gone", {cycle(FOUR), cycle(FOUR), cycle(one_gone), cycle(one_gone)}},
        {"one socket new", {cycle(FOUR), cycle(FOUR), cycle(one_new), cycle(one_new)}},
        {"a state that changed and changed back",
         {cycle(FOUR), cycle(state_changed), cycle(state_changed), cycle(FOUR)}},
        // Back after a cycle away: a reconnect of the same key.
        {"a key gone and back", {cycle(FOUR), cycle(one_gone), cycle(FOUR), cycle(FOUR)}},
        {"the same sockets in another order", {cycle(FOUR), cycle(reordered), cycle(FOUR)}},
        {"an empty table between", {cycle(FOUR), cycle({}), cycle(FOUR), cycle(FOUR)}},
        {"traffic that grows, stays and grows",
         {cycle(FOUR), cycle(counted(100, 10)), cycle(counted(100, 10)), cycle(counted(900, 10)),
          cycle(counted(900, 10)), cycle(counted(900, 70)), cycle(counted(900, 70))}},
        {"a compaction between cycles",
         {cycle(FOUR), cycle(FOUR), step(compaction), cycle(FOUR), cycle(one_new), cycle(one_new),
          step(compaction), cycle(one_new)}},
        {"a restart between cycles",
         {cycle(FOUR), cycle(FOUR), step(restart), cycle(FOUR), cycle(one_gone)}},
        {"the user's operations between cycles",
         {cycle(FOUR), cycle(FOUR), step(block_peer), cycle(FOUR), step(note_peer), step(name_peer),
          cycle(FOUR), cycle(FOUR)}},
    };
}

// Runs the steps, committing after each, and checks after each that a
// start-up finds what memory holds.
void run_sequence(const DataPaths& paths, const std::vector<Step>& steps,
                  std::unique_ptr<JSONStore>& store, Cycles& cycles) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("after step " + std::to_string(i + 1));
        const Step& step = steps[i];
        switch (step.kind) {
            case scan:
                cycles.run(*store, step.sockets);
                break;
            case compaction:
                store->persist_all();
                break;
            case restart:
                store.reset();
                store = std::make_unique<JSONStore>(paths);
                break;
            case block_peer:
                store->set_action_for_peer(peer_ip(2), PeerAction::block);
                break;
            case note_peer:
                store->save_peer_notes(peer_ip(1), "seen at night");
                break;
            case name_peer:
                store->save_resolved_name(peer_ip(3), "relay.example");
                break;
        }
        commit(*store);
        ASSERT_EQ(state_of(JSONStore(paths)), state_of(*store));
    }
}

TEST_F(CycleReplayTest, AStartUpFindsWhatEveryCycleLeft) {
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        ondrel::testing::TempDir other_home;
        paths = DataPaths::for_home(other_home.path());
        auto store = open_store();
        Cycles cycles;
        run_sequence(paths, sequence.steps, store, cycles);
        // Written whole, the documents say the same.
        const std::string expected = state_of(*store);
        store->persist_all();
        EXPECT_FALSE(fs::exists(paths.data_dir / "journal.jsonl"));
        EXPECT_EQ(state_of(*open_store()), expected);
    }
}

// A line of the journal as the version before wrote a cycle: every entry
// touched, whole.
// Its times are yesterday's, as DAY.
constexpr const char* EARLIER_LINE =
    R"({"connection_history":{"tcp|192.168.1.20:40001|198.51.100.1:15365|2211|ESTAB":)"
    R"({"first_seen":"DAYT12:00:05.001000+00:00",)"
    R"("last_seen":"DAYT12:00:05.001000+00:00","seen_count":1,"reconnect_count":0,)"
    R"("was_active":true}},)"
    R"("peers":{"198.51.100.1":{"ip":"198.51.100.1",)"
    R"("first_seen":"DAYT12:00:05.001000+00:00",)"
    R"("last_seen":"DAYT12:00:05.001000+00:00","states":["ESTAB"],)"
    R"("local_ports":[40001],"remote_ports":[15365],"processes":["java"],)"
    R"("classifications":["i2p_likely"],"hit_count":1,"reconnect_count":0,)"
    R"("action":"observe","blocked":false,"resolved_name":"","notes":""}},)"
    R"("state":{"last_scan":"DAYT12:00:06.000000+00:00","scan_count":1},)"
    R"("activity":[{"minute":"DAYT12:00:00+00:00","scans":1,"connections":1,"established":0,)"
    R"("unique_peers":0,"listeners":0,"new_peers":1,"reconnects":0,"blocked_hits":0}],)"
    R"("events":[[1,{"proto":"tcp","local_port":40001,"remote_ip":"198.51.100.1"}]]})";

TEST_F(CycleReplayTest, AJournalOfTheEarlierFormReplaysAndCyclesGoOnOverIt) {
    std::string line = EARLIER_LINE;
    for (std::size_t at; (at = line.find("DAY")) != std::string::npos;) {
        line.replace(at, 3, yesterday());
    }
    write(paths.data_dir / "journal.jsonl", line + "\n");
    auto store = open_store();
    ASSERT_NE(store->history().find("tcp|192.168.1.20:40001|198.51.100.1:15365|2211|ESTAB"),
              nullptr);
    EXPECT_EQ(compact(store->peers_json().at("198.51.100.1").at("hit_count")), "1");
    ASSERT_EQ(store->events().size(), 1u);
    EXPECT_EQ(store->activity().points().size(), 1u);
    Cycles cycles;
    run_sequence(paths, {cycle(FOUR), cycle(FOUR), cycle(one_socket_gone())}, store, cycles);
}

// A socket's first record is whole in one line and carried over in the next;
// when the first cannot be written, the next is not written either, and a
// later commit writes both whole.
TEST_F(CycleReplayTest, ALineNotWrittenTakesTheLinesThatCarryItsRecordsWithIt) {
    const fs::path journal = paths.data_dir / "journal.jsonl";
    auto store = open_store();
    Cycles cycles;
    cycles.run(*store, FOUR);
    commit(*store);
    std::vector<Socket> one_new = FOUR;
    one_new.push_back({4, 40005});
    cycles.run(*store, one_new);
    std::optional<PendingLine> first = store->begin_commit();
    cycles.run(*store, one_new);
    std::optional<PendingLine> next = store->begin_commit();
    ASSERT_TRUE(first && next);
    {
        const FileSizeLimit limit(fs::file_size(journal) + 100);
        EXPECT_THROW(store->finish_commit(*first), std::system_error);
    }
    store->restore_changes(std::move(first->changes));
    EXPECT_THROW(store->finish_commit(*next), std::system_error);
    store->restore_changes(std::move(next->changes));
    commit(*store);
    EXPECT_EQ(state_of(JSONStore(paths)), state_of(*store));
}

TEST_F(CycleReplayTest, ALastLineCutShortAtAnyByteLeavesWhatTheLinesBeforeItSaid) {
    for (const Sequence& sequence : sequences()) {
        SCOPED_TRACE(sequence.name);
        if (sequence.steps.back().kind != scan) {
            continue;
        }
        ondrel::testing::TempDir other_home;
        paths = DataPaths::for_home(other_home.path());
        const fs::path journal = paths.data_dir / "journal.jsonl";
        std::string before;
        std::string last_line;
        {
            auto store = open_store();
            Cycles cycles;
            const std::vector<Step> first(sequence.steps.begin(), sequence.steps.end() - 1);
            run_sequence(paths, first, store, cycles);
            before = state_of(*store);
            const std::string lines = fs::exists(journal) ? read(journal) : "";
            run_sequence(paths, {sequence.steps.back()}, store, cycles);
            last_line = read(journal).substr(lines.size());
            // Cut within every stretch of the last line, and at each of its
            // last bytes, its line break excluded.
            for (std::size_t cut = 0; cut + 1 < last_line.size();
                 cut += cut + 48 < last_line.size() ? 11 : 1) {
                write(journal, lines + last_line.substr(0, cut));
                if (state_of(JSONStore(paths)) != before) {
                    ADD_FAILURE() << "cut after " << cut << " bytes of " << last_line.size();
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace ondrel::store_test
