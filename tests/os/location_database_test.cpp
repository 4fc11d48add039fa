/*
 * Checks which addresses count as local and how a location database is opened and searched.
 * Addresses pass through one parsing helper, so the tables can hold plain text, scoped and
 * bracketed forms included. The database tests share a fixture that writes a database file into
 * its own temporary directory before each test. One test queries that file as it stands; the other
 * sets damaged or unreachable inputs beside it and expects a closed database that still answers
 * lookups, with nothing.
 */
#include "os/location_database.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "support/location_db.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

using testing::TempDir;

// Text that does not parse is a non-fatal failure: the caller goes on with a default address, so
// the remaining rows of a table still run.
IpAddress address(const char* text) {
    const std::optional<IpAddress> parsed = ip_address_from_text(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(IpAddress{});
}

TEST(LocalAddress, OnlyAddressesWithoutAPlaceInTheWorld) {
    const struct {
        const char* address;
        bool local;
    } cases[] = {
        {"0.1.2.3", true},
        {"10.200.0.1", true},
        {"100.64.0.1", true},
        {"100.127.255.255", true},
        {"100.128.0.1", false},
        {"127.0.0.1", true},
        {"127.255.0.9", true},
        {"169.254.10.1", true},
        {"169.255.0.1", false},
        {"172.16.0.1", true},
        {"172.31.255.1", true},
        {"172.32.0.1", false},
        {"192.168.1.20", true},
        {"192.169.0.1", false},
        {"224.0.0.251", true},
        {"255.255.255.255", true},
        {"223.255.255.1", false},
        {"8.8.8.8", false},
        {"::ffff:192.168.0.1", true},
        {"::ffff:8.8.4.4", false},
        {"::", true},
        {"::1", true},
        {"fc00::1", true},
        {"fdab:cd::1", true},
        {"fe80::1%eth0", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"ff02::fb", true},
        {"2001:db8::1", false},
        {"2a01:4f8::1", false},
        {"*", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_address(address(c.address)), c.local) << c.address;
    }
}

class LocationDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::write_location_database(path_); }

    TempDir dir_;
    // Members are initialised in the order of declaration, so dir_ must stay above path_.
    std::filesystem::path path_ = dir_.path() / "location.db";
};

TEST_F(LocationDatabaseTest, FindsCountryAndNetworkOfEachKindOfAddress) {
    LocationDatabase database(path_);
    ASSERT_TRUE(database.is_open()) << database.problem();
    EXPECT_EQ(database.problem(), "");
    const struct {
        const char* address;
        std::optional<PeerLocation> expected;
    } cases[] = {
        {"203.0.113.5", PeerLocation{false, "DE", "Germany", 24940, "Hetzner Online GmbH"}},
        {"::ffff:203.0.113.250",
         PeerLocation{false, "DE", "Germany", 24940, "Hetzner Online GmbH"}},
        {"198.51.100.1",
         PeerLocation{false, "NL", "Netherlands", 64500, "Voorbeeld Netwerken B.V."}},
        // Outside the /25.
        {"198.51.100.200", std::nullopt},
        {"192.0.2.77", PeerLocation{false, "US", "United States of America", 0, ""}},
        {"[2001:db8::1]", PeerLocation{false, "FR", "France", 64501, "R\u00e9seaux d'Exemple SAS"}},
        // The narrower network wins, and an AS without a name has its number alone.
        {"2001:db8:5::9", PeerLocation{false, "JP", "Japan", 64502, ""}},
        {"8.8.8.8", std::nullopt},
        {"2a01:4f8::1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(database.lookup(address(c.address)), c.expected) << c.address;
    }
}

TEST_F(LocationDatabaseTest, AnythingButADatabaseLeavesItClosedWithTheProblem) {
    std::string whole;
    {
        std::ifstream in(path_, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto write = [&](const char* name, const std::string& bytes) {
        const std::filesystem::path file = dir_.path() / name;
        // The stream is a temporary, flushed and closed at the end of this statement, before the
        // path is used.
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    };
    const std::filesystem::path unreadable = write("unreadable.db", whole);
    ::chmod(unreadable.c_str(), 0);
    // The path with a NUL inside is built with its length, 11 + 1 + 11 = 23; without it the string
    // would end at the NUL.
    const std::filesystem::path bad[] = {
        dir_.path() / "missing.db",
        dir_.path(),
        write("empty.db", ""),
        write("short.db", whole.substr(0, 40)),
        write("text.db", "{\"not\": \"a location database\"}\n"),
        std::filesystem::path(std::string("location.db\0/etc/passwd", 23)),
        // Root reads any file: this case then opens, which is right.
        unreadable,
    };
    for (const std::filesystem::path& path : bad) {
        LocationDatabase database(path);
        if (path == unreadable && ::geteuid() == 0) {
            continue;
        }
        EXPECT_FALSE(database.is_open()) << path;
        EXPECT_EQ(database.problem(), "No location database at " + path.string()) << path;
        // The intact database finds this address, so the empty answer comes from the database
        // being closed.
        EXPECT_EQ(database.lookup(address("203.0.113.5")), std::nullopt) << path;
    }
}

}  // namespace
}  // namespace ondrel
