// Where peers are: the cache of locations, the worker that fills it, and what
// the peer table, its filter, its sort, the chart and the export make of it.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <string>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/country_counts.hpp"
#include "app/peer_locations.hpp"
#include "app/settings.hpp"
#include "app/shown_peers.hpp"
#include "app_test_support.hpp"
#include "support/app_access.hpp"
#include "support/location_db.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

namespace json = boost::json;
using testing::AppAccess;
using testing::own_system;
using testing::TempDir;
using testing::TempHome;
using testing::wait_until;
using testing::write_file;

// Checks peer locations from the bottom up: first the cache alone, filled by direct lookup()
// calls, then the two settings read from the configuration, then a whole application that fills
// the cache itself. The first fixture writes a small database into a temporary directory; the
// second builds on it with a home whose configuration and peers file must be on disk before the
// application is constructed. There the locations come later than the peers, so tests that read
// located rows first wait for take_found_locations().
class PeerLocationsTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::write_location_database(database_); }

    // Must stay above database_: members are initialised in the order they are declared, and the
    // path below is built from this directory.
    TempDir dir_;
    std::filesystem::path database_ = dir_.path() / "location.db";
};

TEST_F(PeerLocationsTest, OneLookupPerAddressWhateverItsSpelling) {
    PeerLocations locations(database_);
    // An empty optional means that the address was not looked up yet. This differs from an
    // optional that holds a null pointer, which means looked up and not found.
    EXPECT_EQ(locations.cached("203.0.113.5"), std::nullopt);
    const PeerLocationPtr found = locations.lookup("203.0.113.5");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->country_code, "DE");
    EXPECT_EQ(found->as_name, "Hetzner Online GmbH");
    for (const char* spelling : {"203.0.113.5", "::ffff:203.0.113.5", "[::ffff:203.0.113.5]"}) {
        // The pointers are compared, not the contents: the IPv4-mapped spelling, with or without
        // brackets, has to reach the entry made for the plain one, with no lookup of its own.
        EXPECT_EQ(locations.cached(spelling), found) << spelling;
    }
    // Addresses of one network share one location.
    EXPECT_EQ(locations.lookup("203.0.113.77"), found);
    // A miss is kept too, as no location.
    EXPECT_EQ(locations.lookup("8.8.8.8"), nullptr);
    // The typed null matters: it compares as an optional holding a null pointer, so an answer of
    // "not looked up" would fail here.
    EXPECT_EQ(locations.cached("8.8.8.8"), PeerLocationPtr());
    // An address the database does not hold is an ordinary answer, not a problem to tell.
    EXPECT_EQ(locations.take_problem(), std::nullopt);
}

TEST_F(PeerLocationsTest, LocalAddressesAndTextThatIsNoAddressAreNeverLookedUp) {
    PeerLocations locations(database_);
    // The test database puts 10/8 in Germany: a lookup would say so.
    for (const char* local :
         {"10.0.0.5", "127.0.0.1", "192.168.1.20", "fe80::1%eth0", "::1", "*"}) {
        // No lookup() comes before this, yet a local address already has an answer. Both levels
        // are tested, the optional and the pointer inside it, because the next lines go through
        // both.
        const std::optional<PeerLocationPtr> cached = locations.cached(local);
        ASSERT_TRUE(cached && *cached) << local;
        EXPECT_TRUE((*cached)->local) << local;
        EXPECT_EQ(country_text(cached->get()), "local");
        EXPECT_EQ(network_text(cached->get()), "local");
    }
    // An address with a port counts as no address, and so does one with three parts. Unlike the
    // local ones these have no cached answer, and looking them up gives null.
    for (const char* text : {"", "not an address", "203.0.113", "203.0.113.5:443"}) {
        EXPECT_EQ(locations.cached(text), std::nullopt) << text;
        EXPECT_EQ(locations.lookup(text), nullptr) << text;
    }
}

TEST(PeerLocations, AMissingDatabaseIsToldOnceAndShowsNothing) {
    TempDir dir;
    // A path that does not exist is accepted here; it shows only once the first lookup needs the
    // database.
    PeerLocations locations(dir.path() / "missing.db");
    EXPECT_EQ(locations.take_problem(), std::nullopt);  // not yet looked
    EXPECT_EQ(locations.lookup("203.0.113.5"), nullptr);
    // Taking the problem also clears it. The lookup of another address below fails for the same
    // reason but must not raise it a second time.
    EXPECT_EQ(locations.take_problem(),
              "No location database at " + (dir.path() / "missing.db").string());
    EXPECT_EQ(locations.lookup("2001:db8::1"), nullptr);
    EXPECT_EQ(locations.take_problem(), std::nullopt);
    EXPECT_EQ(country_text(nullptr), "\u2014");
    EXPECT_EQ(network_text(nullptr), "\u2014");
}

