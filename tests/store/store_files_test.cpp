// Loading and writing the seven store files: defaults, member order, unreadable
// files and files that cannot be written.

#include <sys/stat.h>

#include <system_error>

#include "core/peer_action.hpp"
#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

// Opens stores on empty, hand-written, broken and unwritable files and checks both the store in
// memory and the exact content of the directory. Opening loads what is there, falls back to
// defaults and moves unreadable files aside; persist_all writes the seven files, while a commit
// goes to the journal. This helper lists everything below a directory that is not itself a
// directory, so tests can prove that no extra file appeared. The iteration order is unspecified,
// so callers compare counts or a single path.
std::vector<fs::path> regular_files_under(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_directory()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

using StoreFilesTest = StoreTest;

TEST_F(StoreFilesTest, FirstStartCreatesDirectoriesAndWritesOnlyOnPersist) {
    auto store = open_store();
    // Opening creates the four directories but no file, so a store that is opened and dropped
    // leaves no defaults behind.
    for (const auto& dir : {paths.base_dir, paths.data_dir, paths.log_dir, paths.export_dir}) {
        EXPECT_TRUE(fs::is_directory(dir)) << dir;
    }
    EXPECT_TRUE(regular_files_under(paths.base_dir).empty());
    EXPECT_TRUE(store->set_aside_files().empty());

    store->persist_all();
    // The texts are compared byte for byte: two spaces of indent, empty containers on one line,
    // members in this order and no newline at the end.
    const std::pair<fs::path, std::string> expected[] = {
        {paths.peers_path, "{}"},
        {paths.blocklist_path, "{\n  \"ips\": []\n}"},
        {paths.policies_path, R"({
  "peer_actions": {},
  "defaults": {
    "unknown": "observe"
  }
})"},
        {paths.config_path, R"({
  "app_name": "Ondrel",
  "app_version": "1.1.0 Experimental",
  "scan_interval_sec": 5,
  "only_i2p": true,
  "auto_save_events": true,
  "kill_blocked_connections": false,
  "theme": "dark"
})"},
        {paths.state_path, "{\n  \"last_scan\": null,\n  \"scan_count\": 0\n}"},
        {paths.connection_history_path, "{}"},
        {paths.resolved_names_path, "{}"},
    };
    for (const auto& [path, text] : expected) {
        EXPECT_EQ(read(path), text) << path;
    }
    EXPECT_EQ(regular_files_under(paths.base_dir).size(), 7u);
}

TEST_F(StoreFilesTest, UnknownMembersSurviveLoadAndWriteInTheirPlace) {
    write(paths.config_path, R"({"theme": "light", "window": {"w": 800}, "only_i2p": false})");
    write(paths.policies_path,
          R"({"comment": "mine", "peer_actions": {"10.0.0.1": "redirect"}, "extra": [1, 2.5]})");
    write(paths.blocklist_path, R"({"source": "hand", "ips": ["9.9.9.9"], "z": null})");
    write(paths.state_path, R"({"last_scan": null, "who": "me", "scan_count": 4})");
    write(paths.connection_history_path,
          R"({"k": {"first_seen": "2024-05-01T12:00:00+00:00", "tag": "x", "seen_count": 1}})");

    auto store = open_store();
    store->set_action_for_peer("10.0.0.1", PeerAction::observe);  // writes all seven
    store->log_event(make_record());
    store->persist_all();

    const auto config = boost::json::parse(read(paths.config_path));
    // The file lacks several default members, such as scan_interval_sec. They are not added on
    // writing, and only_i2p keeps its false although the default is true.
    EXPECT_EQ(compact(config),
              compact(R"({"theme": "light", "window": {"w": 800}, "only_i2p": false})"));
    EXPECT_EQ(compact(boost::json::parse(read(paths.policies_path))),
              compact(R"({"comment": "mine", "peer_actions": {"10.0.0.1": "observe"},
                          "extra": [1, 2.5]})"));
    EXPECT_EQ(compact(boost::json::parse(read(paths.blocklist_path))),
              compact(R"({"source": "hand", "ips": ["9.9.9.9"], "z": null})"));
    // The state is checked member by member because last_scan goes from null to a time the test
    // cannot know. It is replaced where it stood, so "who" stays second, and scan_count goes from
    // 4 to 5.
    const auto state = boost::json::parse(read(paths.state_path)).as_object();
    ASSERT_EQ(state.size(), 3u);
    EXPECT_EQ(state.begin()->key(), "last_scan");
    EXPECT_TRUE(state.begin()->value().is_string());
    EXPECT_EQ((state.begin() + 1)->key(), "who");
    EXPECT_EQ(state.at("scan_count"), 5);
    EXPECT_EQ(compact(boost::json::parse(read(paths.connection_history_path))),
              compact(R"({"k": {"first_seen": "2024-05-01T12:00:00+00:00", "tag": "x",
                                "seen_count": 1}})"));
}

