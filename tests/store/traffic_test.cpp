// Bytes per connection and per peer: what each sighting adds to a peer's
// totals, what the history keeps of the last reading, and that both go to
// disk and come back through the journal and the whole files alike.

#include <optional>
#include <string>
#include <vector>

#include "store/store_fixture.hpp"
#include "support/stored_files.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;
using ondrel::testing::Document;
using ondrel::testing::document_of;

// One socket of the peer 198.51.100.7 as a source saw it in one cycle.
struct Socket {
    // Tells sockets of the same peer apart, since the record key contains it.
    std::int64_t local_port;
    // Running counters of the socket, not the amount since the last cycle; empty when the source
    // gave none.
    std::optional<SocketTraffic> traffic;
};

// The cycle number becomes the last digit of the seconds, so it has to stay within 0 to 9: cycle 2
// is seen at 12:00:02.
ConnectionRecord socket_record(const Socket& socket, int cycle) {
    ConnectionRecord record = make_record("198.51.100.7", "ESTAB",
                                          "2024-05-01T12:00:0" + std::to_string(cycle) + "+00:00");
    record.local_port = socket.local_port;
    record.traffic = socket.traffic;
    return record;
}

SocketTraffic bytes(std::uint64_t in, std::uint64_t out) {
    return SocketTraffic{in, out, std::nullopt};
}

// Runs the cycles through the store as the scan cycle does; gives the
// peer's totals after each.
std::vector<std::optional<ByteCounts>> run_cycles(JSONStore& store,
                                                  const std::vector<std::vector<Socket>>& cycles) {
    std::vector<std::optional<ByteCounts>> totals;
    KeySet previous;
    int number = 0;
    for (const std::vector<Socket>& cycle : cycles) {
        KeySet current;
        for (const Socket& socket : cycle) {
            ConnectionRecord record = socket_record(socket, number);
            const std::string key = record_key(record);
            current.insert(key);
            // Fresh for each socket, so that the amount of the socket before it cannot carry over.
            std::optional<ByteCounts> moved;
            // The history goes first: it compares the reading with the stored one and leaves the
            // difference in `moved`, which update_peer then adds to the peer's totals.
            store.update_connection_history(key, record, previous, &moved);
            store.update_peer(record, moved);
        }
        store.mark_inactive_connections(current);
        previous = std::move(current);
        // Read after the whole cycle, so several sockets show up as one sum. The first cycle has
        // to sight the peer, as the result is dereferenced; a later empty cycle finds it from
        // before.
        totals.push_back(store.peer("198.51.100.7")->traffic);
        ++number;
    }
    return totals;
}