// Four threads ask for the same 200 addresses, 2001:db8::0 to 2001:db8::199, which lie in one
// network. Whichever thread comes first, all must end with the same shared location.
TEST_F(PeerLocationsTest, LookupsFromManyThreadsAgree) {
    PeerLocations locations(database_);
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized after, so each thread can write its own
    // element without a lock.
    std::vector<PeerLocationPtr> found(4);
    for (std::size_t t = 0; t < found.size(); ++t) {
        // The index is captured by value because the loop changes it while the threads run; the
        // rest is captured by reference and stays alive until the joins.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                found[t] = locations.lookup("2001:db8::" + std::to_string(i));
            }
        });
    }
    // The results may be read only after every join, since the threads write them without a lock.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const PeerLocationPtr& location : found) {
        ASSERT_TRUE(location);
        EXPECT_EQ(location, found[0]);
        EXPECT_EQ(network_text(location.get()), "AS64501 R\u00e9seaux d'Exemple SAS");
    }
}

TEST(LocationSetting, AnyTextThatIsNotEmptyIsThePath) {
    const struct {
        const char* config;
        const char* path;
    } cases[] = {
        {R"({})", "/usr/share/libloc-location/location.db"},
        {R"({"location_db": ""})", "/usr/share/libloc-location/location.db"},
        {R"({"location_db": 5})", "/usr/share/libloc-location/location.db"},
        {R"({"location_db": null})", "/usr/share/libloc-location/location.db"},
        {R"([])", "/usr/share/libloc-location/location.db"},
        {R"({"location_db": "/srv/geo/location.db"})", "/srv/geo/location.db"},
        {R"({"location_db": "relative.db"})", "relative.db"},
    };
    for (const auto& c : cases) {
        // A missing key, a number, a null and a configuration that is not even an object all fall
        // back to the default path. A relative path is handed back as written, not made absolute.
        EXPECT_EQ(location_database_path(json::parse(c.config)), c.path) << c.config;
    }
}

TEST(LocationSetting, TheShownPeerColumnsAreKeptInTheLayout) {
    WindowLayout layout = layout_from_config(json::parse(R"({"column_widths": {}})"));
    // No key gives no choice at all, which is kept apart from a list with nothing in it.
    EXPECT_EQ(layout.shown_peer_columns, std::nullopt);
    layout =
        layout_from_config(json::parse(R"({"shown_peer_columns": ["network", 3, "country"]})"));
    // The 3 is dropped because it is not text; the names around it keep their order.
    EXPECT_EQ(layout.shown_peer_columns, (std::vector<std::string>{"network", "country"}));
    json::object config;
    store_layout_in_config(config, layout);
    EXPECT_EQ(config.at("shown_peer_columns"), json::parse(R"(["network", "country"])"));
    // Nothing chosen: nothing written.
    json::object untouched;
    // Leaving the key out means that the next read finds no choice again.
    store_layout_in_config(untouched, WindowLayout{});
    EXPECT_FALSE(untouched.contains("shown_peer_columns"));
}

// A home whose configuration names the test database, and whose peers sit in
// each of its networks, in a local range and nowhere.
class LocatedAppTest : public PeerLocationsTest {
  protected:
    // GoogleTest calls only the most derived SetUp, so the base one is called by hand; without it
    // the configuration would name a database that was never written.
    void SetUp() override {
        PeerLocationsTest::SetUp();
        std::filesystem::create_directories(home_.paths().data_dir);
        json::object config;
        config["location_db"] = database_.string();
        write_file(home_.paths().config_path, json::serialize(config));
        json::object peers;
        // The order counts: the expected cells below follow it row by row. The times are chosen
        // for the chart: one peer an hour older than most, one a month older, and one with a time
        // that does not parse.
        const std::pair<const char*, const char*> seen[] = {
            {"203.0.113.5", "2024-05-01T10:00:00+00:00"},
            {"2001:db8::1", "2024-05-01T10:00:00+00:00"},
            {"203.0.113.9", "2024-05-01T09:00:00+00:00"},
            {"10.0.0.5", "2024-05-01T10:00:00+00:00"},
            {"8.8.8.8", "2024-05-01T10:00:00+00:00"},
            {"192.0.2.1", "2024-04-01T10:00:00+00:00"},
            {"2001:db8:5::2", "not a time"},
        };
        for (const auto& [ip, last_seen] : seen) {
            // The reference is used only within this pass, because adding the next peer may move
            // the stored values.
            json::object& peer = peers[ip].emplace_object();
            peer["ip"] = ip;
            peer["last_seen"] = last_seen;
        }
        write_file(home_.paths().peers_path, json::serialize(peers));
    }

