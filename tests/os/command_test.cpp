/*
 * Runs real programs, mostly small shell scripts made by `FakeCommands`, through `which` and
 * `run_command`, and checks the path found, the output captured, how each run ended and what it
 * left behind. In the tests that end a command early, the script writes the pid of its background
 * `sleep` to a file; `pid_written_to` fetches it and `has_ended` follows that process in /proc.
 * `no_children_left` looks at the children of the whole test process, so it holds only while
 * nothing else there has a child running.
 */
#include "os/command.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stop_token>
#include <thread>

#include "support/test_support.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeCommands;
using testing::ScopedEnv;
using testing::TempDir;

// True when this process has no child left to reap: no zombie was left behind.
bool no_children_left() {
    int status = 0;
    // With `WNOHANG`, `waitpid` returns 0 while a child still runs and a pid when it has just
    // reaped one; only -1 with `ECHILD` means there was none. A zombie found here is reaped by the
    // check itself, so a second call could succeed after a first has failed.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Which, FindsOnlyExecutableRegularFilesInPathOrder) {
    TempDir first;
    TempDir second;
    testing::write_file(first.path() / "tool", "#!/bin/sh\n");  // not executable
    // The execute bit on a directory means it may be searched, so a test of permissions alone
    // would take `dir-tool` for a program. Both unusable entries come first in the path, and the
    // search must go on to the second directory.
    fs::create_directory(first.path() / "dir-tool");
    ::chmod((first.path() / "dir-tool").c_str(), 0755);
    testing::write_file(second.path() / "tool", "#!/bin/sh\n");
    ::chmod((second.path() / "tool").c_str(), 0755);
    testing::write_file(second.path() / "dir-tool", "#!/bin/sh\n");
    ::chmod((second.path() / "dir-tool").c_str(), 0755);

    ScopedEnv path("PATH", first.path().string() + ":" + second.path().string());
    EXPECT_EQ(which("tool"), (second.path() / "tool").string());
    EXPECT_EQ(which("dir-tool"), (second.path() / "dir-tool").string());
    EXPECT_EQ(which("missing"), std::nullopt);

    ScopedEnv empty("PATH", "");
    EXPECT_EQ(which("tool"), std::nullopt);
}

TEST(Which, UsesTheDefaultSearchPathWhenPathIsUnset) {
    ScopedEnv path("PATH", "");
    ::unsetenv("PATH");
    auto sh = which("sh");
    ASSERT_TRUE(sh);
    // Either spelling will do: it depends on the order of the default path, and on many systems
    // /bin is a link to /usr/bin.
    EXPECT_TRUE(*sh == "/bin/sh" || *sh == "/usr/bin/sh") << *sh;
}

TEST(RunCapture, ReadsAllOfStdoutAndDropsStderr) {
    // The 20,000 lines come to 488,890 bytes, while a Linux pipe holds 64 KiB by default. If the
    // output were read only after the child's exit, the child would block on a full pipe and never
    // get there.
    FakeCommands fakes;
    // More than a pipe holds, so the reader must drain while the child writes.
    fakes.add_script("chatty",
                     "echo to-stderr >&2\n"
                     "i=0; while [ $i -lt 20000 ]; do echo \"line $i of the output\"; "
                     "i=$((i+1)); done\n"
                     "echo \"args: $*\"\nexit 7");
    const CommandResult run = run_command({"chatty", "-H", "two words"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.output.find("to-stderr"), std::string::npos);
    EXPECT_TRUE(run.output.starts_with("line 0 of the output\n"));
    EXPECT_TRUE(run.output.ends_with("line 19999 of the output\nargs: -H two words\n"));
    // A non-zero exit still counts as started and keeps its output; only `succeeded()` turns
    // false.
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.how_it_ended(), "exited with status 7");
    EXPECT_TRUE(no_children_left());
}

TEST(RunCapture, ProgramsThatCannotStartSayWhyAndLeaveNoZombie) {
    FakeCommands fakes;
    testing::write_file(fakes.dir() / "not-executable", "#!/bin/sh\necho hi\n");
    fakes.add_script("bad-interpreter", "");
    // The script exists, but the kernel fails the exec because its `#!` line names a missing
    // interpreter. That has to be reported as not started, not as an exit status.
    testing::write_file(fakes.dir() / "bad-interpreter", "#!/nonexistent/shell\necho hi\n");
    for (const char* program :
         {"no-such-program", "not-executable", "bad-interpreter", "/nonexistent/path/tool"}) {
        const CommandResult run = run_command({program});
        EXPECT_FALSE(run.started()) << program;
        EXPECT_TRUE(run.output.empty()) << program;
        EXPECT_TRUE(run.how_it_ended().starts_with("could not be started: ")) << program;
        EXPECT_TRUE(no_children_left()) << program;
    }
    // An empty argument list names no program and must come back as not started.
    EXPECT_FALSE(run_command({}).started());
}

