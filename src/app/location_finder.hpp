#pragma once
// The location worker: one thread that looks up the locations of peer
// addresses in the background, so that neither the window nor the store lock
// waits for the database. It passes over addresses already known, and tells
// of those it found in batches, so that whoever shows them updates a batch
// at a time.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/peer_locations.hpp"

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
    ~LocationFinder();
    LocationFinder(const LocationFinder&) = delete;
    LocationFinder& operator=(const LocationFinder&) = delete;

    // Queues the addresses; the worker starts with the first request.
    // Ignored once stopped.
    void request(std::vector<std::string> addresses);

    // Drops what is not yet looked up and ends the worker, after the lookup
    // in progress. Safe to call more than once.
    void stop();

  private:
    void _run(std::stop_token stop);

    PeerLocations& locations_;
    Found found_;
    Problem problem_;
    std::mutex mutex_;
    std::condition_variable_any requested_;
    std::deque<std::vector<std::string>> pending_;
    bool stopped_ = false;
    // Declared last, so that it is joined before anything it uses goes.
    std::jthread worker_;
};

}  // namespace ondrel
