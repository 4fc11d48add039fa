// Which of the cycles' events become notifications: returns of blocked peers,
// bursts, the quiet time per peer and Kill Blocked's SIGTERMs, over scripted
// sequences of cycles at a fixed clock.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/announcer.hpp"

namespace ondrel::testing {
namespace {

using std::chrono::minutes;

// One record a cycle lists.
struct Listed {
    std::string ip;
    bool blocked = true;
    std::string process = "java";
};

struct Cycle {
    minutes at;
    std::vector<Listed> listed;
    std::vector<std::string> bodies;  // what the cycle announces, in order
    bool announce = true;
    std::vector<SignalSent> signals = {};
};

std::vector<std::string> run_cycle(Announcer& announcer, const Cycle& cycle) {
    CycleSightings sightings;
    for (const Listed& record : cycle.listed) {
        sightings.add(record.ip, record.blocked, record.process);
    }
    std::vector<std::string> bodies;
    for (const Notification& notification :
         announcer.after_scan(std::move(sightings), cycle.signals,
                              Announcer::TimePoint() + cycle.at, cycle.announce)) {
        bodies.push_back(notification.body);
    }
    return bodies;
}

void run_script(const std::vector<Cycle>& script) {
    Announcer announcer;
    for (std::size_t step = 0; step < script.size(); ++step) {
        SCOPED_TRACE("cycle " + std::to_string(step + 1));
        EXPECT_EQ(run_cycle(announcer, script[step]), script[step].bodies);
    }
}

const std::string PEER = "198.51.100.7";
const std::string BACK = "Blocked peer 198.51.100.7 is back: 1 connection (java)";

TEST(Announcer, ABlockedPeerIsAnnouncedOncePerReturnAndAtMostOnceInTenMinutes) {
    run_script({
        // The first cycle has nothing before it: a peer listed then is not back.
        {minutes(0), {{PEER}}, {}},
        {minutes(1), {}, {}},
        {minutes(2), {{PEER}}, {BACK}},
        // Staying is no return.
        {minutes(3), {{PEER}}, {}},
        {minutes(4), {}, {}},
        // Back again within ten minutes of the last announcement: not told.
        {minutes(11), {{PEER}}, {}},
        {minutes(12), {}, {}},
        {minutes(13), {{PEER}}, {BACK}},
    });
}

TEST(Announcer, AReturnNamesTheConnectionsAndTheirProcesses) {
    run_script({
        {minutes(0), {{"192.0.2.1", false}}, {}},
        {minutes(1),
         {{PEER, true, "java"}, {PEER, true, "curl"}, {PEER, true, "java"}, {"192.0.2.1", false}},
         {"Blocked peer 198.51.100.7 is back: 3 connections (java, curl)"}},
    });
    run_script({
        {minutes(0), {}, {}},
        {minutes(1),
         {{PEER, true, ""}, {PEER, true, ""}},
         {"Blocked peer 198.51.100.7 is back: 2 connections"}},
    });
}

// A peer blocked while connected was there in the cycle before: no return.
TEST(Announcer, APeerBlockedWhileListedIsNotBack) {
    run_script({
        {minutes(0), {{PEER, false}}, {}},
        {minutes(1), {{PEER, true}}, {}},
    });
}

TEST(Announcer, MoreThanThreeReturnsInACycleAreSummarised) {
    auto peers = [](int count) {
        std::vector<Listed> listed;
        for (int i = 1; i <= count; ++i) {
            listed.push_back({"198.51.100." + std::to_string(i)});
        }
        return listed;
    };
    run_script({
        {minutes(0), {}, {}},
        {minutes(1),
         peers(3),
         {"Blocked peer 198.51.100.1 is back: 1 connection (java)",
          "Blocked peer 198.51.100.2 is back: 1 connection (java)",
          "Blocked peer 198.51.100.3 is back: 1 connection (java)"}},
        {minutes(2), {}, {}},
        // The three told a minute ago are left out of the count.
        {minutes(3),
         peers(8),
         {"5 blocked peers are back: 198.51.100.4, 198.51.100.5, 198.51.100.6, 198.51.100.7, "
          "198.51.100.8"}},
        {minutes(4), {}, {}},
        {minutes(20),
         peers(7),
         {"7 blocked peers are back: 198.51.100.1, 198.51.100.2, 198.51.100.3, 198.51.100.4, "
          "198.51.100.5 and 2 more"}},
    });
}

// Switched off, nothing is told, but the cycles still count: a peer that came
// back meanwhile is not told of once notifications are on again.
TEST(Announcer, NotificationsOffAnnounceNothingButKeepCounting) {
    run_script({
        {minutes(0), {}, {}},
        {minutes(1), {{PEER}}, {}, false},
        {minutes(2), {{PEER}}, {}},
        {minutes(3), {}, {}},
        {minutes(4), {{PEER}}, {BACK}},
    });
}

TEST(Announcer, KillBlockedSignalsAreToldPerPeerAtMostOnceInTenMinutes) {
    const std::vector<SignalSent> one{{PEER, 2211, "java"}};
    const std::vector<SignalSent> two_of_a_peer{{PEER, 2211, "java"}, {PEER, 2212, ""}};
    std::vector<SignalSent> five;
    for (int i = 1; i <= 5; ++i) {
        five.push_back({"198.51.100." + std::to_string(i % 3), 3000 + i, "java"});
    }
    run_script({
        // Unlike a return, a signal of the first cycle is news.
        {minutes(0), {{PEER}}, {"Sent SIGTERM to java (pid 2211) for 198.51.100.7"}, true, one},
        {minutes(1), {{PEER}}, {}, true, one},
        {minutes(10),
         {{PEER}},
         {"Sent SIGTERM to java (pid 2211) for 198.51.100.7",
          "Sent SIGTERM to unknown (pid 2212) for 198.51.100.7"},
         true,
         two_of_a_peer},
        {minutes(11),
         {},
         {"Sent SIGTERM to 5 processes for 198.51.100.1, 198.51.100.2, 198.51.100.0"},
         true,
         five},
    });
}

// A peer that comes back and is signalled in the same cycle gets both.
TEST(Announcer, AReturnAndItsSignalAreBothTold) {
    run_script({
        {minutes(0), {}, {}},
        {minutes(1),
         {{PEER}},
         {BACK, "Sent SIGTERM to java (pid 2211) for 198.51.100.7"},
         true,
         {{PEER, 2211, "java"}}},
    });
}

}  // namespace
}  // namespace ondrel::testing
