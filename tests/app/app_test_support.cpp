/*
 * Runs the headless driver as a child process in a prepared environment, and gives in-process
 * tests ways to wait for the application's messages and read them. A driver run goes from
 * start_driver, which forks and redirects output to files, through wait_driver, which reaps the
 * child, to run_driver, which reads those files back and parses them. The in-process helpers poll
 * against a steady clock, so a change of the wall clock neither shortens nor stretches a limit.
 * The fake ss keeps its run count on disk, so the count carries on across processes that use the
 * same directory.
 */
#include "app_test_support.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace ondrel::testing {

namespace fs = std::filesystem;

pid_t start_driver(const fs::path& home, const fs::path& commands,
                   const std::vector<std::string>& arguments, const DriverOutput& output,
                   std::optional<std::uint64_t> file_size_limit) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // Both variables are left out here because they are appended below: with two entries of
        // one name, a lookup would commonly find the inherited one first.
        if (text.rfind("HOME=", 0) != 0 && text.rfind("PATH=", 0) != 0) {
            environment.push_back(text);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("HOME=" + home.string());
    environment.push_back("PATH=" + commands.string() + ":" + (path ? path : "/usr/bin:/bin"));

    // The driver reads no /proc, /etc or /var/lib of this machine, whose
    // router would change what it shows, but empty ones below the home.
    const fs::path system_root = home / ".system-root";
    // Directories that exist already are no error, so several runs can share one home.
    for (const char* dir : {"proc", "etc", "var/lib"}) {
        fs::create_directories(system_root / dir);
    }
    std::vector<std::string> argv_text{ONDREL_CYCLE, "--system-root", system_root.string()};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // These pointers refer to the strings' own buffers, so argv_text must not change from here
    // until execve; the same holds for environment and envp.
    std::vector<char*> argv;
    for (std::string& text : argv_text) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a child of a process that may have threads.
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot fork");
    }
    if (child == 0) {
        // The flag closes these descriptors at execve, while the copies that dup2 puts on 1 and 2
        // do not inherit it and stay open in the driver.
        const int out = ::open(output.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(output.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The child leaves through _exit, which does not flush stdio buffers copied from the
        // parent or run its exit handlers. Status 126 means the setup failed, 127 that execve did.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
            ::_exit(126);
        }
        if (file_size_limit) {
            // A full disk, as far as this process can tell: a write beyond the
            // limit fails with EFBIG instead of killing it with SIGXFSZ.
            ::signal(SIGXFSZ, SIG_IGN);
            // Only the soft limit: the test may lift it while the driver runs,
            // as when space comes back.
            const struct rlimit limit = {*file_size_limit, RLIM_INFINITY};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(126);
            }
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

int wait_driver(pid_t child) {
    int wait_status = 0;
    // A signal handled by the test process can interrupt the wait, which is then taken up again.
    while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    // A driver ended by SIGKILL gives -9, so a signal cannot be confused with an exit status,
    // which is 0 to 255.
    return WIFSIGNALED(wait_status) ? -WTERMSIG(wait_status) : -1000;
}

DriverRun run_driver(const fs::path& home, const fs::path& commands,
                     const std::vector<std::string>& arguments,
                     std::optional<std::uint64_t> file_size_limit) {
    TempDir output;
    const DriverOutput files{output.path() / "out", output.path() / "err"};
    DriverRun run;
    // Output goes to files rather than pipes, so the driver cannot block on a full pipe while this
    // waits for it to end.
    run.status = wait_driver(start_driver(home, commands, arguments, files, file_size_limit));
    run.out = read_file(files.out);
    run.err = read_file(files.err);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        // A line that is not valid JSON makes the parser throw, so an unexpected line on standard
        // output fails the calling test.
        run.messages.push_back(boost::json::parse(line));
    }
    return run;
}

boost::json::value message_line(const std::string& kind, const boost::json::value& payload) {
    return boost::json::array{boost::json::string(kind), payload};
}

boost::json::value read_json(const fs::path& path) {
    return boost::json::parse(read_file(path));
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search moves on by one character, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::vector<std::string> keys_of(const boost::json::value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.as_object()) {
        keys.emplace_back(member.key());
    }
    return keys;
}

std::vector<UiMessage> take_until(OndrelApp& app,
                                  const std::function<bool(const std::vector<UiMessage>&)>& done,
                                  std::chrono::seconds limit) {
    std::vector<UiMessage> taken;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition sees only what this call has taken, and is tested before each take: once it
    // holds, later messages stay queued for the next call. A condition that is never true collects
    // whatever arrives during the whole limit.
    while (!done(taken) && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<UiMessage> message = app.take_message()) {
            taken.push_back(std::move(*message));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return taken;
}

std::size_t count_kind(const std::vector<UiMessage>& messages, std::string_view kind) {
    std::size_t count = 0;
    for (const UiMessage& message : messages) {
        count += message_kind(message) == kind ? 1 : 0;
    }
    return count;
}

std::string text_of(const UiMessage& message) {
    if (const auto* status = std::get_if<StatusMessage>(&message)) {
        return status->text;
    }
    if (const auto* log = std::get_if<LogMessage>(&message)) {
        return log->text;
    }
    // The two history messages carry figures rather than text, so their wording is built here.
    if (const auto* pruned = std::get_if<HistoryPruned>(&message)) {
        return history_pruned_text(*pruned);
    }
    if (const auto* counted = std::get_if<HistoryCounted>(&message)) {
        return history_removal_question(*counted);
    }
    return "";
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once, and once more after
    // the last sleep even if the limit passed meanwhile.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void add_worked_example_ss(const fs::path& dir) {
    write_file(dir / "ss.default.out", read_fixture("ss_worked_example.txt"));
    fs::path script = dir / "ss";
    // Without a count file the first run reads 0 and stores 1. If only ss.2.out exists, runs 1 and
    // 3 print the default and run 2 prints that file. The directory stands in single quotes in the
    // script, so its path must not contain one.
    write_file(script,
               "#!/bin/sh\n"
               "d='" +
                   dir.string() +
                   "'\n"
                   "n=$(( $(cat \"$d/ss.count\" 2>/dev/null || echo 0) + 1 ))\n"
                   "echo $n > \"$d/ss.count\"\n"
                   "if [ -f \"$d/ss.$n.out\" ]; then cat \"$d/ss.$n.out\"; "
                   "else cat \"$d/ss.default.out\"; fi\n");
    ::chmod(script.c_str(), 0755);
}

}  // namespace ondrel::testing
