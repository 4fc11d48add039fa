#include "os/location_database.hpp"

#include <endian.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// libloc.h declares C linkage itself; the other headers do not. The private
// part of format.h describes the file's header, which is checked first.
#include <libloc/libloc.h>
extern "C" {
#define LIBLOC_PRIVATE
#include <libloc/format.h>
#undef LIBLOC_PRIVATE
#include <libloc/as.h>
#include <libloc/country.h>
#include <libloc/database.h>
#include <libloc/network.h>
}

#include "core/records.hpp"

namespace ondrel {

namespace {

// The library writes its complaints to stderr; the program tells the user
// itself, once.
void quiet_log(struct loc_ctx*, int, const char*, int, const char*, const char*, va_list) {}

// A name from the database as the window may show it.
std::string database_text(const char* text) {
    return text == nullptr ? std::string() : to_valid_utf8(text);
}

// Whether the file has a whole version 1 header whose sections all lie within
// its `size` bytes. The library trusts the header: a file cut short (an
// update in progress, a full disk) would have it read past the file's end.
bool sections_fit(const std::string& name, std::uint64_t size) {
    struct Head {
        loc_database_magic magic;
        loc_database_header_v1 header;
    } head{};
    std::FILE* file = std::fopen(name.c_str(), "rbe");
    if (file == nullptr) {
        return false;
    }
    const bool whole = std::fread(&head, sizeof head, 1, file) == 1;
    std::fclose(file);
    if (!whole || std::memcmp(head.magic.magic, "LOCDBXX", sizeof head.magic.magic) != 0 ||
        head.magic.version != LOC_DATABASE_VERSION_1) {
        return false;
    }
    const loc_database_header_v1& header = head.header;
    const std::uint32_t sections[][2] = {
        {header.as_offset, header.as_length},
        {header.network_data_offset, header.network_data_length},
        {header.network_tree_offset, header.network_tree_length},
        {header.countries_offset, header.countries_length},
        {header.pool_offset, header.pool_length},
    };
    for (const auto& [offset, length] : sections) {
        if (std::uint64_t{be32toh(offset)} + be32toh(length) > size) {
            return false;
        }
    }
    return true;
}

}  // namespace

LocationDatabase::LocationDatabase(const std::filesystem::path& path)
    : problem_("No location database at " + to_valid_utf8(path.string())) {
    const std::string& name = path.native();
    struct stat info {};
    if (name.empty() || name.find('\0') != std::string::npos || ::stat(name.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size == 0) {
        return;
    }
    if (!sections_fit(name, static_cast<std::uint64_t>(info.st_size))) {
        return;
    }
    if (loc_new(&context_) != 0) {
        context_ = nullptr;
        return;
    }
    loc_set_log_fn(context_, quiet_log);
    std::FILE* file = std::fopen(name.c_str(), "re");
    if (file == nullptr) {
        return;
    }
    // The database maps what it needs of the file and keeps its own
    // descriptor, so the stream can be closed at once.
    if (loc_database_new(context_, &database_, file) != 0) {
        database_ = nullptr;
    }
    std::fclose(file);
    if (database_ != nullptr) {
        problem_.clear();
    }
}

LocationDatabase::~LocationDatabase() {
    if (database_ != nullptr) {
        loc_database_unref(database_);
    }
    if (context_ != nullptr) {
        loc_unref(context_);
    }
}

std::optional<PeerLocation> LocationDatabase::lookup(const IpAddress& address) {
    if (database_ == nullptr) {
        return std::nullopt;
    }
    in6_addr bytes{};
    std::memcpy(&bytes, address.data(), sizeof bytes);
    struct loc_network* network = nullptr;
    if (loc_database_lookup(database_, &bytes, &network) != 0 || network == nullptr) {
        return std::nullopt;
    }
    PeerLocation location;
    location.country_code = database_text(loc_network_get_country_code(network));
    location.asn = loc_network_get_asn(network);
    loc_network_unref(network);
    if (location.country_code.empty() && location.asn == 0) {
        return std::nullopt;
    }
    if (!location.country_code.empty()) {
        struct loc_country* country = nullptr;
        if (loc_database_get_country(database_, &country, location.country_code.c_str()) == 0 &&
            country != nullptr) {
            location.country_name = database_text(loc_country_get_name(country));
            loc_country_unref(country);
        }
    }
    if (location.asn != 0) {
        struct loc_as* as = nullptr;
        if (loc_database_get_as(database_, &as, location.asn) == 0 && as != nullptr) {
            location.as_name = database_text(loc_as_get_name(as));
            loc_as_unref(as);
        }
    }
    return location;
}

}  // namespace ondrel
