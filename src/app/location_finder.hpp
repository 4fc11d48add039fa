#pragma once
// The location worker: one thread that looks up the locations of peer
// addresses in the background, so that neither the window nor the store lock
// waits for the database. It passes over addresses already known, and tells
// of those it found in batches, so that whoever shows them updates a batch
// at a time.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/peer_locations.hpp"
#include "app/worker_queue.hpp"

namespace ondrel {

class LocationFinder {
  public:
    // Told, on the worker's thread, of addresses whose location was found:
    // at most BATCH at a time.
    using Found = std::function<void(const std::vector<std::string>& addresses)>;
    // Told, on the worker's thread, why there is no database: once.
    using Problem = std::function<void(const std::string& problem)>;
    static constexpr std::size_t BATCH = 2'000;

    LocationFinder(PeerLocations& locations, Found found, Problem problem);

    // Queues the addresses; the worker starts with the first request.
    // Ignored once stopped.
    void request(std::vector<std::string> addresses);

    // Drops what is not yet looked up and ends the worker, after the lookup
    // in progress. Safe to call more than once.
    void stop() { queue_.stop(); }

  private:
    void _find(std::vector<std::string>& addresses, std::stop_token stop);

    PeerLocations& locations_;
    Found found_;
    Problem problem_;
    // Declared last, so that its worker is joined before anything it uses goes.
    WorkerQueue<std::vector<std::string>> queue_;
};

}  // namespace ondrel
