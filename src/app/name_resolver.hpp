#pragma once
// The resolver worker: one thread that looks up the names of peer addresses,
// one at a time, in the order they were asked for. A lookup may wait for the
// network for as long as the system resolver's timeout, so the window never
// runs one itself.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "os/reverse_lookup.hpp"

namespace ondrel {

class NameResolver {
  public:
    using Lookup = std::function<ReverseLookup(const std::string& ip)>;
    // Told of each finished lookup, on the worker's thread.
    using Answer = std::function<void(const std::string& ip, const ReverseLookup& result)>;

    NameResolver(Lookup lookup, Answer answer);
    // Stops the worker as stop() does.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // Queues a lookup of `ip`; the worker starts with the first one. Ignored
    // once stopped.
    void request(std::string ip);

    // Drops the lookups not yet started, waits for the one in progress (which
    // cannot be cancelled) and ends the worker. Safe to call more than once.
    void stop();

  private:
    void _run(std::stop_token stop);

    Lookup lookup_;
    Answer answer_;
    std::mutex mutex_;
    std::condition_variable_any requested_;
    std::deque<std::string> pending_;
    bool stopped_ = false;
    // Declared last, so that it is joined before anything it uses goes.
    std::jthread worker_;
};

}  // namespace ondrel
