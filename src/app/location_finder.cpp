#include "app/location_finder.hpp"

#include <optional>
#include <utility>

namespace ondrel {

LocationFinder::LocationFinder(PeerLocations& locations, Found found, Problem problem)
    : locations_(locations), found_(std::move(found)), problem_(std::move(problem)) {}

LocationFinder::~LocationFinder() {
    stop();
}

void LocationFinder::request(std::vector<std::string> addresses) {
    if (addresses.empty()) {
        return;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopped_) {
        return;
    }
    pending_.push_back(std::move(addresses));
    if (!worker_.joinable()) {
        worker_ = std::jthread([this](std::stop_token stop) { _run(stop); });
    }
    requested_.notify_one();
}

void LocationFinder::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopped_ = true;
        pending_.clear();
    }
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void LocationFinder::_run(std::stop_token stop) {
    for (;;) {
        std::vector<std::string> addresses;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            if (!requested_.wait(hold, stop, [this] { return !pending_.empty(); })) {
                return;  // asked to stop
            }
            addresses = std::move(pending_.front());
            pending_.pop_front();
        }
        std::vector<std::string> found;
        for (std::string& address : addresses) {
            if (stop.stop_requested()) {
                return;
            }
            if (locations_.cached(address)) {
                continue;  // known already, and shown with what is known
            }
            if (locations_.lookup(address)) {
                found.push_back(std::move(address));
            }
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
}

}  // namespace ondrel
