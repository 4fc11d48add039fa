// The router's configuration files as a hostile or broken machine may have
// them: a named pipe, a device, a file of /proc, one far too large, one no
// one may read. The search ends, says what it skipped, and never quotes a
// file's text.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "scan/router_finder.hpp"
#include "support/router_tree.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::RouterTree;

// The unprivileged account a root test reads as, to meet a permission.
constexpr uid_t NOBODY = 65534;

// Enough to take far more than a router's configuration, far less than the
// machine.
constexpr rlim_t CHILD_MEMORY = rlim_t{2} << 30;

struct SearchOutcome {
    bool ended = false;
    int status = 0;
    std::vector<std::string> problems;
};

// Runs the search in a child process, which a search that hangs or blows up
// cannot take the suite down with: a child still running after 30 s is
// killed. Gives the problems the child found. With `as_nobody`, a child of
// root reads as an unprivileged account, to whom permissions apply.
SearchOutcome search_in_child(const System& system, bool as_nobody) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Sanitizers reserve far more address space than this for themselves.
        const struct rlimit memory = {CHILD_MEMORY, CHILD_MEMORY};
        ::setrlimit(RLIMIT_AS, &memory);
#endif
        if (as_nobody && ::geteuid() == 0 && ::setresuid(NOBODY, NOBODY, NOBODY) != 0) {
            ::_exit(125);
        }
        std::string text;
        for (const std::string& problem : find_router(system).problems) {
            text += problem + '\n';
        }
        const bool written =
            ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 124);
    }
    ::close(pipe_ends[1]);
    SearchOutcome outcome;
    std::string text;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd ready{pipe_ends[0], POLLIN, 0};
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              give_up - std::chrono::steady_clock::now())
                                              .count());
        if (left <= 0 || ::poll(&ready, 1, left) == 0) {
            ::kill(child, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
        if (got <= 0) {
            outcome.ended = true;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    while (::waitpid(child, &outcome.status, 0) < 0 && errno == EINTR) {
    }
    outcome.ended = outcome.ended && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        outcome.problems.push_back(text.substr(at, end - at));
    }
    return outcome;
}

// A link whose target climbs out of the tree to the machine's own root.
std::string from_the_real_root(const std::string& path) {
    std::string target;
    for (int i = 0; i < 32; ++i) {
        target += "../";
    }
    return target + path.substr(1);
}

struct HostileCase {
    std::string name;
    std::function<void(RouterTree&)> set_up;
    // "~" stands for the tree's home directory.
    std::string problem;
    bool as_nobody = false;
};

TEST(RouterFiles, AHostileOrBrokenFileIsSkippedAndTheSearchEnds) {
    const HostileCase cases[] = {
        // Opened blocking, a pipe waits for a writer for ever.
        {"a named pipe",
         [](RouterTree& tree) {
             fs::create_directories(tree.home() / ".i2p");
             ASSERT_EQ(::mkfifo((tree.home() / ".i2p/router.config").c_str(), 0600), 0);
         },
         "Could not read ~/.i2p/router.config: not a regular file"},
        // A regular file whose every read fails.
        {"this process's memory",
         [](RouterTree& tree) {
             tree.add_link("~/.i2p/router.config", from_the_real_root("/proc/self/mem"));
         },
         "Could not read /proc/self/mem: Input/output error"},
        // Endless.
        {"a device", [](RouterTree& tree) { tree.add_link("~/.i2pd/i2pd.conf", "/dev/zero"); },
         "Could not read /dev/zero: not a regular file"},
        {"a file of 2 MB",
         [](RouterTree& tree) {
             tree.add_file("~/.i2pd/i2pd.conf", std::string(2'000'000, '#') + "\nport = 1\n");
         },
         "Skipped ~/.i2pd/i2pd.conf: larger than 1 MiB"},
        {"a directory",
         [](RouterTree& tree) { fs::create_directories(tree.home() / ".i2pd/i2pd.conf"); },
         "Could not read ~/.i2pd/i2pd.conf: Is a directory"},
        {"a file no one may read",
         [](RouterTree& tree) {
             tree.add_file("~/.i2pd/i2pd.conf", "port = 1\n");
             fs::permissions(tree.home() / ".i2pd/i2pd.conf", fs::perms::none);
             // The rest of the tree stays open to the account that reads.
             fs::permissions(tree.home().parent_path().parent_path(),
                             fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
         },
         "Could not read ~/.i2pd/i2pd.conf: Permission denied", true},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        RouterTree tree;
        c.set_up(tree);
        const SearchOutcome outcome = search_in_child(tree.system(), c.as_nobody);
        EXPECT_TRUE(outcome.ended) << "status " << outcome.status;
        std::string problem = c.problem;
        if (problem.find('~') != std::string::npos) {
            problem.replace(problem.find('~'), 1, tree.home().string());
        }
        EXPECT_EQ(outcome.problems, std::vector<std::string>{problem});
    }
}

// A file the router would refuse is named by its path and the line's number:
// a process may point the router at any file of its owner's.
TEST(RouterFiles, ARefusedFileIsNamedNeverQuoted) {
    const std::string netrc = "machine mail.example.com login bob password s3cr3t-pw\n";
    const std::string not_utf8 = "caf\xe9";
    RouterTree tree;
    tree.add_account("i2pd", 102);
    tree.add_file("~/.netrc", netrc);
    tree.add_file("~/.i2pd/i2pd.conf", "[http]\nport = 7070\nport = " + not_utf8 + "\n");
    tree.add_file("/var/lib/i2pd/i2pd.conf", "port = " + not_utf8 + "\n");
    const std::string netrc_path = (tree.home() / ".netrc").string();
    tree.add_process(27266, "i2pd",
                     std::string("i2pd\0--conf=", 12) + netrc_path + std::string(1, '\0'), 102);
    const RouterFinding finding = find_router(tree.system());
    const std::string home = tree.home().string();
    const std::vector<std::string> problems = {
        "Skipped " + netrc_path + ": line 1 is no setting, section or comment",
        "Skipped " + home + "/.i2pd/i2pd.conf: line 3 sets \"http.port\" again (line 2)",
        "Skipped /var/lib/i2pd/i2pd.conf: line 1 gives no port number for \"port\"",
    };
    EXPECT_EQ(finding.problems, problems);
    for (const std::string& text : {router_details(finding), router_summary(finding)}) {
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
        EXPECT_EQ(text.find("caf"), std::string::npos) << text;
    }
}

// The path of a configuration, as a command line names it, may be any bytes.
TEST(RouterFiles, EveryTextOfTheFindingIsValidUtf8) {
    RouterTree tree;
    tree.add_account("i2pd", 102);
    tree.add_file("~/caf\xe9.conf", "port = 23456\n");
    const std::string odd_path = (tree.home() / "caf\xe9.conf").string();
    tree.add_process(27266, "i2pd",
                     std::string("i2pd\0--conf=", 12) + odd_path + std::string(1, '\0'), 102);
    const RouterFinding finding = find_router(tree.system());
    std::vector<std::string> texts = {router_summary(finding), router_details(finding)};
    texts.insert(texts.end(), finding.looked_in.begin(), finding.looked_in.end());
    texts.insert(texts.end(), finding.problems.begin(), finding.problems.end());
    for (const std::string& text : texts) {
        EXPECT_EQ(to_valid_utf8(text), text);
    }
    EXPECT_NE(router_summary(finding).find("transports TCP 23456 and UDP 23456"),
              std::string::npos);
}

}  // namespace
}  // namespace ondrel
