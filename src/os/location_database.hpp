#pragma once
// The offline location database (IPFire's, through libloc): the country and
// the network of an address, read from a file on this machine. No address
// leaves it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/peer_location.hpp"
#include "os/ip_address.hpp"

// libloc's own types, declared here so that only the os layer sees its headers.
struct loc_ctx;
struct loc_database;

namespace ondrel {

// Where Debian's libloc-database package puts the database.
inline const std::filesystem::path DEFAULT_LOCATION_DATABASE =
    "/usr/share/libloc-location/location.db";

class LocationDatabase {
  public:
    // Opens the database at `path`; never throws. A file that is missing,
    // unreadable, empty, cut short, without a single network (AS) or no
    // location database at all (a directory, a
    // path with a NUL byte) leaves it closed, with the problem to tell.
    explicit LocationDatabase(const std::filesystem::path& path);
    ~LocationDatabase();
    LocationDatabase(const LocationDatabase&) = delete;
    LocationDatabase& operator=(const LocationDatabase&) = delete;

    bool is_open() const { return database_ != nullptr; }
    // "No location database at <path>" when closed, else "".
    const std::string& problem() const { return problem_; }

    // The country and network of the address; nothing when the database
    // is closed or knows neither. The library counts its references without
    // atomics: one database is used by one thread at a time.
    std::optional<PeerLocation> lookup(const IpAddress& address);

  private:
    ::loc_ctx* context_ = nullptr;
    ::loc_database* database_ = nullptr;
    std::string problem_;
};

}  // namespace ondrel
