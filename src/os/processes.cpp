/*
 * Reads process details from a proc directory passed in by the caller. list_processes picks the
 * numeric entries and hands each to read_process, which yields nothing for a process that ends in
 * between, so the list is no atomic snapshot.
 */
#include "os/processes.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/text.hpp"

namespace ondrel {

namespace fs = std::filesystem;

std::optional<ProcessInfo> read_process(const fs::path& proc, pid_t pid) {
    const fs::path dir = proc / std::to_string(pid);
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) {
        return std::nullopt;
    }
    std::ifstream comm(dir / "comm");
    std::string name;
    if (!std::getline(comm, name)) {
        return std::nullopt;
    }
    return ProcessInfo{pid, status.st_uid, std::move(name)};
}

std::vector<ProcessInfo> list_processes(const fs::path& proc) {
    std::vector<ProcessInfo> processes;
    std::error_code ec;
    // The error_code overloads keep a failed read from throwing; the loop then stops and what was
    // gathered so far is returned.
    for (fs::directory_iterator entry(proc, ec); !ec && entry != fs::directory_iterator();
         entry.increment(ec)) {
        const std::optional<pid_t> pid =
            read_whole_number<pid_t>(entry->path().filename().native());
        if (!pid || *pid <= 0) {
            continue;  // "net", "self", "sys" ...
        }
        if (std::optional<ProcessInfo> process = read_process(proc, *pid)) {
            processes.push_back(std::move(*process));
        }
    }
    return processes;
}

std::string read_command_line(const fs::path& proc, pid_t pid) {
    std::ifstream file(proc / std::to_string(pid) / "cmdline", std::ios::binary);
    // The NUL bytes between arguments stay in the string, so c_str() would show only the first. A
    // file that did not open yields "".
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace ondrel
