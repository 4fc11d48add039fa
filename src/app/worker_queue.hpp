#pragma once
// One worker thread that takes items from a queue, one at a time, in the
// order they were asked for: the resolver's addresses, the location finder's
// batches. The thread starts at the first request, since most sessions never
// ask; stopping drops what is not yet started and waits for the item in
// progress.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace ondrel {

template <typename Item>
class WorkerQueue {
  public:
    // Called on the worker's thread for each item; the token tells that a
    // stop was asked for.
    using Handle = std::function<void(Item& item, std::stop_token stop)>;

    explicit WorkerQueue(Handle handle) : handle_(std::move(handle)) {}
    ~WorkerQueue() { stop(); }
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    // Queues the item. Ignored once stopped.
    void request(Item item) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (stopped_) {
            return;
        }
        pending_.push_back(std::move(item));
        if (!worker_.joinable()) {
            worker_ = std::jthread([this](std::stop_token stop) { _run(stop); });
        }
        requested_.notify_one();
    }

    // Drops the items not yet started, waits for the one in progress and ends
    // the worker. Safe to call more than once.
    void stop() {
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

  private:
    void _run(std::stop_token stop) {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> hold(mutex_);
                if (!requested_.wait(hold, stop, [this] { return !pending_.empty(); })) {
                    return;  // asked to stop
                }
                item = std::move(pending_.front());
                pending_.pop_front();
            }
            handle_(item, stop);
        }
    }

    Handle handle_;
    std::mutex mutex_;
    std::condition_variable_any requested_;
    std::deque<Item> pending_;
    bool stopped_ = false;
    // Declared last, so that it is joined before anything it uses goes.
    std::jthread worker_;
};

}  // namespace ondrel
