#include "os/command.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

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
    bool ok = false;

    SpawnSetup(int stdout_fd) {
        if (::posix_spawn_file_actions_init(&actions) != 0) {
            return;
        }
        ok = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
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
        ::posix_spawn_file_actions_destroy(&actions);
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
    return started() && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

std::string CommandResult::how_it_ended() const {
    if (!started()) {
        return "could not be started: " + std::system_category().message(start_error);
    }
    if (WIFSIGNALED(wait_status)) {
        const int signal = WTERMSIG(wait_status);
        const char* name = ::strsignal(signal);
        return "was ended by signal " + std::to_string(signal) +
               (name != nullptr ? " (" + std::string(name) + ")" : std::string());
    }
    return "exited with status " + std::to_string(WEXITSTATUS(wait_status));
}

CommandResult run_command(const std::vector<std::string>& argv) {
    CommandResult result;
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
        spawn_error =
            setup.ok ? ::posix_spawnp(&pid, args[0], &setup.actions, nullptr, args.data(), environ)
                     : EINVAL;
    }
    ::close(write_fd);
    if (spawn_error != 0) {
        // glibc reports a failed exec here and has already reaped the child.
        ::close(read_fd);
        result.start_error = spawn_error;
        return result;
    }

    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(read_fd, buffer, sizeof buffer);
        if (got > 0) {
            result.output.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(read_fd);
    result.wait_status = wait_for(pid);
    return result;
}

}  // namespace ondrel