TEST(RunCapture, ChildInheritsNoOtherDescriptors) {
    FakeCommands fakes;
    // A descriptor the parent leaves open without close-on-exec.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // `dup2` never sets close-on-exec on the copy, so 57 would reach the child unless
    // `run_command` keeps it out. The script must still find a descriptor 0.
    ASSERT_GE(::dup2(fd, 57), 0);
    fakes.add_script("probe",
                     "if [ -e /proc/self/fd/57 ]; then echo leaked; else echo clean; fi\n"
                     "if [ -e /proc/self/fd/0 ]; then echo stdin; fi");
    const CommandResult run = run_command({"probe"});
    ::close(57);
    ::close(fd);
    EXPECT_EQ(run.output, "clean\nstdin\n");
    EXPECT_TRUE(run.succeeded());
}

// The pid a script wrote to `file`, once it is there.
pid_t pid_written_to(const fs::path& file) {
    // Waits up to about ten seconds, in steps of 10 ms. The shell creates the file before `echo`
    // writes to it, so an empty file counts as not there yet; 0 means no pid ever came.
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Whether the process has ended: gone, or a zombie waiting for its reaper.
bool has_ended(pid_t pid) {
    for (int tries = 0; tries < 500; ++tries) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pid_field;
        std::string name;
        char state = '?';
        // The line in /proc starts with pid, name in parentheses and state, as in `123 (sleep) S`.
        // Reading the name as one word works because `sleep` contains no space. A kill takes
        // effect with a delay, hence up to about five seconds of retries.
        if (!(stat >> pid_field >> name >> state) || state == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(RunCapture, CommandsThatNeverEndAreKilledWithTheirGroupAtTheLimit) {
    struct Case {
        const char* name;
        // Starts a `sleep` whose pid goes to $1, and never ends by itself.
        const char* body;
    };
    const Case cases[] = {
        {"waits for a child", "sleep 1000 &\necho $! > \"$1\"\nwait"},
        // The command ends, but what it started keeps the output open.
        {"leaves a child holding the output", "sleep 1000 &\necho $! > \"$1\"\nexit 0"},
        // The output is closed, but the command runs on.
        {"closes its output", "exec >&-\nsleep 1000 &\necho $! > \"$1\"\nwait"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeCommands fakes;
        fakes.add_script("hangs", std::string("echo partial\n") + test.body);
        const fs::path pid_file = fakes.dir() / "pid";
        // The empty second member is a stop token that can never be triggered, so only the 300 ms
        // can end the run.
        const CommandResult run = run_command({"hangs", pid_file.string()},
                                              CommandLimit{std::chrono::milliseconds(300), {}});
        EXPECT_EQ(run.given_up, CommandResult::GivenUp::time_limit);
        EXPECT_FALSE(run.succeeded());
        EXPECT_EQ(run.how_it_ended(), "did not finish within 300 ms");
        const pid_t sleeper = pid_written_to(pid_file);
        ASSERT_GT(sleeper, 0);
        // The `sleep` is a child of the script, not of this process, so killing the script alone
        // would leave it running.
        EXPECT_TRUE(has_ended(sleeper)) << "the kill did not reach the command's own child";
        EXPECT_TRUE(no_children_left());
    }
    // Filled in by hand to check the wording without a wait: whole seconds print as `30 s`,
    // whereas the 300 ms above stay in milliseconds.
    CommandResult whole;
    whole.given_up = CommandResult::GivenUp::time_limit;
    whole.time_limit = std::chrono::seconds(30);
    EXPECT_EQ(whole.how_it_ended(), "did not finish within 30 s");
}

TEST(RunCapture, AStopKillsTheCommandAtOnce) {
    FakeCommands fakes;
    fakes.add_script("hangs", "sleep 1000 &\necho $! > \"$1\"\nwait");
    const fs::path pid_file = fakes.dir() / "pid";
    std::stop_source closing;
    // Waiting for the pid makes sure the script and its `sleep` are running before the stop is
    // asked for. `closing` is declared before the thread and so outlives it, as a `jthread` joins
    // when destroyed.
    std::jthread closer([&] {
        if (pid_written_to(pid_file) > 0) {
            closing.request_stop();
        }
    });
    // No time limit: only the stop ends it.
    const CommandResult run =
        run_command({"hangs", pid_file.string()}, CommandLimit{{}, closing.get_token()});
    EXPECT_EQ(run.given_up, CommandResult::GivenUp::stop);
    EXPECT_EQ(run.how_it_ended(), "was stopped");
    EXPECT_TRUE(has_ended(pid_written_to(pid_file)));
    EXPECT_TRUE(no_children_left());
}

TEST(RunCapture, ACommandWithinItsLimitRunsToItsEnd) {
    FakeCommands fakes;
    // The pause splits the output in two, so a reader that took the first part for everything
    // would miss `two`. Both limits are set, yet neither may change the result.
    fakes.add_script("quick", "echo one\nsleep 0.1\necho two\nexit 3");
    std::stop_source unused;
    const CommandResult run =
        run_command({"quick"}, CommandLimit{std::chrono::seconds(30), unused.get_token()});
    EXPECT_EQ(run.given_up, CommandResult::GivenUp::no);
    EXPECT_EQ(run.output, "one\ntwo\n");
    EXPECT_EQ(run.how_it_ended(), "exited with status 3");
    EXPECT_TRUE(no_children_left());
}

}  // namespace
}  // namespace ondrel
