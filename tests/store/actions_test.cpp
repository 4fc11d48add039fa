// Peer actions: the blocklist and the policies document.

#include "core/peer_action.hpp"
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
        // The result of parse_action is dereferenced unchecked, so a row must name an action it
        // accepts.
        store->set_action_for_peer(step.ip, *parse_action(step.action));
        EXPECT_EQ(store->get_action_for_peer(step.ip), step.action);
        EXPECT_EQ(store->is_blocked(step.ip), std::string(step.action) == "block");
        EXPECT_EQ(compact(store->blocklist.at("ips")), compact(step.ips));
        EXPECT_EQ(compact(store->policies.at("peer_actions")), compact(step.peer_actions));
        // persist_all has not run when the store is reopened below, so the steps can only come
        // from what is committed here.
        commit(*store);
    }
    // The journal brings every step back, in the same order.
    const auto reopened = open_store();
    EXPECT_EQ(compact(reopened->blocklist), compact(store->blocklist));
    EXPECT_EQ(compact(reopened->policies), compact(store->policies));
    reopened->persist_all();
    EXPECT_EQ(compact(boost::json::parse(read(paths.blocklist_path))), compact(store->blocklist));
}

TEST_F(ActionsTest, MissingMembersAreAddedLast) {
    write(paths.blocklist_path, R"({"note": "by hand"})");
    write(paths.policies_path, R"({"defaults": {"unknown": "observe"}})");
    auto store = open_store();
    // With neither ips nor peer_actions present, the lookup still reaches the default.
    EXPECT_EQ(store->get_action_for_peer("10.0.0.1"), "observe");
    store->set_action_for_peer("10.0.0.1", PeerAction::redirect);
    // Setting a redirect creates an empty ips too, and the hand-written note stays in front.
    EXPECT_EQ(compact(store->blocklist), compact(R"({"note": "by hand", "ips": []})"));
    EXPECT_EQ(compact(store->policies), compact(R"({"defaults": {"unknown": "observe"},
                          "peer_actions": {"10.0.0.1": "redirect"}})"));
}

TEST_F(ActionsTest, ACommittedActionOutlivesTheProcessWithoutRewritingTheDocuments) {
    // The rounds share one journal, so each action must also override the one before it.
    for (const char* action : {"redirect", "observe", "block"}) {
        SCOPED_TRACE(action);
        {
            auto store = open_store();
            store->set_action_for_peer("10.0.0.1", *parse_action(action));
            commit(*store);
        }
        // With no document on disk, the journal is the only source for the read below.
        EXPECT_FALSE(fs::exists(paths.blocklist_path));
        EXPECT_FALSE(fs::exists(paths.policies_path));
        EXPECT_EQ(open_store()->get_action_for_peer("10.0.0.1"), action);
    }
}

}  // namespace
}  // namespace ondrel::store_test