TEST_F(StoreFilesTest, UnreadableFilesAreSetAsideBeforeAnythingWritesOverThem) {
    const std::string broken_peers = "{\"198.51.100.7\": {\"hit_count\": 3";
    write(paths.peers_path, broken_peers);
    write(paths.state_path, "5");  // valid JSON, but not the object the store needs
    auto store = open_store();

    ASSERT_EQ(store->set_aside_files().size(), 2u);
    const auto& peers_moved = store->set_aside_files()[0];
    EXPECT_EQ(peers_moved.original, paths.peers_path);
    EXPECT_EQ(peers_moved.moved_to.parent_path(), paths.data_dir);
    // The name ends in a time stamp that differs on each run, so the test checks the prefix and
    // then the total length against a sample stamp.
    EXPECT_EQ(peers_moved.moved_to.filename().string().rfind("peers.json.corrupt-", 0), 0u);
    EXPECT_EQ(peers_moved.moved_to.filename().string().size(),
              std::string("peers.json.corrupt-20240501T120000Z").size());
    EXPECT_EQ(read(peers_moved.moved_to), broken_peers);
    EXPECT_EQ(read(store->set_aside_files()[1].moved_to), "5");
    // The broken file was moved, not copied, so the store goes on with defaults and a later write
    // cannot destroy the user's text.
    EXPECT_FALSE(fs::exists(paths.peers_path));
    EXPECT_EQ(compact(store->peers_json()), "{}");
    EXPECT_EQ(compact(store->state), R"({"last_scan":null,"scan_count":0})");

    // A second broken file within the same second must not replace the first.
    write(paths.peers_path, "garbage");
    auto again = open_store();
    // Just one file this time: state.json was moved away by the first store, and a missing file
    // counts as a first start, not as a broken one.
    ASSERT_EQ(again->set_aside_files().size(), 1u);
    EXPECT_NE(again->set_aside_files()[0].moved_to, peers_moved.moved_to);
    EXPECT_EQ(read(again->set_aside_files()[0].moved_to), "garbage");
    EXPECT_EQ(read(peers_moved.moved_to), broken_peers);
}

// A directory standing where the temporary file must go makes the write of
// that one file fail, whoever runs the test.
void block_temporary_file(const fs::path& target) {
    fs::path tmp = target;
    tmp += ".tmp";
    // The inner directory keeps the obstacle from being empty, so a plain remove cannot clear it
    // away. Permission bits would not do, since root ignores them.
    fs::create_directories(tmp / "occupied");
}

TEST_F(StoreFilesTest, FailedWritesKeepOldFilesWriteTheRestAndReachTheCaller) {
    auto store = open_store();
    store->persist_all();
    const std::string old_peers = read(paths.peers_path);
    const std::string old_history = read(paths.connection_history_path);

    auto record = make_record();
    store->update_connection_history(record_key(record), record, {});
    store->update_peer(record);
    // This change belongs to a file that can be written; finding it on disk later proves that the
    // failures did not stop the remaining writes.
    store->config.as_object()["theme"] = "light";
    block_temporary_file(paths.peers_path);
    block_temporary_file(paths.connection_history_path);

    try {
        store->persist_all();
        FAIL() << "persist_all reported success";
    } catch (const std::system_error& error) {
        // One exception has to name both files, so persist_all must gather its failures and throw
        // after trying the rest, not at the first one.
        const std::string message = error.what();
        EXPECT_NE(message.find(paths.peers_path.string()), std::string::npos) << message;
        EXPECT_NE(message.find(paths.connection_history_path.string()), std::string::npos)
            << message;
        EXPECT_NE(error.code().value(), 0);
    }
    EXPECT_EQ(read(paths.peers_path), old_peers);
    EXPECT_EQ(read(paths.connection_history_path), old_history);
    EXPECT_NE(read(paths.config_path).find("\"light\""), std::string::npos);

    // Memory stays the master copy: the next write puts everything on disk.
    fs::remove_all(fs::path(paths.peers_path) += ".tmp");
    fs::remove_all(fs::path(paths.connection_history_path) += ".tmp");
    store->persist_all();
    EXPECT_EQ(compact(boost::json::parse(read(paths.peers_path))), compact(store->peers_json()));
    EXPECT_EQ(compact(boost::json::parse(read(paths.connection_history_path))),
              compact(store->history_json()));
}

TEST_F(StoreFilesTest, ResolvedNamesAreStoredInPlaceAndReachThePeer) {
    auto store = open_store();
    store->update_peer(make_record("203.0.113.9"));
    EXPECT_EQ(store->resolve_name_for_ip("203.0.113.9"), "");

    store->save_resolved_name("198.51.100.1", "first.example");
    store->save_resolved_name("203.0.113.9", "router.example");
    store->save_resolved_name("198.51.100.1", "second.example");

    EXPECT_EQ(compact(store->resolved_names),
              compact(R"({"198.51.100.1": "second.example", "203.0.113.9": "router.example"})"));
    EXPECT_EQ(store->resolve_name_for_ip("198.51.100.1"), "second.example");
    EXPECT_EQ(store->peers_json().at("203.0.113.9").at("resolved_name"), "router.example");
    EXPECT_EQ(store->peers_json().as_object().if_contains("198.51.100.1"), nullptr);
    // Only the journal is written, and it brings back the names and the peer.
    commit(*store);
    EXPECT_EQ(regular_files_under(paths.base_dir),
              std::vector<fs::path>{paths.data_dir / "journal.jsonl"});
    const auto reopened = open_store();
    EXPECT_EQ(compact(reopened->resolved_names), compact(store->resolved_names));
    EXPECT_EQ(compact(reopened->peers_json()), compact(store->peers_json()));
}

}  // namespace
}  // namespace ondrel::store_test