    // The listed peers once the worker has found every location it can.
    std::vector<IndexedPeer> located_peers(OndrelApp& app) {
        // An ASSERT cannot stand in a function that returns a value, so a wait that runs out is
        // recorded as a failure and the rows are returned all the same.
        EXPECT_TRUE(wait_until([&] { return app.take_found_locations(); }));
        return app.all_peers();
    }

    TempHome home_;
};

std::vector<std::string> shown_ips(const ShownPeers& shown) {
    std::vector<std::string> ips;
    for (const IndexedPeer& row : shown.rows()) {
        ips.push_back(row.peer->listing.ip);
    }
    return ips;
}

TEST_F(LocatedAppTest, ThePeerTableShowsFiltersAndSortsByWhereThePeersAre) {
    OndrelApp app(home_.paths(), own_system());
    const std::vector<IndexedPeer> peers = located_peers(app);
    std::vector<std::string> countries;
    std::vector<std::string> networks;
    for (const IndexedPeer& row : peers) {
        countries.push_back(peer_cell(*row.peer, PeerColumn::country));
        networks.push_back(peer_cell(*row.peer, PeerColumn::network));
    }
    EXPECT_EQ(countries,
              (std::vector<std::string>{"DE (Germany)", "FR (France)", "DE (Germany)", "local",
                                        "\u2014", "US (United States of America)", "JP (Japan)"}));
    EXPECT_EQ(networks,
              (std::vector<std::string>{
                  "AS24940 Hetzner Online GmbH", "AS64501 R\u00e9seaux d'Exemple SAS",
                  "AS24940 Hetzner Online GmbH", "local", "\u2014", "\u2014", "AS64502"}));

    const struct {
        const char* filter;
        std::vector<std::string> ips;
    } filters[] = {
        {"germany", {"203.0.113.5", "203.0.113.9"}},
        {"HETZNER", {"203.0.113.5", "203.0.113.9"}},
        {"r\u00e9seaux", {"2001:db8::1"}},
        {"jp", {"2001:db8:5::2"}},
        {"united states", {"192.0.2.1"}},
    };
    for (const auto& f : filters) {
        ShownPeers shown;
        // Matching ignores case in both directions and looks at the country code, the country name
        // and the network name. Sorting by address fixes the order where two peers match.
        shown.rebuild(make_peer_filter(f.filter), PeerSort{PeerColumn::ip, false}, peers);
        EXPECT_EQ(shown_ips(shown), f.ips) << f.filter;
    }

    ShownPeers shown;
    shown.rebuild(make_peer_filter(""), PeerSort{PeerColumn::country, false}, peers);
    // Case is ignored here too: "local" falls between "JP" and "US", where a plain byte comparison
    // would put it after "US". Peers with no country come last.
    EXPECT_EQ(shown_ips(shown),
              (std::vector<std::string>{"203.0.113.5", "203.0.113.9", "2001:db8::1",
                                        "2001:db8:5::2", "10.0.0.5", "192.0.2.1", "8.8.8.8"}));
    // Networks by their number, then "local", then none.
    shown.sort_by(PeerSort{PeerColumn::network, true});
    EXPECT_EQ(shown_ips(shown),
              (std::vector<std::string>{"8.8.8.8", "192.0.2.1", "10.0.0.5", "2001:db8:5::2",
                                        "2001:db8::1", "203.0.113.5", "203.0.113.9"}));
}

