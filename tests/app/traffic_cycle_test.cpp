// A cycle over sockets whose source counts their bytes: each connection's
// rate over the last cycle, the peer's totals and the minute's bandwidth.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/application.hpp"
#include "core/activity.hpp"
#include "support/app_access.hpp"
#include "support/own_system.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::testing {
namespace {

// A socket of the peer 198.51.100.7 from local port `port`, seen at
// 12:00:`second` having carried `in` and `out` bytes.
ConnectionRecord carrying(std::int64_t port, int second, std::uint64_t in, std::uint64_t out) {
    ConnectionRecord record;
    record.proto = "tcp";
    record.local_ip = "192.168.1.20";
    record.local_port = port;
    record.remote_ip = "198.51.100.7";
    record.remote_port = 15365;
    record.state = "ESTAB";
    record.observed_at = "2024-05-01T12:00:" + std::string(second < 10 ? "0" : "") +
                         std::to_string(second) + "+00:00";
    record.classification = "i2p_likely";
    record.action = "observe";
    record.traffic = SocketTraffic{in, out, 41'500};
    return record;
}

TEST(TrafficCycle, RatesComeFromThePreviousCyclesReadingAndTotalsFromEverySighting) {
    TempDir home;
    OndrelApp app(DataPaths::for_home(home.path()), own_system());
    const struct {
        std::vector<ConnectionRecord> records;
        // The rate of each record, as the index holds it after the cycle.
        std::vector<std::optional<TrafficRate>> rates;
        ByteCounts peer_total;
    } cycles[] = {
        {{carrying(1000, 0, 1000, 100), carrying(1001, 0, 0, 0)},
         {std::nullopt, std::nullopt},
         {1000, 100}},
        // Five seconds later: 5000 and 500 bytes more on the first socket;
        // the second is gone.
        {{carrying(1000, 5, 6000, 600)}, {TrafficRate{1000, 100}}, {6000, 600}},
        // The second is back: what it carried since its last reading counts,
        // but it has no rate, since the previous cycle did not list it.
        {{carrying(1000, 10, 6000, 600), carrying(1001, 10, 500, 50)},
         {TrafficRate{0, 0}, std::nullopt},
         {6500, 650}},
        // A counter that went down is a new socket under the same key.
        {{carrying(1000, 15, 200, 600)}, {TrafficRate{40, 0}}, {6700, 650}},
        // Listed twice in one cycle: the second reading adds what it moved
        // since the first, and keeps the first's rate.
        {{carrying(1000, 20, 400, 600), carrying(1000, 20, 450, 610)},
         {TrafficRate{40, 0}, TrafficRate{40, 0}},
         {6950, 660}},
    };
    for (std::size_t i = 0; i < std::size(cycles); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        const auto& cycle = cycles[i];
        ASSERT_TRUE(AppAccess::store_cycle(app, cycle.records).saved);
        AppAccess::store(app).read([&](const JSONStore& documents, const StoreIndexes& indexes) {
            for (std::size_t r = 0; r < cycle.records.size(); ++r) {
                const RecordPtr stored = indexes.records.find(record_key(cycle.records[r]));
                ASSERT_NE(stored, nullptr);
                EXPECT_EQ(stored->rate, cycle.rates[r]) << "record " << r;
                // The index keeps the last record of a key.
                const bool last_of_key =
                    std::none_of(cycle.records.begin() + static_cast<std::ptrdiff_t>(r) + 1,
                                 cycle.records.end(), [&](const ConnectionRecord& later) {
                                     return record_key(later) == record_key(cycle.records[r]);
                                 });
                if (last_of_key) {
                    EXPECT_EQ(stored->traffic, cycle.records[r].traffic);
                }
            }
            EXPECT_EQ(documents.peer("198.51.100.7")->traffic, cycle.peer_total);
        });
    }

    // All five cycles ran in one minute: its point holds what they moved,
    // all but what the sockets had carried before the first cycle.
    AppAccess::store(app).read([&](const JSONStore& documents, const StoreIndexes&) {
        const ActivityPoint* point = documents.activity().find(*minute_of("2024-05-01T12:00:00Z"));
        ASSERT_NE(point, nullptr);
        EXPECT_EQ(point->bytes_in, 5950);
        EXPECT_EQ(point->bytes_out, 560);
        EXPECT_EQ(to_json(*point).at("bytes_in"), 5950);
    });

    // The export carries the documents as stored: the peer's totals, each
    // connection's last reading and the minute's bytes.
    const boost::json::object snapshot = AppAccess::snapshot(app, Statistics{});
    const boost::json::value& peer = snapshot.at("peers").at("198.51.100.7");
    EXPECT_EQ(peer.at("bytes_in"), 6950);
    EXPECT_EQ(peer.at("bytes_out"), 660);
    const boost::json::value& history =
        snapshot.at("connection_history").at(record_key(carrying(1001, 0, 0, 0)));
    EXPECT_EQ(history.at("bytes_in"), 500);
    EXPECT_EQ(snapshot.at("activity").as_array().back().at("bytes_out"), 560);
}

}  // namespace
}  // namespace ondrel::testing
