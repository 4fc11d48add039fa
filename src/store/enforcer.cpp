#include "store/enforcer.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <limits>
#include <string_view>
#include <system_error>

#include "store/lenient_json.hpp"

namespace ondrel {

namespace {

// The kernel keeps at most this many bytes of a process name (16 with the NUL).
constexpr std::size_t COMM_LENGTH = 15;

std::string errno_text(int error) {
    return "[Errno " + std::to_string(error) + "] " + std::system_category().message(error);
}

// Closes a descriptor when it goes out of scope.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The name the kernel holds for the process, or the errno of the failed read.
struct ProcessName {
    std::string name;
    int error = 0;
};

ProcessName read_process_name(std::int64_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    OwnedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return {"", errno == ENOENT ? ESRCH : errno};
    }
    char buffer[64];
    ssize_t length;
    do {
        length = ::read(file.get(), buffer, sizeof buffer);
    } while (length < 0 && errno == EINTR);
    if (length < 0) {
        return {"", errno};
    }
    std::string_view name(buffer, static_cast<std::size_t>(length));
    if (!name.empty() && name.back() == '\n') {
        name.remove_suffix(1);
    }
    return {std::string(name), 0};
}

// What the pid of the record stands for now, compared with the name that the
// socket table showed for it.
enum class Identity { same, changed, unknown };

Identity check_identity(std::int64_t pid, const std::optional<std::string>& recorded, int& error) {
    if (!recorded || recorded->empty()) {
        return Identity::same;  // nothing to compare against
    }
    ProcessName current = read_process_name(pid);
    if (current.error != 0) {
        error = current.error;
        return Identity::unknown;
    }
    const std::string_view expected = std::string_view(*recorded).substr(0, COMM_LENGTH);
    return current.name == expected ? Identity::same : Identity::changed;
}

}  // namespace

EnforceResult Enforcer::maybe_enforce(const ConnectionRecord& record) {
    const std::string ip = peer_ip_for_record(record);
    if (store.get_action_for_peer(ip) != "block") {
        return {false, ""};
    }
    // Only a real true switches killing on: a hand-edited "false" or "no" must not.
    const auto* kill = member_of(&store.config, "kill_blocked_connections");
    if (kill == nullptr || !kill->is_bool() || !kill->get_bool()) {
        return {false, "block policy logged only"};
    }
    // A pid of 0 or below would make kill() signal a whole process group.
    if (!record.pid || *record.pid <= 0) {
        return {false, "no pid available to terminate"};
    }
    const std::int64_t pid = *record.pid;
    const std::string pid_text = std::to_string(pid);
    auto failed = [&](const std::string& why) {
        return EnforceResult{false, "failed to terminate pid " + pid_text + ": " + why};
    };
    // No process has a number beyond pid_t; cutting it down would aim at another one.
    if (pid > std::numeric_limits<pid_t>::max()) {
        return failed(errno_text(ESRCH));
    }

    // The pid comes from an earlier reading of the socket table; the process may
    // have ended and the number gone to another one since. A pidfd pins the
    // process down, the name check tells whether it is still the one the scan
    // saw, and the signal goes through the same pidfd, so it cannot reach a
    // process that took the number over in between.
    OwnedFd process(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
    const bool have_pidfd = process.get() >= 0;
    if (!have_pidfd && errno != ENOSYS) {
        return failed(errno_text(errno));
    }
    int error = 0;
    switch (check_identity(pid, record.process_name, error)) {
        case Identity::changed:
            return failed("process changed since the scan");
        case Identity::unknown:
            return failed(errno_text(error));
        case Identity::same:
            break;
    }
    const long sent = have_pidfd
                          ? ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0)
                          : ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (sent != 0) {
        return failed(errno_text(errno));
    }
    const std::string name =
        record.process_name && !record.process_name->empty() ? *record.process_name : "unknown";
    return {true, "terminated pid " + pid_text + " (" + name + ")"};
}

}  // namespace ondrel
