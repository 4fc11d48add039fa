// The journal: what commits append is what a restart finds, damage is handled
// as a crash leaves it, and a compaction running beside commits loses nothing
// and keeps no caller of the writer thread waiting.

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/peer_action.hpp"
#include "store/carried_entries.hpp"
#include "store/compactor.hpp"
#include "store/journal.hpp"
#include "store/store.hpp"
#include "store/store_fixture.hpp"
#include "support/stored_files.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

using JournalTest = StoreTest;

std::string at_second(int second) {
    return "2024-05-01T12:" + std::string(second < 600 ? "0" : "") + std::to_string(second / 60) +
           ":" + (second % 60 < 10 ? "0" : "") + std::to_string(second % 60) + "+00:00";
}

// One scan cycle's store updates, as the application makes them: `count`
// connections of a few peers, some of them new each cycle.
void run_cycle(JSONStore& store, int cycle, int count = 30) {
    KeySet current;
    for (int i = 0; i < count; ++i) {
        auto record = make_record("198.51.100." + std::to_string(i % 7), "ESTAB", at_second(cycle));
        record.local_port = 40000 + (i + cycle * 3) % 90;  // ports move on: new keys
        const std::string key = record_key(record);
        store.update_connection_history(key, record, current);
        current.insert(key);
        record.action = store.get_action_for_peer(peer_ip_for_record(record));
        store.update_peer(record);
        store.log_event(record);
    }
    store.mark_inactive_connections(current);
}

// Everything a restart must bring back, as compact text in stored order.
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
    return text;
}

TEST_F(JournalTest, ARestartFindsWhatEveryCommitChanged) {
    auto store = open_store();
    for (int cycle = 1; cycle <= 6; ++cycle) {
        run_cycle(*store, cycle);
        commit(*store);
    }
    store->set_action_for_peer("198.51.100.3", PeerAction::block);
    store->set_action_for_peer("198.51.100.4", PeerAction::redirect);
    commit(*store);
    store->save_resolved_name("198.51.100.4", "relay.example");
    commit(*store);
    store->save_peer_notes("198.51.100.4", "seen at night");
    store->edit_config([](boost::json::object& config) { config["theme"] = "light"; });
    commit(*store);
    const std::string expected = state_of(*store);
    EXPECT_FALSE(fs::exists(paths.connection_history_path)) << "a commit writes the journal only";

    EXPECT_EQ(state_of(*open_store()), expected);

    // Every line applied twice leaves the same state.
    const fs::path journal = paths.data_dir / "journal.jsonl";
    const std::string lines = read(journal);
    write(journal, lines + lines);
    EXPECT_EQ(state_of(*open_store()), expected);

    // Written whole, the documents say the same, and the journal is gone.
    open_store()->persist_all();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(state_of(*open_store()), expected);
}

