// ondrel-firewall for real: its language checked line by line, then the
// helper itself run inside network namespaces of the test's own, cutting a TCP
// connection between them and keeping its table equal to what it was told.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <variant>
#include <vector>

#include "os/firewall_request.hpp"
#include "os/line_process.hpp"
#include "support/net_namespaces.hpp"

namespace ondrel {
namespace {

using testing::blocked_set;
using testing::FAR_ADDRESS;
using testing::NamespacePair;
using testing::NEAR_ADDRESS;

std::string many_addresses(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += (i == 0 ? "" : " ") + std::string("10.") + std::to_string(i / 65536 % 256) + "." +
                std::to_string(i / 256 % 256) + "." + std::to_string(i % 256);
    }
    return text;
}

TEST(FirewallLanguage, RefusesEveryLineThatIsNotExactlyACommand) {
    // The grammar is strict to the byte: lower-case verbs, exactly one space between words, none
    // at either end, and no ranges, names or zones. The line with a NUL is given its length, 18,
    // because the constructor would otherwise stop at the NUL. The last line is one address over
    // the limit for a sync.
    const std::vector<std::string> hostile = {
        "",
        "flush ruleset",
        "add 1.2.3.4; flush ruleset",
        "add 1.2.3.4 ; flush ruleset",
        "add 1.2.3.4\nflush ruleset",
        std::string("add 1.2.3.4\0 flush", 18),
        "add 10.0.0.0/8",
        "add 10.0.0.1-10.0.0.9",
        "add router.example",
        "add [::1]",
        "add fe80::1%eth0",
        "add 1.2.3",
        "add 01.2.3.4",
        "add 1.2.3.256",
        "add 1.2.3.4 5.6.7.8",
        "add  1.2.3.4",
        "add\t1.2.3.4",
        " add 1.2.3.4",
        "ADD 1.2.3.4",
        "add",
        "remove",
        "destroy 1.2.3.4 1.2.3.5",
        "clear 1.2.3.4",
        "clear ",
        "sync ",
        "sync 1.2.3.4 ",
        "sync 1.2.3.4  1.2.3.5",
        "sync 1.2.3.4 {",
        "add " + many_addresses(100'000),
        "sync " + many_addresses(FIREWALL_SYNC_MAX + 1),
    };
    for (const std::string& line : hostile) {
        const auto parsed = parse_firewall_command(line);
        // A refused line yields the string alternative of the variant, an accepted one a
        // `FirewallCommand`. Only 60 characters are printed on failure, as the longest lines run
        // to hundreds of thousands.
        EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << line.substr(0, 60);
    }
}

TEST(FirewallLanguage, ReadsAddressesIntoTheKernelsSpelling) {
    struct Case {
        std::string line;
        FirewallVerb verb;
        std::vector<std::string> addresses;
        bool ipv4;
    };
    // An IPv4 address written in its IPv6-mapped form becomes plain IPv4, and an IPv6 address is
    // lower-cased with its zeros shortened. A bare `sync` is valid and means an empty list,
    // although `sync` with a trailing space is refused.
    const std::vector<Case> cases = {
        {"add 203.0.113.7", FirewallVerb::add, {"203.0.113.7"}, true},
        {"remove ::ffff:203.0.113.7", FirewallVerb::remove, {"203.0.113.7"}, true},
        {"destroy 2001:DB8:0:0::7", FirewallVerb::destroy, {"2001:db8::7"}, false},
        {"sync 198.51.100.20 2001:db8::1",
         FirewallVerb::sync,
         {"198.51.100.20", "2001:db8::1"},
         true},
        {"sync", FirewallVerb::sync, {}, true},
        {"clear", FirewallVerb::clear, {}, true},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_firewall_command(c.line);
        ASSERT_TRUE(std::holds_alternative<FirewallCommand>(parsed)) << c.line;
        const FirewallCommand& command = std::get<FirewallCommand>(parsed);
        EXPECT_EQ(command.verb, c.verb) << c.line;
        std::vector<std::string> texts;
        for (const FirewallAddress& address : command.addresses) {
            texts.push_back(firewall_address_text(address));
        }
        EXPECT_EQ(texts, c.addresses) << c.line;
        // `ipv4` is checked for the first address only, so the flag has no effect in the rows
        // without addresses.
        if (!command.addresses.empty()) {
            EXPECT_EQ(command.addresses.front().ipv4, c.ipv4) << c.line;
        }
    }
}

// The helper running in the near namespace, as Ondrel runs it when it is root.
class FirewallHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = NamespacePair::unavailable()) {
            GTEST_SKIP() << "skipped: " << *why;
        }
        pair_ = std::make_unique<NamespacePair>();
        // Namespaces that can't be made skip the test; once they are ready, a failing `nft`
        // command is a failure.
        if (!pair_->ready()) {
            GTEST_SKIP() << "skipped: network namespaces cannot be made on this machine";
        }
        // A table of the test's own, which the helper must leave as it is.
        ASSERT_TRUE(
            pair_
                ->run_in(pair_->near(), {"nft",
                                         "add table inet ofwown; add set inet ofwown keep { type "
                                         "ipv4_addr; elements = { 192.0.2.1 } }; add chain inet "
                                         "ofwown out { type filter hook output priority 10; }; "
                                         "add rule inet ofwown out ip daddr @keep counter"})
                .succeeded());
        // Kept as text and compared again in `TearDown`. The listing includes the rule's packet
        // counter, so it stays equal only while nothing in this namespace sends to 192.0.2.1.
        own_table_ = pair_->nft_near({"list", "table", "inet", "ofwown"});
        ASSERT_FALSE(own_table_.empty());
        start_helper();
    }

    void TearDown() override {
        // gtest calls `TearDown` after a skipped `SetUp` too, when `pair_` may be null or not
        // ready.
        if (pair_ && pair_->ready()) {
            EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ofwown"}), own_table_);
        }
        // The helper runs inside the near namespace, so it goes before the pair that holds it.
        helper_.reset();
        pair_.reset();
    }

    // Also used in mid-test to replace a killed helper. The assertion returns from this function
    // only; when it fails during `SetUp`, gtest doesn't run the test body.
    void start_helper() {
        helper_ =
            std::make_unique<LineProcess>(pair_->inside(pair_->near(), {ONDREL_FIREWALL_HELPER}));
        ASSERT_TRUE(helper_->started());
    }

    // Adds the newline that ends a command, so `line` must hold none itself, or several lines
    // would go out for the one answer awaited. A missing answer becomes a text that matches no
    // expected reply and shows up in the failure message.
    std::string ask(const std::string& line) {
        return helper_->ask(line + "\n").value_or("(no answer)");
    }

    // The placeholder keeps a missing set apart from an empty one: a comparison with an empty list
    // passes only if the set exists.
    std::vector<std::string> v4() {
        return blocked_set(*pair_, "blocked_v4").value_or(std::vector<std::string>{"(no set)"});
    }
    std::vector<std::string> v6() {
        return blocked_set(*pair_, "blocked_v6").value_or(std::vector<std::string>{"(no set)"});
    }
    bool has_table() { return !pair_->nft_near({"list", "table", "inet", "ondrel"}).empty(); }

    std::unique_ptr<NamespacePair> pair_;
    std::unique_ptr<LineProcess> helper_;
    std::string own_table_;
};

