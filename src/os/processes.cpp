/*
 * Builds process records from the numeric directories under a given proc path, taking the owner
 * from the directory's stat and the name from its comm file. list_processes calls read_process on
 * each numeric entry and leaves out those that fail, so a process that ends midway costs only its
 * own record. Nothing is kept between calls; each one reads the file system anew.
 */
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
    // Without a newline find gives npos, and substr then takes the whole text.
    std::string name = comm.text.substr(0, comm.text.find('\n'));
    return ProcessInfo{pid, status.st_uid, std::move(name)};
}

std::vector<ProcessInfo> list_processes(const fs::path& proc) {
    std::vector<ProcessInfo> processes;
    std::error_code ec;
    // With the error_code overloads a failure to open or advance does not throw; it ends the loop,
    // and the processes found so far are returned.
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

std::optional<bool> in_own_network_namespace(const fs::path& proc, pid_t pid) {
    const fs::path own = proc / "self";
    const fs::path its = proc / std::to_string(pid);
    std::error_code own_error;
    std::error_code its_error;
    const fs::path own_link = fs::read_symlink(own / "ns" / "net", own_error);
    const fs::path its_link = fs::read_symlink(its / "ns" / "net", its_error);
    if (!own_error && !its_error) {
        return own_link == its_link;
    }
    // Each namespace has entries of its own under /proc/<pid>/net.
    struct stat own_entry {};
    struct stat its_entry {};
    // An inode number is unique only within its device, so both numbers have to match.
    if (::stat((own / "net" / "dev").c_str(), &own_entry) == 0 &&
        ::stat((its / "net" / "dev").c_str(), &its_entry) == 0) {
        return own_entry.st_dev == its_entry.st_dev && own_entry.st_ino == its_entry.st_ino;
    }
    return std::nullopt;
}

}  // namespace ondrel