TEST_F(JournalTest, ACutShortLastLineIsDroppedAndDamageBeforeTheEndIsSetAside) {
    const struct {
        const char* name;
        std::string tail;  // after one committed cycle
        bool set_aside;
        bool next_cycle_applied;  // a whole cycle's line after the tail
    } cases[] = {
        {"half a line", R"({"connection_history":{"tcp|1.2.3.4)", false, false},
        {"zeros a crash left", std::string(300, '\0'), false, false},
        {"a damaged last line", "{\"peers\": [1, 2\n", false, false},
        {"a damaged line before a whole one", "{\"peers\": [1, 2\n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ondrel::testing::TempDir other_home;
        paths = DataPaths::for_home(other_home.path());
        const fs::path journal = paths.data_dir / "journal.jsonl";
        std::string first;
        {
            auto store = open_store();
            run_cycle(*store, 1);
            commit(*store);
            first = state_of(*store);
        }
        std::string second_line;
        {
            auto store = open_store();
            const std::string before = read(journal);
            run_cycle(*store, 2);
            commit(*store);
            second_line = read(journal).substr(before.size());
            write(journal, before + c.tail + (c.set_aside ? second_line : ""));
        }
        auto store = open_store();
        EXPECT_EQ(store->set_aside_files().size(), c.set_aside ? 1u : 0u);
        EXPECT_EQ(state_of(*store), first);
        // Nothing is appended after a cut-short line: the next line reads back.
        run_cycle(*store, 3);
        commit(*store);
        const std::string third = state_of(*store);
        EXPECT_EQ(state_of(*open_store()), third);
    }
}

// Entries nested as deep as their files may hold read back from their
// journal lines, which hold them a level deeper, and so do the lines after.
TEST_F(JournalTest, EntriesNestedToTheDepthLimitReadBackFromTheirLines) {
    auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const ConnectionRecord record = make_record();
    // Counted from the file's own object, each is at the limit.
    write(paths.connection_history_path,
          R"({")" + record_key(record) + R"(":{"last_seen":"2024-05-01T11:00:00+00:00","mine":)" +
              nested(JSON_MAX_DEPTH - 2) + "}}");
    write(paths.peers_path,
          R"({"198.51.100.7":{"ip":"198.51.100.7","mine":)" + nested(JSON_MAX_DEPTH - 2) + "}}");
    write(paths.config_path, R"({"mine":)" + nested(JSON_MAX_DEPTH - 1) + "}");
    std::string expected;
    {
        auto store = open_store();
        ASSERT_EQ(store->history_size(), 1u);
        ASSERT_TRUE(store->peer("198.51.100.7"));
        ASSERT_TRUE(store->config.as_object().contains("mine"));
        ConnectionRecord seen = record;
        store->update_connection_history(record_key(seen), seen, {});
        store->save_peer_notes("198.51.100.7", "deep");
        store->edit_config([](boost::json::object& config) { config["theme"] = "light"; });
        commit(*store);
        run_cycle(*store, 2);
        commit(*store);
        expected = state_of(*store);
    }
    auto store = open_store();
    EXPECT_TRUE(store->set_aside_files().empty());
    EXPECT_EQ(state_of(*store), expected);
}

TEST_F(JournalTest, EventsAlreadyWrittenByACompactionCutShortAreNotLoggedTwice) {
    auto store = open_store();
    run_cycle(*store, 1);
    commit(*store);
    store->persist_all();
    run_cycle(*store, 2);
    commit(*store);
    const std::string expected = state_of(*store);
    // A compaction that moved the journal aside and wrote events.json, then
    // stopped before the documents and before removing the segment.
    const fs::path journal = paths.data_dir / "journal.jsonl";
    fs::rename(journal, paths.data_dir / "journal-1.jsonl");
    boost::json::array events;
    for (const LoggedEvent& event : store->events()) {
        events.push_back(*event.record);
    }
    save_json(paths.events_path, events);

    EXPECT_EQ(state_of(*open_store()), expected);
}

// A hand-edited count at the largest integer gives every later event the same
// ordinal: each of them is still replayed once, and a line applied twice still
// brings nothing new.
TEST_F(JournalTest, EventsSharingTheLargestOrdinalAreEachReplayedOnce) {
    fs::create_directories(paths.data_dir);
    save_json(paths.state_path,
              boost::json::object{{"scan_count", std::numeric_limits<std::int64_t>::max()}});
    auto store = open_store();
    for (int second = 1; second <= 3; ++second) {
        store->log_event(
            make_record("198.51.100." + std::to_string(second), "ESTAB", at_second(second)));
        commit(*store);
    }
    const std::string expected = state_of(*store);
    ASSERT_EQ(store->events().size(), 3u);

    EXPECT_EQ(state_of(*open_store()), expected);
    const fs::path journal = paths.data_dir / "journal.jsonl";
    const std::string lines = read(journal);
    write(journal, lines + lines);
    EXPECT_EQ(state_of(*open_store()), expected);
}

TEST_F(JournalTest, ACompactionBesideCommitsLeavesWhatTheCommitsSaid) {
    {
        auto seeded = open_store();
        for (int cycle = 1; cycle <= 20; ++cycle) {
            run_cycle(*seeded, cycle, 200);
        }
        seeded->persist_all();
    }
    Store store(paths);
    std::atomic<bool> cancelled{false};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CompactionReport report;
        std::thread writer([&] { report = store.compact(cancelled); });
        for (int cycle = 21 + round * 10; cycle < 31 + round * 10; ++cycle) {
            store.write([&](JSONStore& documents) { run_cycle(documents, cycle, 200); }).run();
        }
        writer.join();
        EXPECT_TRUE(report.completed);
        EXPECT_GT(report.bytes, 0u);
    }
    const std::string expected = store.read(state_of);
    EXPECT_EQ(state_of(*open_store()), expected);
    // The segments the compactions took over are gone.
    for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
        EXPECT_NE(entry.path().filename().string().rfind("journal-", 0), 0u) << entry.path();
    }
}

// The lines of a journal file, each parsed.
std::vector<boost::json::object> journal_lines(const fs::path& path) {
    std::vector<boost::json::object> lines;
    read_journal_file(
        path, [&](boost::json::object& line, std::uint64_t) { lines.push_back(std::move(line)); });
    return lines;
}

