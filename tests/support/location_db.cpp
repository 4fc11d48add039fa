/*
 * Builds a small libloc database from the tables below and writes it wherever a test wants it. The
 * first request fills a libloc writer with networks, countries and autonomous systems, has it
 * write to a temporary file and reads that back into a string. Later requests copy the same string
 * to their own path, so the tests share the contents but not the file. Failures surface as
 * std::runtime_error.
 */
#include "support/location_db.hpp"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <libloc/libloc.h>
extern "C" {
#include <libloc/as.h>
#include <libloc/country.h>
#include <libloc/network.h>
#include <libloc/writer.h>
}

namespace ondrel::testing {

namespace {

// An `asn` of 0 means that the network gets no system number.
struct Network {
    const char* prefix;
    const char* country;
    std::uint32_t asn;
};
constexpr Network NETWORKS[] = {
    {"203.0.113.0/24", "DE", 24940}, {"198.51.100.0/25", "NL", 64500}, {"192.0.2.0/24", "US", 0},
    {"2001:db8::/32", "FR", 64501},  {"2001:db8:5::/48", "JP", 64502}, {"10.0.0.0/8", "DE", 24940},
};
struct Country {
    const char* code;
    const char* continent;
    const char* name;
};
// In the order of their codes, which the database's search relies on.
constexpr Country COUNTRIES[] = {
    {"DE", "EU", "Germany"},
    {"FR", "EU", "France"},
    {"JP", "AS", "Japan"},
    {"NL", "EU", "Netherlands"},
    {"US", "NA", "United States of America"},
};
struct System {
    std::uint32_t number;
    const char* name;
};
constexpr System SYSTEMS[] = {
    {24940, "Hetzner Online GmbH"},
    {64500, "Voorbeeld Netwerken B.V."},
    {64501, "R\u00e9seaux d'Exemple SAS"},
};

// libloc's calls return 0 on success; `what` names the step or entry that failed.
void check(int result, const std::string& what) {
    if (result != 0) {
        throw std::runtime_error("could not write the test location database: " + what);
    }
}

// The database's bytes, written once per process. libloc 0.9.16's writer
// keeps the countries added to it past its own end, so the one writer of the
// process stays, and with it everything it holds, for the life of the process
// (reachable, which LeakSanitizer does not count as a leak).
const std::string& database_bytes() {
    static loc_writer* writer = nullptr;
    // A static initializer runs once even when threads arrive together; if it throws, the next
    // call tries again.
    static const std::string bytes = [] {
        loc_ctx* context = nullptr;
        check(loc_new(&context), "context");
        check(loc_writer_new(context, &writer, nullptr, nullptr), "writer");
        loc_unref(context);  // the writer holds its own reference
        check(loc_writer_set_vendor(writer, "Ondrel tests"), "vendor");
        for (const Network& entry : NETWORKS) {
            loc_network* network = nullptr;
            check(loc_writer_add_network(writer, &network, entry.prefix), entry.prefix);
            check(loc_network_set_country_code(network, entry.country), entry.country);
            if (entry.asn != 0) {
                check(loc_network_set_asn(network, entry.asn), entry.prefix);
            }
            // Gives up the reference that the add call handed out.
            loc_network_unref(network);
        }
        for (const Country& entry : COUNTRIES) {
            loc_country* country = nullptr;
            check(loc_writer_add_country(writer, &country, entry.code), entry.code);
            check(loc_country_set_continent_code(country, entry.continent), entry.code);
            check(loc_country_set_name(country, entry.name), entry.code);
            loc_country_unref(country);
        }
        for (const System& entry : SYSTEMS) {
            loc_as* as = nullptr;
            check(loc_writer_add_as(writer, &as, entry.number), entry.name);
            check(loc_as_set_name(as, entry.name), entry.name);
            loc_as_unref(as);
        }
        // The writer needs a stdio stream; this one has no name to clean up and vanishes when
        // closed.
        std::FILE* file = std::tmpfile();
        if (file == nullptr) {
            throw std::runtime_error("could not create a temporary file");
        }
        const int written = loc_writer_write(writer, file, LOC_DATABASE_VERSION_LATEST);
        std::string text;
        // The position is at the end after writing, and a stream needs a seek between writing and
        // reading.
        if (written == 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
                text.append(buffer, n);
            }
        }
        // Closed before the check, so that a failed write does not leave the stream open when it
        // throws.
        std::fclose(file);
        check(written, "write");
        return text;
    }();
    return bytes;
}

}  // namespace

void write_location_database(const std::filesystem::path& path) {
    const std::string& bytes = database_bytes();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("could not create " + path.string());
    }
    const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only on closing, so fclose can fail after a full fwrite.
    // It stands first in the condition so that it runs even after a short write.
    if (std::fclose(file) != 0 || !whole) {
        throw std::runtime_error("could not write " + path.string());
    }
}

}  // namespace ondrel::testing