TEST_F(FirewallHelperTest, BlockCutsTheConnectionAndUnblockLetsItThroughAgain) {
    const FileDescriptor listener = testing::listen_far(*pair_, 7700);
    FileDescriptor client = testing::connect_near_to_far(*pair_, 7700);
    ASSERT_GE(client.get(), 0);
    FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
    // Bounds each receive on the accepted socket to three seconds. Once packets are dropped
    // nothing more arrives, and a blocking read could wait forever.
    timeval bound{3, 0};
    ::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_TRUE(testing::still_connected(client.get(), accepted.get()));

    ASSERT_EQ(ask("sync"), "ok");
    // `add` and `destroy` do different work: the first keeps the address blocked, the second
    // closes the connections that exist and answers with their number, here the one held by
    // `client`. Blocking first means no new connection can slip in after the close.
    EXPECT_EQ(ask(std::string("add ") + FAR_ADDRESS), "ok");
    EXPECT_EQ(ask(std::string("destroy ") + FAR_ADDRESS), "ok 1");
    EXPECT_FALSE(testing::still_connected(client.get(), accepted.get()));
    EXPECT_LT(testing::connect_near_to_far(*pair_, 7700).get(), 0);
    // Nothing is left to close.
    EXPECT_EQ(ask(std::string("destroy ") + FAR_ADDRESS), "ok 0");

    EXPECT_EQ(ask(std::string("remove ") + FAR_ADDRESS), "ok");
    client = testing::connect_near_to_far(*pair_, 7700);
    ASSERT_GE(client.get(), 0);
    // The timeout belongs to the socket, not to the variable, so the newly accepted one has to be
    // given it again.
    accepted.reset(::accept(listener.get(), nullptr, nullptr));
    ::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    EXPECT_TRUE(testing::still_connected(client.get(), accepted.get()));
}

