// ondrel-firewall: keeps the nftables table `inet ondrel` equal to Ondrel's
// blocklist and closes the TCP sockets of blocked peers. It runs as root
// (through pkexec, or started by Ondrel when that runs as root), reads one
// command per line on standard input and answers each on standard output; see
// os/firewall_request.hpp for the language.

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "firewall/firewall_service.hpp"

int main() {
    // A writer that went away ends the helper through write's error.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return ondrel::serve_firewall(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ondrel-firewall: %s\n", error.what());
        return 1;
    }
}
