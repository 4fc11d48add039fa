#include "app_test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.hpp"

extern char** environ;

namespace ondrel::testing {

namespace fs = std::filesystem;

DriverRun run_driver(const fs::path& home, const fs::path& commands,
                     const std::vector<std::string>& arguments) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        if (text.rfind("HOME=", 0) != 0 && text.rfind("PATH=", 0) != 0) {
            environment.push_back(text);
        }
    }
    const char* path = std::getenv("PATH");
    environment.push_back("HOME=" + home.string());
    environment.push_back("PATH=" + commands.string() + ":" + (path ? path : "/usr/bin:/bin"));

    std::vector<std::string> argv_text{ONDREL_CYCLE};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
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

    TempDir output;
    fs::path out_path = output.path() / "out";
    fs::path err_path = output.path() / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t child = 0;
    int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + argv_text[0]);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    DriverRun run;
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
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

std::vector<std::string> keys_of(const boost::json::value& object) {
    std::vector<std::string> keys;
    for (const auto& member : object.as_object()) {
        keys.emplace_back(member.key());
    }
    return keys;
}

std::vector<UiMessage> take_until(UiQueue& queue,
                                  const std::function<bool(const std::vector<UiMessage>&)>& done,
                                  std::chrono::seconds limit) {
    std::vector<UiMessage> taken;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(taken) && std::chrono::steady_clock::now() < deadline) {
        if (std::optional<UiMessage> message = queue.try_take()) {
            taken.push_back(std::move(*message));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return taken;
}

std::size_t count_kind(const std::vector<UiMessage>& messages, const std::string& kind) {
    std::size_t count = 0;
    for (const UiMessage& message : messages) {
        count += message.kind == kind ? 1 : 0;
    }
    return count;
}

void add_counting_ss(const fs::path& dir, const std::string& delay) {
    fs::path script = dir / "ss";
    write_file(script,
               "#!/bin/sh\n"
               "d='" +
                   dir.string() +
                   "'\n"
                   "n=$(( $(cat \"$d/ss.count\" 2>/dev/null || echo 0) + 1 ))\n"
                   "echo $n > \"$d/ss.count\"\n"
                   "sleep " +
                   delay +
                   "\n"
                   "if [ -f \"$d/ss.$n.out\" ]; then cat \"$d/ss.$n.out\"; "
                   "else cat \"$d/ss.default.out\"; fi\n");
    ::chmod(script.c_str(), 0755);
}

}  // namespace ondrel::testing
