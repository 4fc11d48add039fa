// Firewall blocks as the application keeps them: the real ondrel-firewall,
// started inside namespaces of the test's own, following the blocklist, and
// turning itself off when the helper cannot be had.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/firewall_blocks.hpp"
#include "support/net_namespaces.hpp"
#include "support/temp_dir.hpp"

namespace ondrel {
namespace {

using testing::blocked_set;
using testing::FAR_ADDRESS;
using testing::NamespacePair;

std::vector<std::string> texts_of(const std::vector<FirewallEvent>& events,
                                  FirewallEvent::Kind kind) {
    std::vector<std::string> texts;
    for (const FirewallEvent& event : events) {
        if (event.kind == kind) {
            texts.push_back(event.text);
        }
    }
    return texts;
}

TEST(FirewallBlocksFailures, AHelperThatNeverAnswersDoesNotKeepTheProgramFromClosing) {
    // As pkexec does while its dialog waits for the password: it has the
    // command and says nothing. The helper tells the test through a FIFO once
    // it holds the command, so that closing finds the thread waiting for it.
    testing::TempDir dir;
    const std::string told = (dir.path() / "told").string();
    ASSERT_EQ(::mkfifo(told.c_str(), 0600), 0);
    {
        FirewallBlocks firewall({"sh", "-c", "read line; echo > \"$0\"; exec sleep 600", told},
                                real_system());
        firewall.turn_on({"198.51.100.7"});
        std::ifstream(told).get();
    }  // a hang here is the fault
}

TEST(FirewallBlocksFailures, AHelperThatCannotBeHadTurnsTheOptionOffOnce) {
    struct Case {
        std::vector<std::string> command;
        std::string told;
    };
    const std::vector<Case> cases = {
        {{"/nonexistent/ondrel-firewall"},
         "Firewall blocks turned off: ondrel-firewall could not be started: No such file or "
         "directory"},
        // What pkexec does when the dialog is dismissed, or no agent can ask.
        {{"sh", "-c", "exit 126"},
         "Firewall blocks turned off: the administrator password was not given"},
        {{"sh", "-c", "exit 127"},
         "Firewall blocks turned off: no authorisation to change the firewall (a refused "
         "password, or no polkit agent to ask for one)"},
        // A helper that cannot reach nftables answers, and the option goes off.
        {{"sh", "-c", "read line; echo 'failed Operation not permitted'; read line"},
         "Firewall blocks turned off: failed Operation not permitted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.told);
        FirewallBlocks firewall(c.command, real_system());
        firewall.turn_on({"198.51.100.7"});
        firewall.block("198.51.100.8");
        firewall.wait_idle();
        EXPECT_FALSE(firewall.on()) << c.told;
        EXPECT_EQ(texts_of(firewall.take_events(), FirewallEvent::Kind::turned_off),
                  std::vector<std::string>{c.told});
        EXPECT_FALSE(firewall.enforced_since("198.51.100.7"));
    }
}

TEST(FirewallBlocksFailures, AnErrorOnItsThreadTurnsTheOptionOff) {
    System system = real_system();
    system.machine_addresses = []() -> std::vector<IpAddress> {
        throw std::runtime_error("the interfaces could not be listed");
    };
    FirewallBlocks firewall({"sh", "-c", "while read line; do echo ok; done"}, system);
    firewall.turn_on({"198.51.100.7"});
    firewall.wait_idle();
    EXPECT_FALSE(firewall.on());
    EXPECT_EQ(
        texts_of(firewall.take_events(), FirewallEvent::Kind::turned_off),
        std::vector<std::string>{"Firewall blocks turned off: the interfaces could not be listed"});
}

TEST(FirewallBlocksFailures, AKernelThatCannotCloseSocketsIsToldOfOnce) {
    // A helper on such a kernel: the table works, closing sockets does not.
    FirewallBlocks firewall({"sh", "-c",
                             "while read line; do case \"$line\" in destroy*) echo 'unsupported "
                             "the kernel cannot close sockets'; ;; *) echo ok; ;; esac; done"},
                            real_system());
    firewall.turn_on({"198.51.100.7"});
    firewall.block("198.51.100.8");
    firewall.cut({"198.51.100.7", "198.51.100.8"});
    firewall.wait_idle();
    const std::vector<FirewallEvent> events = firewall.take_events();
    EXPECT_EQ(
        texts_of(events, FirewallEvent::Kind::cannot_close),
        std::vector<std::string>{
            "Connections of blocked peers cannot be closed: the kernel cannot close sockets"});
    EXPECT_TRUE(firewall.on());
    EXPECT_TRUE(firewall.enforced_since("198.51.100.8"));
}

class FirewallBlocksTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = NamespacePair::unavailable()) {
            GTEST_SKIP() << "skipped: " << *why;
        }
        pair_ = std::make_unique<NamespacePair>();
        if (!pair_->ready()) {
            GTEST_SKIP() << "skipped: network namespaces cannot be made on this machine";
        }
        firewall_ = std::make_unique<FirewallBlocks>(
            pair_->inside(pair_->near(), {ONDREL_FIREWALL_HELPER}), real_system());
    }
    void TearDown() override {
        firewall_.reset();
        pair_.reset();
    }

