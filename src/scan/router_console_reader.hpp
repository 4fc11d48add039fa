#pragma once
// Reads i2pd's web console once per scan cycle and adds the router's sessions
// to the cycle's records. Only a console on this machine's loopback is ever
// contacted. A console that does not answer, answers too slowly or answers in
// a form not read here changes nothing, and is said once.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "os/system.hpp"
#include "scan/router_console.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

class RouterConsoleReader {
  public:
    static constexpr std::chrono::milliseconds TIME_LIMIT{2000};

    // The console is fetched through the system's http_get; the router's
    // network namespace is read under its /proc.
    explicit RouterConsoleReader(System system) : system_(std::move(system)) {}

    // Fetches the transports page and the main page of the first running
    // i2pd router of the finding whose console is on and which shares this
    // program's network namespace (as far as that can be read: a router in
    // another one has its own loopback), and adds its sessions to `records`
    // (router_sessions.hpp). Gives the lines for the event log: a problem the
    // first time it is met, and that the console answers again once it does.
    // Any thread; a call holds no lock while it waits for the console.
    std::vector<std::string> read(const RouterFinding& finding,
                                  std::vector<ConnectionRecord>& records);

    // The main page's figures as last read; nothing while the console is not
    // read.
    std::optional<ConsoleStatus> status() const;

    // The router's sessions with the peer at `ip` as last read, one text each
    // (router_peer_text), joined by "; "; empty when it lists none.
    std::string peer_text(std::string_view ip) const;

  private:
    // The problem of this reading, or empty, into the lines to log.
    std::vector<std::string> _tell(const std::string& problem);

    const System system_;
    mutable std::mutex mutex_;
    std::string told_problem_;
    std::optional<ConsoleStatus> status_;
    // Peer address (as 16 bytes, IPv4 mapped) to its sessions' texts.
    std::map<std::string, std::string, std::less<>> peer_texts_;
};

// False only when every process of the router whose network namespace can be
// read is in another one than ours: there its loopback is not ours.
bool shares_our_network(const FoundRouter& router, const std::filesystem::path& proc);

// The URL of a console page, or nothing with the reason in `refusal` when the
// console's address is not one of this machine's loopback addresses. An
// unspecified address ("0.0.0.0", "::") listens on loopback too, and is
// reached there.
std::optional<std::string> console_url(const RouterConsoleAccess& console, std::string_view page,
                                       std::string& refusal);

}  // namespace ondrel
