#include "scan/command_source.hpp"

namespace ondrel {

CommandSource CommandSource::ss(const System& system) {
    return CommandSource(system, {"ss", "-H", "-tupan"}, &parse_ss_line);
}

CommandSource CommandSource::netstat(const System& system) {
    return CommandSource(system, {"netstat", "-antp"}, &parse_netstat_line);
}

ScanResult CommandSource::read(const KeepRecord& keep, const CommandLimit& limit) const {
    const CommandResult run = system_.run_command(argv_, limit);
    ScanResult result;
    std::size_t socket_lines = 0;
    result.records = read_socket_table(run.output, parse_line_, keep, &socket_lines);
    // A command that printed socket lines before it failed has shown the
    // table as far as it got; one that printed none has shown nothing. One
    // given up was killed somewhere in the middle: what it printed is no table.
    const bool given_up = run.given_up != CommandResult::GivenUp::no;
    if (!run.started() || given_up || (!run.succeeded() && socket_lines == 0)) {
        std::string command;
        for (const std::string& arg : argv_) {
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