TEST_F(LocatedAppTest, TheChartCountsDistinctPeersOfTheSpanByCountry) {
    OndrelApp app(home_.paths(), own_system());
    // Called only for its wait; the rows are not needed.
    located_peers(app);
    const auto at = [](const char* text) { return parse_iso(text)->instant; };
    EXPECT_EQ(app.peers_by_country(at("2024-05-01T09:30:00+00:00"), 15),
              (std::vector<CountryPeers>{{"DE", "Germany", 1}, {"FR", "France", 1}}));
    // The wider span adds the second German peer and the American one. Japan is still missing,
    // because the last_seen of its peer is not a time.
    EXPECT_EQ(
        app.peers_by_country(at("2024-01-01T00:00:00+00:00"), 15),
        (std::vector<CountryPeers>{
            {"DE", "Germany", 2}, {"FR", "France", 1}, {"US", "United States of America", 1}}));
    // The last argument limits the number of countries, and the one with the most peers is kept.
    EXPECT_EQ(app.peers_by_country(at("2024-01-01T00:00:00+00:00"), 1),
              (std::vector<CountryPeers>{{"DE", "Germany", 2}}));
}

TEST_F(LocatedAppTest, TheExportMapsEveryPeerToItsCountryAndNetwork) {
    OndrelApp app(home_.paths(), own_system());
    // There is no wait for the worker here: the export has to hold every location however far the
    // worker has come.
    const json::object snapshot = AppAccess::snapshot(app, Statistics{});
    // Every peer has an entry. A local address and one not found look the same, with both values
    // null, and a country without a network keeps its code. The order of the keys does not matter
    // to the comparison.
    EXPECT_EQ(snapshot.at("peer_locations"), json::parse(R"({
        "203.0.113.5": {"country_code": "DE", "asn": 24940},
        "2001:db8::1": {"country_code": "FR", "asn": 64501},
        "203.0.113.9": {"country_code": "DE", "asn": 24940},
        "10.0.0.5": {"country_code": null, "asn": null},
        "8.8.8.8": {"country_code": null, "asn": null},
        "192.0.2.1": {"country_code": "US", "asn": null},
        "2001:db8:5::2": {"country_code": "JP", "asn": 64502}})"));
}

TEST_F(LocatedAppTest, APeerFirstSeenInACycleIsLookedUpAfterIt) {
    TempDir commands;
    testing::add_worked_example_ss(commands.path());
    write_file(commands.path() / "ss.1.out",
               "tcp   ESTAB  0  0  192.168.1.20:15365  203.0.113.200:44112  "
               "users:((\"java\",pid=2211,fd=87))\n");
    // Set before the application exists and restored after it is gone, as locals are destroyed in
    // reverse order. The fake directory comes first, so its ss is found before the system's.
    testing::ScopedEnv path("PATH", commands.path().string() + ":/usr/bin:/bin");
    OndrelApp app(home_.paths(), own_system());
    // Takes the news about the peers from the file, so that the news taken at the end can only be
    // about the new one.
    located_peers(app);
    app.run_scan_cycle();
    // Polls the row and not take_found_locations(), which would use up the news that the last line
    // expects. A row not there yet and a row without a location both give null, and the wait goes
    // on.
    ASSERT_TRUE(wait_until([&] {
        const PeerLocationPtr location = [&] {
            for (const IndexedPeer& row : app.all_peers()) {
                if (row.peer->listing.ip == "203.0.113.200") {
                    return row.peer->location;
                }
            }
            return PeerLocationPtr();
        }();
        return location && location->country_code == "DE";
    }));
    EXPECT_TRUE(app.take_found_locations());
}

TEST(LocatedApp, AMissingDatabaseIsLoggedOnceAndEveryPeerShowsNone) {
    TempHome home;
    std::filesystem::create_directories(home.paths().data_dir);
    write_file(home.paths().config_path, R"({"location_db": "/nonexistent/location.db"})");
    write_file(home.paths().peers_path, R"({"203.0.113.5": {"ip": "203.0.113.5"},
                                            "2001:db8::1": {"ip": "2001:db8::1"}})");
    OndrelApp app(home.paths(), own_system());
    const std::vector<UiMessage> messages = testing::take_until(
        app, [](const auto& taken) { return testing::count_kind(taken, "log") > 0; });
    // Two peers are looked up in vain, yet one message is logged.
    ASSERT_EQ(testing::count_kind(messages, "log"), 1u);
    EXPECT_EQ(testing::text_of(messages.back()),
              "No location database at /nonexistent/location.db");
    for (const IndexedPeer& row : app.all_peers()) {
        EXPECT_EQ(peer_cell(*row.peer, PeerColumn::country), "\u2014");
    }
    EXPECT_EQ(app.peer_location("203.0.113.5"), nullptr);
}

}  // namespace
}  // namespace ondrel
