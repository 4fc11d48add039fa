#include "scan/scanner.hpp"

#include <optional>

#include "scan/router_attribution.hpp"

namespace ondrel {

ScanResult ConnectionScanner::scan(const RouterFinding* router, const CommandLimit& limit) const {
    // Looked up on every scan, so a tool installed or removed while the
    // program runs is noticed at the next one.
    if (system_.find_program("ss")) {
        return _run({"ss", "-H", "-tupan"}, &parse_ss_line, router, limit);
    }
    ScanResult result = _run({"netstat", "-antp"}, &parse_netstat_line, router, limit);
    if (result.failed() && !system_.find_program("netstat")) {
        result.failure = "neither ss nor netstat was found";
    }
    return result;
}

ScanResult ConnectionScanner::_run(const std::vector<std::string>& argv, LineParser parse_line,
                                   const RouterFinding* router, const CommandLimit& limit) const {
    const CommandResult run = system_.run_command(argv, limit);
    ScanResult result;
    std::size_t socket_lines = 0;
    // The socket tables are read after the command, so that they list the
    // sockets it printed.
    std::optional<RouterAttribution> attribution;
    if (router != nullptr && router_aware() && !router->routers.empty()) {
        attribution.emplace(*router, system_);
    }
    result.records = read_socket_table(run.output, parse_line, only_i2p(), &socket_lines,
                                       attribution ? &*attribution : nullptr, &result.left_out);
    // A command that printed socket lines before it failed has shown the
    // table as far as it got; one that printed none has shown nothing. One
    // given up was killed somewhere in the middle: what it printed is no table.
    const bool given_up = run.given_up != CommandResult::GivenUp::no;
    if (!run.started() || given_up || (!run.succeeded() && socket_lines == 0)) {
        std::string command;
        for (const std::string& arg : argv) {
            command += (command.empty() ? "" : " ") + arg;
        }
        result.failure = command + " " + run.how_it_ended();
        if (given_up) {
            result.records.clear();
        }
    }
    return result;
}

}  // namespace ondrel
