#pragma once
// The locations of peer addresses, looked up once per address in the offline
// location database and kept for the life of the program. A lookup takes a
// few microseconds; the cache answers 10^5 peers in a few milliseconds more,
// so a cycle, a sort or a filter reads it while a worker fills it (see
// LocationFinder).

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/peer_location.hpp"
#include "os/ip_address.hpp"
#include "os/location_database.hpp"

namespace ondrel {

class PeerLocations {
  public:
    // The database is opened at the first lookup, not here.
    explicit PeerLocations(std::filesystem::path database = DEFAULT_LOCATION_DATABASE);

    // What an address in any spelling is known to be: "local" at once for a
    // local one, the cached answer for one looked up (null when the database
    // knew nothing of it), and nothing for one not yet looked up or text that
    // is no address. Never opens the database.
    std::optional<PeerLocationPtr> cached(std::string_view address) const;
    // The same, looking the address up when it is not yet cached; null for
    // text that is no address, or when there is no database.
    PeerLocationPtr lookup(std::string_view address);

    // "No location database at <path>" the first time a lookup found none;
    // nothing after that, or when it was found.
    std::optional<std::string> take_problem();

    const std::filesystem::path& database_path() const { return path_; }

  private:
    struct AddressHash {
        std::size_t operator()(const IpAddress& address) const noexcept;
    };
    // The caller holds mutex_. Gives the shared location equal to `found`.
    PeerLocationPtr _shared(const PeerLocation& found);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    std::unique_ptr<LocationDatabase> database_;
    bool problem_told_ = false;
    boost::unordered_flat_map<IpAddress, PeerLocationPtr, AddressHash> by_address_;
    // One location per country and network, shared by their addresses.
    boost::unordered_flat_map<std::string, PeerLocationPtr> shared_;
};

}  // namespace ondrel
