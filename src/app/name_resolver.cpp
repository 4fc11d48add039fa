/*
 * Feeds a queue of addresses to one worker thread: request adds under mutex_, _run takes the
 * oldest and passes its result to answer_, and stop empties the queue before it joins.
 */
#include "app/name_resolver.hpp"

#include <utility>

namespace ondrel {

NameResolver::NameResolver(Lookup lookup, Answer answer)
    : lookup_(std::move(lookup)), answer_(std::move(answer)) {}

NameResolver::~NameResolver() {
    stop();
}

void NameResolver::request(std::string ip) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (stopped_) {
        return;
    }
    pending_.push_back(std::move(ip));
    // Started at the first request: most sessions never look a name up.
    if (!worker_.joinable()) {
        worker_ = std::jthread([this](std::stop_token stop) { _run(stop); });
    }
    requested_.notify_one();
}

void NameResolver::stop() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Set under the lock, this keeps request from starting a worker later, so worker_ can be
        // read below without it.
        stopped_ = true;
        pending_.clear();
    }
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void NameResolver::_run(std::stop_token stop) {
    for (;;) {
        std::string ip;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // On a stop, wait still gives true while the queue holds something; stop has emptied
            // it first, so the loop ends here.
            if (!requested_.wait(hold, stop, [this] { return !pending_.empty(); })) {
                return;  // asked to stop
            }
            ip = std::move(pending_.front());
            pending_.pop_front();
        }
        // Runs with the lock released, so that request does not wait for a lookup.
        const ReverseLookup result = lookup_(ip);
        answer_(ip, result);
    }
}

}  // namespace ondrel
