#pragma once
// The socket table as `ss -H -tupan` or `netstat -antp` print it.

#include <string>
#include <vector>

#include "os/system.hpp"
#include "scan/socket_source.hpp"
#include "scan/socket_table_parser.hpp"

namespace ondrel {

class CommandSource : public SocketSource {
  public:
    static CommandSource ss(const System& system);
    static CommandSource netstat(const System& system);

    // One run of the command, its lines read in order. A command that could
    // not be started, or that failed and printed no socket line, gives a
    // failure that names it ("ss -H -tupan exited with status 1"), as does
    // one given up at its limit.
    ScanResult read(const KeepRecord& keep, const CommandLimit& limit) const override;
    bool names_owners() const override { return false; }

  private:
    CommandSource(const System& system, std::vector<std::string> argv, LineParser parse_line)
        : system_(system), argv_(std::move(argv)), parse_line_(parse_line) {}

    const System& system_;
    std::vector<std::string> argv_;
    LineParser parse_line_;
};

}  // namespace ondrel
