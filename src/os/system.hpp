#pragma once
// Everything the program asks of the operating system, in one value: running
// a command, the machine's addresses, signalling a process, reverse lookup,
// account lookup, and the roots under which system files are read. The
// program runs on real_system(); a test hands in its own, with any member
// replaced, to answer from fixtures or to hold a worker at a known point.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_files.hpp"
#include "os/accounts.hpp"
#include "os/command.hpp"
#include "os/http_get.hpp"
#include "os/ip_address.hpp"
#include "os/process_signal.hpp"
#include "os/reverse_lookup.hpp"
#include "os/socket_diag.hpp"

namespace ondrel {

// Where system files are found: /proc (the process and socket tables), /etc
// and /var/lib, and the home directory of the user who runs the program.
struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path etc = "/etc";
    std::filesystem::path var_lib = "/var/lib";
    std::filesystem::path home = home_directory();
};

// How long a scan's command may run before it is given up: `least`, or
// `intervals` times the scan interval when that is longer.
struct ScanTimeLimit {
    std::chrono::milliseconds least{std::chrono::seconds(30)};
    std::int64_t intervals = 2;
};

struct System {
    // The full path of a program on PATH, or nothing (os/command.hpp).
    std::function<std::optional<std::string>(const std::string& name)> find_program;
    // Runs a program and captures its standard output, giving it up past the
    // limit (os/command.hpp).
    std::function<CommandResult(const std::vector<std::string>& argv, const CommandLimit& limit)>
        run_command;
    ScanTimeLimit scan_time_limit;
    // The addresses of this machine's interfaces (os/ip_address.hpp).
    std::function<std::vector<IpAddress>()> machine_addresses;
    // Pins a process down and signals it (os/process_signal.hpp).
    std::function<PinnedProcess(pid_t pid)> pin_process;
    std::function<int(const PinnedProcess& process, int signal)> send_signal;
    // The name of a numeric address (os/reverse_lookup.hpp).
    std::function<ReverseLookup(const std::string& ip)> reverse_lookup;
    // A user account by name (os/accounts.hpp).
    std::function<std::optional<Account>(const std::string& name)> find_account;
    std::function<std::optional<Account>(uid_t uid)> find_account_by_uid;
    // Every TCP and UDP socket, as the kernel lists them (os/socket_diag.hpp).
    std::function<SocketDump()> dump_sockets;
    // One bounded HTTP GET (os/http_get.hpp), for the router's console.
    std::function<HttpReply(const HttpRequest& request)> http_get;
    // The time of day, UTC.
    std::function<std::chrono::sys_time<std::chrono::microseconds>()> utc_now;
    SystemRoots roots;
};

// The operating system itself.
System real_system();

}  // namespace ondrel
