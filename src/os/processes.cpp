#include "os/processes.hpp"

#include <sys/stat.h>

#include <system_error>

#include "core/text.hpp"
#include "os/system_files.hpp"

namespace ondrel {

namespace fs = std::filesystem;

std::optional<ProcessInfo> read_process(const fs::path& proc, pid_t pid) {
    const fs::path dir = proc / std::to_string(pid);
    struct stat status {};
    if (::stat(dir.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // The kernel keeps at most 15 bytes of it, and a newline.
    const SystemFile comm = read_regular_file(dir / "comm", 4096);
    if (!comm.read() || comm.text.empty()) {
        return std::nullopt;
    }
    std::string name = comm.text.substr(0, comm.text.find('\n'));
    return ProcessInfo{pid, status.st_uid, std::move(name)};
}

std::vector<ProcessInfo> list_processes(const fs::path& proc) {
    std::vector<ProcessInfo> processes;
    std::error_code ec;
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
    SystemFile file = read_regular_file(proc / std::to_string(pid) / "cmdline");
    return file.read() ? std::move(file.text) : std::string();
}

std::optional<std::string> network_namespace(const fs::path& proc, const std::string& pid) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(proc / pid / "ns" / "net", ec);
    if (ec || target.empty()) {
        return std::nullopt;
    }
    return target.string();
}

}  // namespace ondrel
