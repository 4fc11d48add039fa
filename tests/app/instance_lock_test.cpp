/*
 * Checks that an InstanceLock on a file shuts out a second one, within one process and across two,
 * and that the lock ends with its holder. Each test works in its own temporary directory and reads
 * the outcome from status(). A lock written as a bare temporary is tried and dropped within one
 * expectation, so it probes the file without keeping it.
 */
#include "app/instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_support.hpp"

extern char** environ;

namespace ondrel {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

TEST(InstanceLock, SecondLockOnTheSameFileIsRefusedUntilTheFirstIsReleased) {
    TempDir dir;
    const fs::path path = dir.path() / "ondrel.lock";
    {
        InstanceLock first(path);
        ASSERT_EQ(first.status(), InstanceLock::Status::held) << first.failure();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        // Both locks are in one process, where classic fcntl record locks alone would never
        // conflict.
        InstanceLock second(path);
        EXPECT_EQ(second.status(), InstanceLock::Status::held_elsewhere);
        // Being refused is not an error, so the text stays empty.
        EXPECT_EQ(second.failure(), "");
    }
    InstanceLock after_release(path);
    EXPECT_EQ(after_release.status(), InstanceLock::Status::held);
}

// A crashed or killed instance must not keep the next start out.
TEST(InstanceLock, LockOfAnotherProcessEndsWithThatProcess) {
    TempDir dir;
    const fs::path path = dir.path() / "ondrel.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        InstanceLock lock(path);
        const char held = lock.status() == InstanceLock::Status::held ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    // Blocks until the child has tried the lock, so the probe below cannot run first. With the
    // parent's write end closed, a child that dies early gives 0 here instead of a hang.
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');

    EXPECT_EQ(InstanceLock(path).status(), InstanceLock::Status::held_elsewhere);

    ::kill(child, SIGKILL);
    // Reaping comes before the last probe because kill() may return while the child still holds
    // its descriptors.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(InstanceLock(path).status(), InstanceLock::Status::held);
}

// Ondrel starts commands (ss, netstat) while it holds the lock; a command that
// outlives it must not go on holding it.
TEST(InstanceLock, StartedCommandsDoNotInheritTheLock) {
    TempDir dir;
    const fs::path path = dir.path() / "ondrel.lock";
    pid_t command = 0;
    {
        InstanceLock lock(path);
        ASSERT_EQ(lock.status(), InstanceLock::Status::held);
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "30";
        char* argv[] = {sleep_path, seconds, nullptr};
        // With null file actions, the command inherits each descriptor not marked close-on-exec.
        ASSERT_EQ(::posix_spawn(&command, argv[0], nullptr, nullptr, argv, environ), 0);
    }
    // The command is still sleeping here, so only the scope's end can have freed the lock.
    EXPECT_EQ(InstanceLock(path).status(), InstanceLock::Status::held);
    ::kill(command, SIGKILL);
    ::waitpid(command, nullptr, 0);
}

TEST(InstanceLock, FileThatCannotBeOpenedIsAFailureNamingThePath) {
    TempDir dir;
    fs::create_directory(dir.path() / "directory.lock");
    for (const fs::path& path :
         {dir.path() / "missing" / "ondrel.lock", dir.path() / "directory.lock"}) {
        InstanceLock lock(path);
        EXPECT_EQ(lock.status(), InstanceLock::Status::failed) << path;
        EXPECT_NE(lock.failure().find(path.string()), std::string::npos) << lock.failure();
    }
}

}  // namespace
}  // namespace ondrel