// A long write in parts (a scan cycle's store phase): a write between two
// parts commits its own change alone, the parts' changes make one line, and a
// restart finds all of them. A part that throws leaves its changes to the
// next write, and so do the parts before it once they are put back.
TEST_F(JournalTest, AWriteInPartsIsOneLineApartFromTheWritesBetween) {
    const fs::path journal = paths.data_dir / "journal.jsonl";
    {
        Store store(paths);
        StoreChanges held;
        double longest_hold_ms = 0;
        auto name = [&](const char* ip, const char* host, bool done) {
            return store.write_part(held, longest_hold_ms,
                                    [&](JSONStore& documents, const LockSlice&) {
                                        documents.save_resolved_name(ip, host);
                                        return done;
                                    });
        };
        EXPECT_FALSE(name("10.0.0.1", "first.part", false));
        store
            .write([](JSONStore& documents) {
                documents.save_resolved_name("10.0.0.2", "between.parts");
            })
            .run();
        EXPECT_TRUE(name("10.0.0.3", "last.part", true));
        EXPECT_GT(store.commit_parts(std::move(held), longest_hold_ms).run(), 0u);
        EXPECT_GE(longest_hold_ms, 0.0);

        StoreChanges failed;
        name("10.0.0.4", "before.the.failure", false);
        EXPECT_THROW(store.write_part(failed, longest_hold_ms,
                                      [](JSONStore& documents, const LockSlice&) -> bool {
                                          documents.save_resolved_name("10.0.0.5", "failing");
                                          throw std::runtime_error("out of memory");
                                      }),
                     std::runtime_error);
        store.restore_parts(std::move(held));
        store.write([](JSONStore&) {}).run();
    }
    const std::vector<boost::json::object> lines = journal_lines(journal);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(compact(lines[0]), compact(R"({"resolved_names":{"10.0.0.2":"between.parts"}})"));
    EXPECT_EQ(compact(lines[1]), compact(R"({"resolved_names":{"10.0.0.1":"first.part",)"
                                         R"("10.0.0.3":"last.part"}})"));
    EXPECT_EQ(compact(lines[2]), compact(R"({"resolved_names":{"10.0.0.4":"before.the.failure",)"
                                         R"("10.0.0.5":"failing"}})"));
    EXPECT_EQ(open_store()->resolve_name_for_ip("10.0.0.3"), "last.part");
}

// A line begun a slice at a time, in pieces, is the line begun at once, with
// entries carried over from a line before it and entries written whole.
TEST_F(JournalTest, ALineBegunInSlicesIsTheWholeLine) {
    auto store = open_store();
    KeySet none;
    auto see = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            auto record =
                make_record("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
            const std::string key = record_key(record);
            store->update_connection_history(key, record, none);
            store->update_peer(record);
        }
    };
    auto changes_now = [&] {
        StoreChanges changes;
        changes.history.add("no-such-key");  // removed since: left out either way
        for (const std::string& key : store->uncommitted_history()) {
            changes.history.add(key);
        }
        for (const std::string& ip : store->uncommitted_peers()) {
            changes.peers.add(ip);
        }
        return changes;
    };
    // Both writers have the same line before: the first half of the entries whole.
    see(0, 20000);
    JournalCarriers at_once_carriers;
    JournalCarriers sliced_carriers;
    bool refers_back = false;
    {
        const StoreChanges first = changes_now();
        open_journal_line(*store, first, at_once_carriers, refers_back);
        open_journal_line(*store, first, sliced_carriers, refers_back);
    }
    ASSERT_FALSE(refers_back);
    // Then the first half is seen again and the second half is new.
    see(0, 40000);
    store->save_resolved_name("10.0.0.1", "named");
    StoreChanges changes = changes_now();
    changes.names.add("10.0.0.1");
    changes.state = true;
    changes.removed_peers.add("10.9.9.9");
    bool sliced_refers_back = false;
    JournalLineOpener opener(changes, sliced_carriers, sliced_refers_back);
    // A piece for each slice, as the store writes them.
    std::string sliced;
    int slices = 1;
    for (;;) {
        const LockSlice slice;
        std::string piece;
        const bool open = opener.write(*store, piece, &slice);
        sliced += piece;
        if (open) {
            break;
        }
        ++slices;
    }
    const std::string at_once = open_journal_line(*store, changes, at_once_carriers, refers_back);
    EXPECT_EQ(sliced, at_once);
    EXPECT_TRUE(refers_back);
    EXPECT_TRUE(sliced_refers_back);
    for (std::string_view member : {JOURNAL_KEYED_HISTORY, JOURNAL_CARRIED_HISTORY,
                                    JOURNAL_KEYED_PEERS, JOURNAL_CARRIED_PEERS}) {
        EXPECT_NE(at_once.find("\"" + std::string(member) + "\":"), std::string::npos) << member;
    }
    RecordProperty("slices", slices);  // more than one at this size
}

