#pragma once
// An operating system for tests that must catch a monitor worker inside its
// scan: the socket-table command answers from a text given up front, and one
// chosen run waits at a gate until the test lets it go.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

#include "os/system.hpp"

namespace ondrel::testing {

// A latch that opens once and stays open; opening it again does nothing.
class Gate {
  public:
    void open();
    void wait();
    // Waits until the gate opens or `stop` is asked for.
    void wait(std::stop_token stop);
    bool is_open();

  private:
    std::mutex mutex_;
    std::condition_variable_any opened_;
    bool open_ = false;
};

// Opens the gate when it goes out of scope. Declared after the application,
// it lets a worker held at the gate finish before the application joins it,
// whichever way the test ends.
class OpenOnExit {
  public:
    explicit OpenOnExit(Gate& gate) : gate_(gate) {}
    ~OpenOnExit() { gate_.open(); }

  private:
    Gate& gate_;
};

// `ss` is found and prints `output` without a process being started. Its run
// number `gate_at` opens `inside`, then waits for `go`; `answered` opens as
// that run gives its output. Outlives the application it is given to.
class GatedSocketTable {
  public:
    GatedSocketTable(int gate_at, std::string output);
    System system();

    Gate inside;
    Gate go;
    Gate answered;

  private:
    const int gate_at_;
    const std::string output_;
    std::atomic<int> runs_{0};
};

}  // namespace ondrel::testing