    std::vector<std::string> v4() {
        firewall_->wait_idle();
        return blocked_set(*pair_, "blocked_v4").value_or(std::vector<std::string>{"(no set)"});
    }

    std::unique_ptr<NamespacePair> pair_;
    std::unique_ptr<FirewallBlocks> firewall_;
};

TEST_F(FirewallBlocksTest, TableFollowsTheBlocklistAndNeverHoldsLocalAddresses) {
    firewall_->turn_on(
        {"203.0.113.9", "127.0.0.1", "0.0.0.0", "not-an-address", "10.0.0.0/8", "198.51.100.7"});
    EXPECT_EQ(v4(), (std::vector<std::string>{"198.51.100.7", "203.0.113.9"}));
    const std::vector<FirewallEvent> events = firewall_->take_events();
    EXPECT_EQ(texts_of(events, FirewallEvent::Kind::not_enforced),
              (std::vector<std::string>{
                  "127.0.0.1 is not blocked at the firewall: it is a loopback address",
                  "0.0.0.0 is not blocked at the firewall: it is a wildcard address",
                  "not-an-address is not blocked at the firewall: it is not a single IP address",
                  "10.0.0.0/8 is not blocked at the firewall: it is not a single IP address"}));
    EXPECT_TRUE(firewall_->enforced_since("203.0.113.9"));
    EXPECT_FALSE(firewall_->enforced_since("127.0.0.1"));

    firewall_->block("192.0.2.44");
    firewall_->block("::1");
    firewall_->unblock("203.0.113.9");
    EXPECT_EQ(v4(), (std::vector<std::string>{"192.0.2.44", "198.51.100.7"}));
    EXPECT_EQ(texts_of(firewall_->take_events(), FirewallEvent::Kind::enforced),
              std::vector<std::string>{"192.0.2.44 is blocked at the firewall"});
    EXPECT_FALSE(firewall_->enforced_since("203.0.113.9"));

    // Turning on again is a start-up: the table holds the blocklist as it is now.
    firewall_->turn_on({"198.51.100.7", "198.51.100.8"});
    EXPECT_EQ(v4(), (std::vector<std::string>{"198.51.100.7", "198.51.100.8"}));

    firewall_->turn_off();
    firewall_->wait_idle();
    EXPECT_FALSE(firewall_->on());
    EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ondrel"}), "");
    // Off, the blocklist's changes go nowhere.
    firewall_->block("192.0.2.45");
    firewall_->wait_idle();
    EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ondrel"}), "");
}

TEST_F(FirewallBlocksTest, TurnedOffBeforeTheStartUpSyncRanTheTableStillGoes) {
    // An earlier run leaves its table behind, as closing does.
    firewall_->turn_on({"203.0.113.9"});
    ASSERT_EQ(v4(), std::vector<std::string>{"203.0.113.9"});
    firewall_ = std::make_unique<FirewallBlocks>(
        pair_->inside(pair_->near(), {ONDREL_FIREWALL_HELPER}), real_system());

    // Switched off at once after the start-up turned it on, and once more:
    // the helper may not have been started yet, or may be.
    firewall_->turn_on({"203.0.113.9"});
    firewall_->turn_off();
    firewall_->turn_off();
    firewall_->wait_idle();
    EXPECT_FALSE(firewall_->on());
    EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ondrel"}), "");
}

TEST_F(FirewallBlocksTest, BlockingCutsTheConnectionAndUnblockingLetsItThrough) {
    const FileDescriptor listener = testing::listen_far(*pair_, 7701);
    FileDescriptor client = testing::connect_near_to_far(*pair_, 7701);
    ASSERT_GE(client.get(), 0);
    FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
    timeval bound{3, 0};
    ::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    firewall_->turn_on({});
    firewall_->block(FAR_ADDRESS);
    firewall_->wait_idle();
    EXPECT_EQ(texts_of(firewall_->take_events(), FirewallEvent::Kind::closed),
              std::vector<std::string>{std::string("Closed 1 connection of ") + FAR_ADDRESS});
    EXPECT_FALSE(testing::still_connected(client.get(), accepted.get()));
    EXPECT_LT(testing::connect_near_to_far(*pair_, 7701).get(), 0);

    firewall_->unblock(FAR_ADDRESS);
    firewall_->wait_idle();
    client = testing::connect_near_to_far(*pair_, 7701);
    ASSERT_GE(client.get(), 0);
    accepted.reset(::accept(listener.get(), nullptr, nullptr));
    ::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    EXPECT_TRUE(testing::still_connected(client.get(), accepted.get()));
}

}  // namespace
}  // namespace ondrel
