#pragma once
// A child process spoken to one line at a time: each line written to its
// standard input is answered by one line on its standard output. Its standard
// error goes where ours goes, so that pkexec can ask on a terminal.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/file_descriptor.hpp"

namespace ondrel {

class LineProcess {
  public:
    // Starts argv[0] (searched on PATH); started() tells whether it could be.
    explicit LineProcess(const std::vector<std::string>& argv);
    // Closes its standard input, so that it ends, and waits for it.
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The errno of a start that failed.
    int start_error() const { return start_error_; }

    // Writes `line` (which ends with '\n') and gives the answer without its
    // line end; nothing when the process has ended or closed its output.
    std::optional<std::string> ask(const std::string& line);
    // The next line it writes, without its line end; nothing at its end.
    std::optional<std::string> read_line();

    // How the process ended, once ask() has given nothing ("exited with
    // status 127", "was ended by signal 9 (Killed)").
    std::string how_it_ended();

    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int start_error_ = 0;
    FileDescriptor input_{-1};
    FileDescriptor output_{-1};
    std::string read_ahead_;
    std::optional<int> wait_status_;
};

}  // namespace ondrel
