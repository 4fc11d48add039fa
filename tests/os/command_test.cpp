/*
 * Tries which and run_command on real files, real child processes and the real environment.
 * Temporary directories and small shell scripts supply the programs, and PATH decides which of
 * them a bare name reaches. A run is judged by what its result reports: whether it started, what
 * it wrote to stdout and how it ended. Two of the tests also ask the kernel whether a child is
 * still waiting to be reaped.
 */
#include "os/command.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // With WNOHANG, waitpid gives 0 for a child that still runs and a pid for a zombie, so only -1
    // with ECHILD means that none is left.
    return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(Which, FindsOnlyExecutableRegularFilesInPathOrder) {
    TempDir first;
    TempDir second;
    testing::write_file(first.path() / "tool", "#!/bin/sh\n");  // not executable
    // A directory with mode 0755 carries execute bits too, so permission alone must not settle the
    // search: it has to go on to the regular file in the second directory.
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
    // Unset is not the same as empty: the empty PATH above finds nothing, while here a default
    // path still leads to sh.
    ScopedEnv path("PATH", "");
    ::unsetenv("PATH");
    auto sh = which("sh");
    ASSERT_TRUE(sh);
    EXPECT_TRUE(*sh == "/bin/sh" || *sh == "/usr/bin/sh") << *sh;
}

TEST(RunCapture, ReadsAllOfStdoutAndDropsStderr) {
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
    // The loop counts from 0 to 19999, so checking both ends shows that neither the first nor the
    // last chunk was lost.
    EXPECT_TRUE(run.output.ends_with("line 19999 of the output\nargs: -H two words\n"));
    EXPECT_FALSE(run.succeeded());
    EXPECT_EQ(run.how_it_ended(), "exited with status 7");
    EXPECT_TRUE(no_children_left());
}

TEST(RunCapture, ProgramsThatCannotStartSayWhyAndLeaveNoZombie) {
    FakeCommands fakes;
    testing::write_file(fakes.dir() / "not-executable", "#!/bin/sh\necho hi\n");
    fakes.add_script("bad-interpreter", "");
    // The script file exists, but the interpreter on its first line does not, so the exec itself
    // fails.
    testing::write_file(fakes.dir() / "bad-interpreter", "#!/nonexistent/shell\necho hi\n");
    for (const char* program :
         {"no-such-program", "not-executable", "bad-interpreter", "/nonexistent/path/tool"}) {
        const CommandResult run = run_command({program});
        EXPECT_FALSE(run.started()) << program;
        EXPECT_TRUE(run.output.empty()) << program;
        EXPECT_TRUE(run.how_it_ended().starts_with("could not be started: ")) << program;
        EXPECT_TRUE(no_children_left()) << program;
    }
    // An empty command line names no program, and counts as not started.
    EXPECT_FALSE(run_command({}).started());
}

TEST(RunCapture, ChildInheritsNoOtherDescriptors) {
    FakeCommands fakes;
    // A descriptor the parent leaves open without close-on-exec.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // A descriptor made by dup2 does not have close-on-exec set, so 57 would survive the exec
    // unless run_command keeps it from the child.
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

}  // namespace
}  // namespace ondrel
