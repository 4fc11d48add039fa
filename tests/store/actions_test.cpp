// Peer actions: the blocklist and the policies document.

#include "store/store_fixture.hpp"

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

using ActionsTest = StoreTest;

TEST_F(ActionsTest, BlocklistStaysSortedAndFreeOfDuplicatesAndWinsOnRead) {
    write(paths.blocklist_path, R"({"ips": ["9.0.0.1", "10.0.0.2", "9.0.0.1"]})");
    write(paths.policies_path,
          R"({"peer_actions": {"10.0.0.2": "redirect"}, "defaults": {"unknown": "observe"}})");
    auto store = open_store();
    EXPECT_EQ(store->get_action_for_peer("10.0.0.2"), "block");
    EXPECT_EQ(store->get_action_for_peer("203.0.113.1"), "observe");

    const struct {
        const char* ip;
        const char* action;
        const char* ips;
        const char* peer_actions;
    } steps[] = {
        // Sorted as text by code point: "1" < "9" < "é".
        {"\u00e9.example", "block", R"(["10.0.0.2", "9.0.0.1", "é.example"])",
         R"({"10.0.0.2": "redirect"})"},
        {"10.0.0.2", "observe", R"(["9.0.0.1", "é.example"])", R"({"10.0.0.2": "observe"})"},
        {"Z.example", "redirect", R"(["9.0.0.1", "é.example"])",
         R"({"10.0.0.2": "observe", "Z.example": "redirect"})"},
        {"9.0.0.1", "block", R"(["9.0.0.1", "é.example"])",
         R"({"10.0.0.2": "observe", "Z.example": "redirect"})"},
        {"Z.example", "block", R"(["9.0.0.1", "Z.example", "é.example"])",
         R"({"10.0.0.2": "observe", "Z.example": "redirect"})"},
        {"10.0.0.2", "redirect", R"(["9.0.0.1", "Z.example", "é.example"])",
         R"({"10.0.0.2": "redirect", "Z.example": "redirect"})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.ip) + " " + step.action);
        store->set_action_for_peer(step.ip, step.action);
        EXPECT_EQ(store->get_action_for_peer(step.ip), step.action);
        EXPECT_EQ(store->is_blocked(step.ip), std::string(step.action) == "block");
        const auto on_disk = boost::json::parse(read(paths.blocklist_path));
        EXPECT_EQ(compact(on_disk.at("ips")), compact(step.ips));
        EXPECT_EQ(compact(store->blocklist.at("ips")), compact(step.ips));
        const auto policies = boost::json::parse(read(paths.policies_path));
        EXPECT_EQ(compact(policies.at("peer_actions")), compact(step.peer_actions));
    }
}

TEST_F(ActionsTest, MissingMembersAreAddedLast) {
    write(paths.blocklist_path, R"({"note": "by hand"})");
    write(paths.policies_path, R"({"defaults": {"unknown": "observe"}})");
    auto store = open_store();
    EXPECT_EQ(store->get_action_for_peer("10.0.0.1"), "observe");
    store->set_action_for_peer("10.0.0.1", "redirect");
    EXPECT_EQ(compact(store->blocklist), compact(R"({"note": "by hand", "ips": []})"));
    EXPECT_EQ(compact(store->policies), compact(R"({"defaults": {"unknown": "observe"},
                          "peer_actions": {"10.0.0.1": "redirect"}})"));
}

TEST_F(ActionsTest, EveryCallWritesAllSevenFiles) {
    auto store = open_store();
    for (const char* action : {"redirect", "observe", "block"}) {
        SCOPED_TRACE(action);
        for (const auto& entry : fs::directory_iterator(paths.data_dir)) {
            fs::remove(entry.path());
        }
        fs::remove(paths.config_path);
        store->set_action_for_peer("10.0.0.1", action);
        for (const auto& path :
             {paths.peers_path, paths.blocklist_path, paths.policies_path, paths.config_path,
              paths.state_path, paths.connection_history_path, paths.resolved_names_path}) {
            EXPECT_TRUE(fs::exists(path)) << path;
        }
    }
}

}  // namespace
}  // namespace ondrel::store_test
