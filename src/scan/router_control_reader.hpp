#pragma once
// Asks the Java router's I2PControl for its status and bandwidth once per scan
// cycle. Only an I2PControl on this machine's loopback is ever contacted. One
// that does not answer, answers too slowly, refuses the password or answers in
// a form not read here changes nothing, and is said once. The password and the
// token are never in a line told.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "os/system.hpp"
#include "scan/router_console.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

class RouterControlReader {
  public:
    static constexpr std::chrono::milliseconds TIME_LIMIT{2000};

    // I2PControl is reached through the system's http_get; the router's
    // network namespace is read under its /proc.
    explicit RouterControlReader(System system) : system_(std::move(system)) {}

    // Asks the first running Java router of the finding that shares this
    // program's network namespace and listens on I2PControl's port (as the
    // finding saw it), logging in first where no token is held
    // or the one held is refused. Gives the lines for the event log: a
    // problem the first time it is met, and that I2PControl answers again
    // once it does. Any thread; a call holds no lock while it waits.
    std::vector<std::string> read(const RouterFinding& finding);

    // The router's figures as last read; nothing while they are not.
    std::optional<ConsoleStatus> status() const;

  private:
    struct Answer {
        std::string problem;
        std::string body;
    };
    // One exchange, over HTTPS first and then over plain HTTP where the
    // server speaks no TLS (the router console's own I2PControl does not).
    Answer _post(const std::string& address_url, const std::string& body);
    // The problem of this reading, or empty, into the lines to log.
    std::vector<std::string> _tell(const std::string& problem);

    const System system_;
    mutable std::mutex mutex_;
    std::string told_problem_;
    std::optional<ConsoleStatus> status_;
    // Kept between cycles, as I2PControl lets a token serve for a day.
    std::string token_;
    bool plain_http_ = false;
};

}  // namespace ondrel