TEST_F(JournalTest, AFailedAppendKeepsTheChangesForTheNextCommit) {
    auto store = open_store();
    const fs::path journal = paths.data_dir / "journal.jsonl";
    fs::create_directory(journal);  // no append can succeed, not even as root
    run_cycle(*store, 1);
    EXPECT_THROW(commit(*store), std::system_error);
    fs::remove(journal);
    run_cycle(*store, 2);
    commit(*store);
    EXPECT_EQ(state_of(*open_store()), state_of(*store));
}

// A cycle whose append fails while a later cycle commits beside it: the later
// line, with the newer events, is on disk first, and the failed cycle's events
// follow in the next commit. A restart brings them all back, in logged order.
TEST_F(JournalTest, EventsOfAFailedAppendComeBackBehindALaterCommit) {
    Store store(paths);
    {
        const FileSizeLimit room_for_a_small_line(16 * 1024);
        std::latch first_holds_the_lock(1);
        std::thread first([&] {
            JournalAppend append = store.write([&](JSONStore& documents) {
                first_holds_the_lock.count_down();
                run_cycle(documents, 1, 200);
            });
            EXPECT_THROW(append.run(), std::system_error);
        });
        first_holds_the_lock.wait();
        {
            // Taken once the first write has let the lock go, its line's
            // place reserved and its append under way.
            JournalAppend append = store.write([](JSONStore& documents) {
                documents.log_event(make_record("198.51.100.9", "ESTAB", at_second(2)));
            });
            try {
                append.run();
            } catch (const std::system_error&) {
                // The first cycle's changes were back before this write took
                // them: its line was as large, and the next write has both.
            }
        }
        first.join();
    }
    store.write([](JSONStore&) {}).run();
    ASSERT_EQ(store.read([](const JSONStore& documents) { return documents.events().size(); }),
              201u);
    EXPECT_EQ(state_of(*open_store()), store.read(state_of));
}

// A start-up after an unclean exit finds documents missing and a compaction
// asked for, which writes every document; the window's call to write the
// missing ones leaves them to it instead of waiting for it.
TEST_F(JournalTest, MissingDocumentsAreLeftToTheCompactionWithoutWaitingForIt) {
    {
        auto crashed = open_store();
        run_cycle(*crashed, 1);
        commit(*crashed);
    }
    Store store(paths);
    ASSERT_TRUE(store.read([](const JSONStore& documents) { return documents.replayed(); }));
    ASSERT_TRUE(store.documents_missing());
    const std::string expected = store.read(state_of);

    std::atomic<int> failures = 0;
    Compactor compactor(store, [&](const std::string&) { ++failures; });
    compactor.request();
    {
        // With the store lock held here the compaction cannot finish, so a
        // call that waited for it would never return. The bound only turns
        // such a hang into a failure.
        std::future<void> call;
        const bool returned = store.read([&](const JSONStore&) {
            call = std::async(std::launch::async, [&] { compactor.write_missing_documents(); });
            return call.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        });
        call.get();
        EXPECT_TRUE(returned) << "the call waited for the compaction";
    }
    for (int tries = 0; compactor.totals().compactions == 0 && failures == 0 && tries < 6000;
         ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(compactor.totals().compactions, 1u);
    EXPECT_EQ(failures, 0);
    compactor.stop();

    EXPECT_FALSE(store.documents_missing());
    for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
        EXPECT_EQ(entry.path().filename().string().rfind("journal", 0), std::string::npos)
            << "the compaction left " << entry.path();
    }
    EXPECT_EQ(state_of(*open_store()), expected);
}

// Past the length where a peer's lists get an index, updated in place, they
// keep the order and content of a plain search.
TEST_F(JournalTest, LongPeerListsKeepTheirOrderAndHoldEachValueOnce) {
    auto store = open_store();
    std::vector<std::int64_t> expected;
    for (int i = 0; i < 100; ++i) {
        auto record = make_record();
        record.local_port = 50000 + (i * 37) % 61;  // repeats after 61
        if (std::find(expected.begin(), expected.end(), record.local_port) == expected.end()) {
            expected.push_back(record.local_port);
        }
        store->update_peer(record);
    }
    const PeerRecord peer = store->peer("198.51.100.7").value();
    EXPECT_EQ(peer.local_ports, expected);
    EXPECT_EQ(peer.hit_count, 100);
}

}  // namespace
}  // namespace ondrel::store_test
