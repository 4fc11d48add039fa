#include "os/command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/file_descriptor.hpp"

extern char** environ;

namespace ondrel {

namespace {

// The search path: PATH, or the system's default when PATH is unset.
std::string search_path() {
    if (const char* path = std::getenv("PATH")) {
        return path;
    }
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // confstr counts the terminating NUL
    }
    return fallback;
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool has_actions = false;
    bool has_attributes = false;
    bool ok = false;

    SpawnSetup(int stdout_fd) {
        has_actions = ::posix_spawn_file_actions_init(&actions) == 0;
        has_attributes = ::posix_spawnattr_init(&attributes) == 0;
        if (!has_actions || !has_attributes) {
            return;
        }
        // A group of its own, so that a kill reaches whatever the command
        // started too (a wrapper's child that holds the output open).
        ok = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP) == 0 &&
             ::posix_spawnattr_setpgroup(&attributes, 0) == 0;
        ok = ok &&
             ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
                 0 &&
             ::posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO) == 0 &&
             ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY,
                                                0) == 0;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors opened elsewhere without close-on-exec (by a library, say)
        // stay out of the child.
        ok = ok && ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif
    }
    ~SpawnSetup() {
        if (has_actions) {
            ::posix_spawn_file_actions_destroy(&actions);
        }
        if (has_attributes) {
            ::posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable, the deadline has passed or `wake` is
// readable (a stop was asked for).
enum class Waited { ready, time_limit, stop };
Waited wait_readable(int fd, int wake, std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return Waited::time_limit;
            }
            timeout = static_cast<int>(std::min<std::int64_t>(left.count(), INT_MAX));
        }
        pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(watched, wake >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) {
            return Waited::ready;  // the caller's read or wait then blocks as without a limit
        }
        if (ready > 0 && wake >= 0 && watched[1].revents != 0) {
            return Waited::stop;
        }
        if (ready > 0 && watched[0].revents != 0) {
            return Waited::ready;
        }
    }
}

// Reaps a child whose group was sent SIGKILL. A process stuck in the kernel
// (a hung network file system) may not die at once: it is waited for a
// little while only, so that closing never hangs on it.
int reap_killed(pid_t pid, int pidfd) {
    constexpr std::chrono::seconds REAP_WAIT{2};
    if (pidfd < 0) {
        return wait_for(pid);
    }
    wait_readable(pidfd, -1, Clock::now() + REAP_WAIT);
    int status = 0;
    ::waitpid(pid, &status, WNOHANG);
    return status;
}

}  // namespace

std::optional<std::string> which(const std::string& name) {
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.find('/') != std::string::npos) {
        return is_executable_file(name) ? std::optional(name) : std::nullopt;
    }
    const std::string path = search_path();
    if (path.empty()) {
        return std::nullopt;  // PATH set but empty names no directory
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        // An empty entry means the current directory, as for the shell.
        std::string dir = path.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool CommandResult::succeeded() const {
    return started() && given_up == GivenUp::no && WIFEXITED(wait_status) &&
           WEXITSTATUS(wait_status) == 0;
}

std::string limit_text(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " s";
    }
    return std::to_string(limit.count()) + " ms";
}

std::string CommandResult::how_it_ended() const {
    if (!started()) {
        return "could not be started: " + std::system_category().message(start_error);
    }
    if (given_up == GivenUp::time_limit) {
        return "did not finish within " + limit_text(time_limit);
    }
    if (given_up == GivenUp::stop) {
        return "was stopped";
    }
    if (WIFSIGNALED(wait_status)) {
        const int signal = WTERMSIG(wait_status);
        const char* name = ::strsignal(signal);
        return "was ended by signal " + std::to_string(signal) +
               (name != nullptr ? " (" + std::string(name) + ")" : std::string());
    }
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

CommandResult run_command(const std::vector<std::string>& argv, const CommandLimit& limit) {
    CommandResult result;
    result.time_limit = limit.time;
    if (argv.empty()) {
        result.start_error = EINVAL;
        return result;
    }
    int pipe_fds[2];
    // Close-on-exec, so that no other child started meanwhile holds the write
    // end open and keeps our read from ever seeing the end of the output.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.start_error = errno;
        return result;
    }
    const int read_fd = pipe_fds[0];
    const int write_fd = pipe_fds[1];

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t pid = -1;
    int spawn_error = 0;
    {
        SpawnSetup setup(write_fd);
        spawn_error = setup.ok ? ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attributes,
                                                args.data(), environ)
                               : EINVAL;
    }
    ::close(write_fd);
    if (spawn_error != 0) {
        // glibc reports a failed exec here and has already reaped the child.
        ::close(read_fd);
        result.start_error = spawn_error;
        return result;
    }

    // Wakes the waits below when a stop is asked for.
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int wake_fd = wake.get();
    std::stop_callback on_stop(limit.stop, [wake_fd] {
        const std::uint64_t one = 1;
        if (wake_fd >= 0) {
            [[maybe_unused]] const ssize_t written = ::write(wake_fd, &one, sizeof one);
        }
    });
    // The child, to wait for its end without blocking; nothing on a kernel
    // without pidfds, where the wait for a command that closed its output
    // but runs on is not limited.
    FileDescriptor child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    std::optional<Clock::time_point> deadline;
    if (limit.time.count() > 0) {
        // Capped so that the deadline cannot overflow the clock.
        constexpr std::chrono::hours LONGEST{24 * 365 * 100};
        deadline = Clock::now() + std::min<std::chrono::milliseconds>(limit.time, LONGEST);
    }
    auto give_up = [&](Waited waited) {
        result.given_up = waited == Waited::time_limit ? CommandResult::GivenUp::time_limit
                                                       : CommandResult::GivenUp::stop;
    };

    char buffer[65536];
    for (;;) {
        if (const Waited waited = wait_readable(read_fd, wake_fd, deadline);
            waited != Waited::ready) {
            give_up(waited);
            break;
        }
        ssize_t got = ::read(read_fd, buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(read_fd);
    if (result.given_up == CommandResult::GivenUp::no && child.get() >= 0) {
        if (const Waited waited = wait_readable(child.get(), wake_fd, deadline);
            waited != Waited::ready) {
            give_up(waited);
        }
    }
    if (result.given_up != CommandResult::GivenUp::no) {
        // Not reaped yet, so the group cannot have been taken by another.
        ::killpg(pid, SIGKILL);
        result.wait_status = reap_killed(pid, child.get());
        return result;
    }
    result.wait_status = wait_for(pid);
    return result;
}

}  // namespace ondrel
