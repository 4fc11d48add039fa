/*
 * Takes lists of addresses from a queue, looks up on its worker those not yet cached, and reports
 * the hits in groups. One list is worked through to its end, or to a stop, before the next is
 * begun.
 */
#include "app/location_finder.hpp"

#include <optional>
#include <utility>

namespace ondrel {

LocationFinder::LocationFinder(PeerLocations& locations, Found found, Problem problem)
    : locations_(locations),
      found_(std::move(found)),
      problem_(std::move(problem)),
      queue_([this](std::vector<std::string>& addresses, std::stop_token stop) {
          _find(addresses, stop);
      }) {}

void LocationFinder::request(std::vector<std::string> addresses) {
    if (!addresses.empty()) {
        queue_.request(std::move(addresses));
    }
}

void LocationFinder::_find(std::vector<std::string>& addresses, std::stop_token stop) {
    std::vector<std::string> found;
    for (std::string& address : addresses) {
        if (stop.stop_requested()) {
            // Leaves at once: addresses found since the last full batch go unreported.
            return;
        }
        if (locations_.cached(address)) {
            continue;  // known already, and shown with what is known
        }
        if (locations_.lookup(address)) {
            found.push_back(std::move(address));
        }
        // With 4,500 addresses found, this reports 2,000 twice and the call after the loop reports
        // the last 500.
        if (found.size() == BATCH) {
            found_(found);
            found.clear();
        }
    }
    if (!found.empty()) {
        found_(found);
    }
    if (const std::optional<std::string> problem = locations_.take_problem()) {
        problem_(*problem);
    }
}

}  // namespace ondrel