TEST_F(FirewallHelperTest, TableHoldsExactlyWhatItWasToldThroughAKillAndARestart) {
    // One address is listed twice and must appear once; the two address families go into separate
    // sets.
    EXPECT_EQ(ask("sync 198.51.100.7 203.0.113.9 2001:db8::5 198.51.100.7"), "ok");
    EXPECT_EQ(v4(), (std::vector<std::string>{"198.51.100.7", "203.0.113.9"}));
    EXPECT_EQ(v6(), (std::vector<std::string>{"2001:db8::5"}));

    EXPECT_EQ(ask("add 192.0.2.44"), "ok");
    EXPECT_EQ(ask("add 192.0.2.44"), "ok");
    EXPECT_EQ(ask("remove 198.51.100.7"), "ok");
    EXPECT_EQ(ask("remove 198.51.100.99"), "ok");
    EXPECT_EQ(ask("remove 2001:db8::5"), "ok");
    EXPECT_EQ(v4(), (std::vector<std::string>{"192.0.2.44", "203.0.113.9"}));
    EXPECT_EQ(v6(), (std::vector<std::string>{}));

    // A helper killed outright leaves the table as it was; the next one's
    // sync makes it exact again.
    ::kill(helper_->pid(), SIGKILL);
    EXPECT_EQ(helper_->how_it_ended(), "was ended by signal 9 (Killed)");
    EXPECT_EQ(v4(), (std::vector<std::string>{"192.0.2.44", "203.0.113.9"}));
    start_helper();
    EXPECT_EQ(ask("sync 203.0.113.9 2001:db8::6"), "ok");
    EXPECT_EQ(v4(), (std::vector<std::string>{"203.0.113.9"}));
    EXPECT_EQ(v6(), (std::vector<std::string>{"2001:db8::6"}));

    // A table deleted behind the helper's back comes back whole at the next add.
    ASSERT_TRUE(
        pair_->run_in(pair_->near(), {"nft", "delete", "table", "inet", "ondrel"}).succeeded());
    EXPECT_EQ(ask("add 192.0.2.45"), "ok");
    EXPECT_EQ(v4(), (std::vector<std::string>{"192.0.2.45", "203.0.113.9"}));

    EXPECT_EQ(ask("clear"), "ok");
    // `clear` removes the table itself, not just its elements, and with no table left it still
    // answers `ok`.
    EXPECT_FALSE(has_table());
    EXPECT_EQ(ask("clear"), "ok");
}

TEST_F(FirewallHelperTest, RefusesHostileInputAndChangesNothing) {
    ASSERT_EQ(ask("sync 203.0.113.9"), "ok");
    // The whole ruleset is recorded, not just the helper's table, so a change to any other table
    // would show as well.
    const std::string before = pair_->nft_near({"list", "ruleset"});
    const std::vector<std::string> hostile = {
        "1.2.3.4",
        "add 1.2.3.4; flush ruleset",
        "flush ruleset",
        "add 10.0.0.0/8",
        std::string("add 1.2.3.4\0", 12),
        "add " + many_addresses(100'000),
        "add 127.0.0.1",
        "sync 203.0.113.9 ::1",
        "add 0.0.0.0",
        "destroy 127.0.0.1",
        std::string("add ") + NEAR_ADDRESS,
        // Longer than any command may be: refused without being kept.
        std::string(FIREWALL_LINE_MAX + 10, 'x'),
    };
    for (const std::string& line : hostile) {
        // A refusal is the word `refused`, a space and then more text; only those first eight
        // characters are compared.
        EXPECT_EQ(ask(line).substr(0, 8), "refused ") << line.substr(0, 60);
    }
    EXPECT_EQ(pair_->nft_near({"list", "ruleset"}), before);
    // And it still answers.
    EXPECT_EQ(ask("add 203.0.113.10"), "ok");
}

}  // namespace
}  // namespace ondrel