// Each direction is judged by itself: in falls from 900 to 40 and adds 40, giving 940, while out
// rises from 90 to 95 and adds 5, giving 95. A missed cycle loses nothing: 300, no sighting, then
// 500 adds 200.
TEST_F(StoreTest, EachSightingAddsWhatItsSocketMovedSinceItsLastReading) {
    const struct {
        const char* name;
        std::vector<std::vector<Socket>> cycles;
        std::vector<std::optional<ByteCounts>> totals;
    } cases[] = {
        {"a first sighting adds what the socket carried so far",
         {{{1000, bytes(5000, 700)}}},
         {ByteCounts{5000, 700}}},
        {"growth adds the difference",
         {{{1000, bytes(100, 10)}}, {{1000, bytes(250, 10)}}, {{1000, bytes(1250, 30)}}},
         {ByteCounts{100, 10}, ByteCounts{250, 10}, ByteCounts{1250, 30}}},
        {"a counter that went down counts from zero",
         {{{1000, bytes(900, 90)}}, {{1000, bytes(40, 95)}}},
         {ByteCounts{900, 90}, ByteCounts{940, 95}}},
        {"a socket gone and back counts from its last reading",
         {{{1000, bytes(300, 30)}}, {}, {{1000, bytes(500, 30)}}},
         {ByteCounts{300, 30}, ByteCounts{300, 30}, ByteCounts{500, 30}}},
        {"two sockets of one peer add up",
         {{{1000, bytes(100, 1)}, {1001, bytes(20, 2)}},
          {{1000, bytes(150, 1)}, {1001, bytes(70, 2)}}},
         {ByteCounts{120, 3}, ByteCounts{220, 3}}},
        {"a sighting without traffic leaves the totals as they are",
         {{{1000, bytes(64, 32)}}, {{1000, std::nullopt}}},
         {ByteCounts{64, 32}, ByteCounts{64, 32}}},
        {"a peer never seen with traffic has none",
         {{{1000, std::nullopt}}, {{1000, std::nullopt}}},
         {std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home per case keeps totals from running on into the next one. `paths` has to
        // change before open_store, which reads it.
        ondrel::testing::TempDir other_home;
        paths = DataPaths::for_home(other_home.path());
        auto store = open_store();
        EXPECT_EQ(run_cycles(*store, c.cycles), c.totals);
    }
}

TEST_F(StoreTest, TrafficMembersFollowTheOthersAndComeBackFromJournalAndFiles) {
    {
        // In a block, so that this store is destroyed before the next one opens the same paths. It
        // commits to the journal without calling persist_all.
        auto store = open_store();
        run_cycles(*store, {{{1000, bytes(4096, 512)}, {1001, std::nullopt}},
                            {{1000, bytes(8192, 512)}, {1001, std::nullopt}}});
        // A peer seen only without traffic keeps exactly its fourteen members.
        ConnectionRecord quiet = make_record("203.0.113.5");
        store->update_connection_history(record_key(quiet), quiet, {});
        store->update_peer(quiet);
        commit(*store);
    }
    const auto reopened = open_store();
    const boost::json::object peers = document_of(*reopened, Document::peers).as_object();
    const boost::json::object& peer = peers.at("198.51.100.7").as_object();
    // Fourteen members plus the two counts. ASSERT ends the test on a mismatch, before the
    // iterator steps below could leave the object.
    ASSERT_EQ(peer.size(), 16u);
    EXPECT_EQ((peer.end() - 2)->key(), "bytes_in");
    EXPECT_EQ((peer.end() - 1)->key(), "bytes_out");
    // 4096 at first sight and 4096 of growth make 8192; out adds 512, then 0. The total equals the
    // last reading because the socket was counted from zero.
    EXPECT_EQ(peer.at("bytes_in"), 8192);
    EXPECT_EQ(peer.at("bytes_out"), 512);
    EXPECT_EQ(peers.at("203.0.113.5").as_object().size(), 14u);

    const boost::json::object history =
        document_of(*reopened, Document::connection_history).as_object();
    for (const auto& [key, entry] : history) {
        SCOPED_TRACE(std::string(key));
        // The bar after the port keeps one such as 10001 from matching. The entries without counts
        // have five members.
        const bool counted = key.find(":1000|") != boost::json::string::npos;
        EXPECT_EQ(entry.as_object().size(), counted ? 7u : 5u);
        if (counted) {
            EXPECT_EQ(entry.at("bytes_in"), 8192);
            EXPECT_EQ(entry.at("bytes_out"), 512);
        }
    }

    // Written whole, the documents read back the same, and the next sighting
    // counts from the stored reading, not from zero.
    const std::string replayed = compact(document_of(*reopened, Document::peers)) +
                                 compact(document_of(*reopened, Document::connection_history));
    reopened->persist_all();
    // With the journal gone, the store opened next has to take its contents from the whole files.
    EXPECT_FALSE(fs::exists(paths.data_dir / "journal.jsonl"));
    auto store = open_store();
    EXPECT_EQ(compact(document_of(*store, Document::peers)) +
                  compact(document_of(*store, Document::connection_history)),
              replayed);
    ConnectionRecord again = socket_record({1000, bytes(9192, 612)}, 5);
    std::optional<ByteCounts> moved;
    // No previous keys are given, so the base comes from the stored history: 9192 - 8192 = 1000
    // and 612 - 512 = 100.
    store->update_connection_history(record_key(again), again, {}, &moved);
    EXPECT_EQ(moved, (ByteCounts{1000, 100}));
}

TEST_F(StoreTest, AHandEditedCountReadsAsANumberAndGrows) {
    // Rebuilt from its lenient reading: a count given as text is a number.
    write(paths.peers_path, R"({"198.51.100.7": {"ip": "198.51.100.7", "hits": "many",
        "bytes_in": "12"}})");
    auto store = open_store();
    // The home holds no history, so the whole reading is added: "12" plus 30 gives 42, and the
    // absent bytes_out starts at zero and gives 3.
    run_cycles(*store, {{{1000, bytes(30, 3)}}});
    const boost::json::value peers = document_of(*store, Document::peers);
    const boost::json::value& peer = peers.at("198.51.100.7");
    EXPECT_EQ(peer.at("bytes_in"), 42);
    EXPECT_EQ(peer.at("bytes_out"), 3);
}

TEST_F(StoreTest, ANegativeHandEditedCountStartsFromZero) {
    // In every other respect the entry has the form the store writes.
    write(paths.peers_path, R"({"198.51.100.7": {"ip": "198.51.100.7",
        "first_seen": "2024-05-01T11:00:00+00:00", "last_seen": "2024-05-01T11:00:00+00:00",
        "states": ["ESTAB"], "local_ports": [1000], "remote_ports": [4567],
        "processes": ["i2pd"], "classifications": ["i2p_likely"], "hit_count": 1,
        "reconnect_count": 0, "action": "observe", "blocked": false, "resolved_name": "",
        "notes": "", "bytes_in": -50, "bytes_out": -9223372036854775808}})");
    auto store = open_store();
    // Kept as it stands, -50 would end at -20. The other count is the lowest signed 64-bit value,
    // the extreme case of the same rule.
    EXPECT_EQ(run_cycles(*store, {{{1000, bytes(30, 3)}}}).back(), (ByteCounts{30, 3}));
    const boost::json::value peers = document_of(*store, Document::peers);
    EXPECT_EQ(peers.at("198.51.100.7").at("bytes_in"), 30);
    EXPECT_EQ(peers.at("198.51.100.7").at("bytes_out"), 3);
}

}  // namespace
}  // namespace ondrel::store_test
