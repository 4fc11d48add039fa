#pragma once
// The resolver worker: one thread that looks up the names of peer addresses,
// one at a time, in the order they were asked for. A lookup may wait for the
// network for as long as the system resolver's timeout, so the window never
// runs one itself.

#include <functional>
#include <string>

#include "app/worker_queue.hpp"
#include "os/reverse_lookup.hpp"

namespace ondrel {

class NameResolver {
  public:
    using Lookup = std::function<ReverseLookup(const std::string& ip)>;
    // Told of each finished lookup, on the worker's thread.
    using Answer = std::function<void(const std::string& ip, const ReverseLookup& result)>;

    NameResolver(Lookup lookup, Answer answer);

    // Queues a lookup of `ip`; the worker starts with the first one. Ignored
    // once stopped.
    void request(std::string ip) { queue_.request(std::move(ip)); }

    // Drops the lookups not yet started, waits for the one in progress (which
    // cannot be cancelled) and ends the worker. Safe to call more than once.
    void stop() { queue_.stop(); }

  private:
    Lookup lookup_;
    Answer answer_;
    // Declared last, so that its worker is joined before anything it uses goes.
    WorkerQueue<std::string> queue_;
};

}  // namespace ondrel
