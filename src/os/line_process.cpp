/*
 * Runs a child process with a pipe to its standard input and another from its standard output. A
 * question is written whole, then the answer is read up to its line end, with surplus bytes kept
 * for the next read. Closing the input is how the child is told to finish, and its exit status is
 * collected once and remembered. Calls block, with no time limit, and share the pipes and the
 * buffer without a lock.
 */
#include "os/line_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "os/command.hpp"

extern char** environ;

namespace ondrel {

namespace {

// A pipe may take only part of the text, so it goes on from where the last write stopped. On
// failure errno is left for send_line() to examine.
bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

// Writes with SIGPIPE blocked on this thread, and takes away a SIGPIPE that
// the write raised, so that a child that has ended gives an error, not the
// end of the program.
bool send_line(int fd, const std::string& text) {
    sigset_t pipe_signal;
    sigset_t previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    const bool sent = write_all(fd, text);
    if (!sent && errno == EPIPE) {
        // Must come before the old mask is restored, or the pending signal would be delivered
        // then. The zero timeout means it does not wait if none is pending.
        timespec none{};
        ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return sent;
}

}  // namespace

LineProcess::LineProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        start_error_ = EINVAL;
        return;
    }
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps these ends out of other children, where a stray copy of the write end
    // would hold this child's input open. The dup2 actions below give the child its own two
    // descriptors without that flag.
    if (::pipe2(to_child, O_CLOEXEC) != 0) {
        start_error_ = errno;
        return;
    }
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        start_error_ = errno;
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    input_.reset(to_child[1]);
    output_.reset(from_child[0]);

    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawnp returns the error number itself; errno is not consulted.
    start_error_ = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (start_error_ == 0) {
        pid_ = pid;
    } else {
        input_.reset();
        output_.reset();
    }
}

// The pipes are closed before the wait: the child sees the end of its input, and cannot stay
// blocked writing to a full pipe that no one reads.
LineProcess::~LineProcess() {
    input_.reset();
    output_.reset();
    how_it_ended();
}

// Answers are matched to lines by order alone, so a child that writes an extra line shifts the
// later answers.
std::optional<std::string> LineProcess::ask(const std::string& line) {
    if (!started() || input_.get() < 0 || !send_line(input_.get(), line)) {
        return std::nullopt;
    }
    return read_line();
}

std::optional<std::string> LineProcess::read_line() {
    if (output_.get() < 0) {
        return std::nullopt;
    }
    while (true) {
        // One read can bring several lines: after "ok\nok 3\n" this call gives "ok" and the next
        // gives "ok 3" without reading again.
        const std::size_t end = read_ahead_.find('\n');
        if (end != std::string::npos) {
            std::string answer = read_ahead_.substr(0, end);
            read_ahead_.erase(0, end + 1);
            return answer;
        }
        char buffer[4096];
        const ssize_t got = ::read(output_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // At the end or on an error, text without a line end is not returned. With the input
        // closed, a later ask() gives nothing at once.
        if (got <= 0) {
            input_.reset();
            return std::nullopt;
        }
        read_ahead_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string LineProcess::how_it_ended() {
    CommandResult result;
    if (!started()) {
        result.start_error = start_error_ != 0 ? start_error_ : EINVAL;
        return result.how_it_ended();
    }
    // waitpid can collect a child only once, so the status is kept for further calls. The input is
    // closed first, since a child still waiting for a line would otherwise never end.
    if (!wait_status_) {
        input_.reset();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        wait_status_ = status;
    }
    result.wait_status = *wait_status_;
    return result.how_it_ended();
}

}  // namespace ondrel
