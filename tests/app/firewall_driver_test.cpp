// Firewall blocks end to end: the headless driver, run as root inside a
// network namespace of the test's own, keeps the table inet ondrel equal to
// the blocklist across start-ups and a SIGKILL, and removes it when the
// option is switched off.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "os/line_process.hpp"
#include "support/net_namespaces.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::testing {
namespace {

class FirewallDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = NamespacePair::unavailable()) {
            GTEST_SKIP() << "skipped: " << *why;
        }
        pair_ = std::make_unique<NamespacePair>();
        if (!pair_->ready()) {
            GTEST_SKIP() << "skipped: network namespaces cannot be made on this machine";
        }
    }

    // The driver with these arguments, held once it has done all: its lines
    // up to then are in `lines`.
    std::unique_ptr<LineProcess> start(std::vector<std::string> arguments,
                                       std::vector<std::string>& lines) {
        std::vector<std::string> argv = {"env", "HOME=" + home_.path().string(), ONDREL_CYCLE,
                                         "--cycles", "0"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        argv.push_back("--hold");
        auto driver = std::make_unique<LineProcess>(pair_->inside(pair_->near(), argv));
        while (std::optional<std::string> line = driver->read_line()) {
            if (*line == "[\"held\",null]") {
                return driver;
            }
            lines.push_back(*line);
        }
        ADD_FAILURE() << "the driver ended before holding: " << driver->how_it_ended();
        return driver;
    }

    std::vector<std::string> run(std::vector<std::string> arguments) {
        std::vector<std::string> lines;
        std::unique_ptr<LineProcess> driver = start(std::move(arguments), lines);
        driver.reset();  // its input ends: it closes as the window does
        return lines;
    }

    std::vector<std::string> v4() {
        return blocked_set(*pair_, "blocked_v4").value_or(std::vector<std::string>{"(no set)"});
    }
    const boost::json::value* config_member(const char* key) {
        return read_json(DataPaths::for_home(home_.path()).config_path)
            .as_object()
            .if_contains(key);
    }

    std::unique_ptr<NamespacePair> pair_;
    TempDir home_;
};

TEST_F(FirewallDriverTest, TableHoldsTheBlocklistThroughStartUpsAndAKill) {
    // Never chosen: not in the configuration, and no table.
    run({"--block", "198.51.100.7"});
    EXPECT_EQ(config_member("firewall_blocks"), nullptr);
    EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ondrel"}), "");

    const std::vector<std::string> lines =
        run({"--firewall-blocks", "on", "--block", "203.0.113.9", "--block", "127.0.0.1"});
    EXPECT_EQ(v4(), (std::vector<std::string>{"198.51.100.7", "203.0.113.9"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[\"firewall\",\"127.0.0.1 is not blocked at the firewall: it is a "
                        "loopback address\"]"),
              lines.end());
    ASSERT_NE(config_member("firewall_blocks"), nullptr);
    EXPECT_EQ(*config_member("firewall_blocks"), true);

    // A start-up with the option on: synchronised, then one address less.
    run({"--unblock", "198.51.100.7"});
    EXPECT_EQ(v4(), (std::vector<std::string>{"203.0.113.9"}));

    // Killed outright after a block: the table keeps it, as the journal does.
    std::vector<std::string> ignored;
    std::unique_ptr<LineProcess> driver = start({"--block", "192.0.2.44"}, ignored);
    ::kill(driver->pid(), SIGKILL);
    EXPECT_EQ(driver->how_it_ended(), "was ended by signal 9 (Killed)");
    EXPECT_EQ(v4(), (std::vector<std::string>{"192.0.2.44", "203.0.113.9"}));
    // Whatever else came into the set meanwhile, the next start-up makes it
    // the blocklist again.
    ASSERT_TRUE(pair_
                    ->run_in(pair_->near(), {"nft",
                                             "add element inet ondrel blocked_v4 { "
                                             "192.0.2.99 }"})
                    .succeeded());
    run({});
    EXPECT_EQ(v4(), (std::vector<std::string>{"192.0.2.44", "203.0.113.9"}));

    run({"--firewall-blocks", "off"});
    EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ondrel"}), "");
    EXPECT_EQ(*config_member("firewall_blocks"), false);
    // Off, a start-up leaves the firewall alone.
    run({"--block", "192.0.2.45"});
    EXPECT_EQ(pair_->nft_near({"list", "table", "inet", "ondrel"}), "");
}

TEST_F(FirewallDriverTest, ACycleClosesWhatABlockedPeerStillHas) {
    // Blocked while the option was off: its connection to a router port stays.
    run({"--block", FAR_ADDRESS});
    const FileDescriptor listener = listen_far(*pair_, 15365);
    FileDescriptor client = connect_near_to_far(*pair_, 15365);
    ASSERT_GE(client.get(), 0);
    FileDescriptor accepted(::accept(listener.get(), nullptr, nullptr));
    timeval bound{3, 0};
    ::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ASSERT_TRUE(still_connected(client.get(), accepted.get()));

    // Turning the option on blocks what is new; the cycle that still lists
    // the connection closes it.
    const std::vector<std::string> lines = run({"--firewall-blocks", "on", "--cycles", "1"});
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  std::string("[\"firewall\",\"Closed 1 connection of ") + FAR_ADDRESS + "\"]"),
        lines.end());
    EXPECT_FALSE(still_connected(client.get(), accepted.get()));
}

}  // namespace
}  // namespace ondrel::testing
