// Enforcement against real child processes.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "store/enforcer.hpp"
#include "store/store_fixture.hpp"

extern char** environ;

namespace ondrel::store_test {
namespace {

namespace fs = std::filesystem;

const char* const PEER = "198.51.100.7";

fs::path find_sleep() {
    for (const char* dir : {"/usr/bin", "/bin"}) {
        if (fs::exists(fs::path(dir) / "sleep")) {
            return fs::path(dir) / "sleep";
        }
    }
    return "sleep";
}

class EnforcerTest : public StoreTest {
  protected:
    std::unique_ptr<JSONStore> store = open_store();
    Enforcer enforcer{*store};
    std::vector<pid_t> children;

    void SetUp() override { store->set_action_for_peer(PEER, "block"); }

    void TearDown() override {
        for (pid_t pid : children) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void set_kill_blocked(boost::json::value on) {
        store->config.as_object()["kill_blocked_connections"] = on;
    }

    // Starts `sleep 60` through `program` (a path whose file name becomes the
    // process name). posix_spawn returns once the child runs the new program.
    pid_t spawn_sleep(const fs::path& program = find_sleep()) {
        const std::string path = program.string();
        const std::string name = program.filename().string();
        char* argv[] = {const_cast<char*>(name.c_str()), const_cast<char*>("60"), nullptr};
        pid_t pid = 0;
        if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            ADD_FAILURE() << "cannot start " << path;
            return 0;
        }
        children.push_back(pid);
        return pid;
    }

    // Reaps the child; gives the signal that ended it, or 0 for none.
    int reap(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(children, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

    bool still_running(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

    static ConnectionRecord record_for(std::optional<std::int64_t> pid,
                                       std::optional<std::string> name) {
        return make_record(PEER, "ESTAB", "2024-05-01T12:00:00+00:00", pid, std::move(name));
    }
};

TEST_F(EnforcerTest, CasesThatSendNothing) {
    const pid_t child = spawn_sleep();
    const struct {
        const char* name;
        const char* peer;
        boost::json::value kill_blocked;
        std::optional<std::int64_t> pid;
        std::string message;
    } cases[] = {
        {"peer not blocked", "203.0.113.1", true, child, ""},
        {"kill switch off", PEER, false, child, "block policy logged only"},
        {"kill switch absent", PEER, nullptr, child, "block policy logged only"},
        {"kill switch not a boolean", PEER, "false", child, "block policy logged only"},
        {"no pid", PEER, true, std::nullopt, "no pid available to terminate"},
        {"pid 0", PEER, true, 0, "no pid available to terminate"},
        {"negative pid", PEER, true, -1, "no pid available to terminate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kill_blocked.is_null()) {
            store->config = boost::json::object{{"theme", "dark"}};
        } else {
            set_kill_blocked(c.kill_blocked);
        }
        auto record = record_for(c.pid, "sleep");
        record.remote_ip = c.peer;
        const EnforceResult result = enforcer.maybe_enforce(record);
        EXPECT_FALSE(result.performed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(still_running(child));
    }
}

TEST_F(EnforcerTest, TerminatesTheOwnerThenReportsItGone) {
    const pid_t child = spawn_sleep();
    const auto record = record_for(child, "sleep");
    const std::string pid = std::to_string(child);

    set_kill_blocked(true);
    const EnforceResult first = enforcer.maybe_enforce(record);
    EXPECT_TRUE(first.performed);
    EXPECT_EQ(first.message, "terminated pid " + pid + " (sleep)");
    EXPECT_EQ(reap(child), SIGTERM);

    const EnforceResult second = enforcer.maybe_enforce(record);
    EXPECT_FALSE(second.performed);
    EXPECT_EQ(second.message, "failed to terminate pid " + pid + ": [Errno 3] No such process");
}

TEST_F(EnforcerTest, ProcessUnderAnotherNameIsLeftAlone) {
    const pid_t child = spawn_sleep();
    set_kill_blocked(true);
    const EnforceResult result = enforcer.maybe_enforce(record_for(child, "java"));
    EXPECT_FALSE(result.performed);
    EXPECT_EQ(result.message, "failed to terminate pid " + std::to_string(child) +
                                  ": process changed since the scan");
    EXPECT_TRUE(still_running(child));
}

TEST_F(EnforcerTest, NamesTheKernelCutShortAndRecordsWithoutName) {
    ondrel::testing::TempDir bin;
    const fs::path long_named = bin.path() / "sleep-for-a-long-while";
    fs::create_symlink(find_sleep(), long_named);

    const struct {
        const char* name;
        fs::path program;
        std::optional<std::string> recorded;
        std::string shown;
    } cases[] = {
        {"name longer than the kernel keeps", long_named, "sleep-for-a-long-while",
         "sleep-for-a-long-while"},
        {"no name", find_sleep(), std::nullopt, "unknown"},
        {"empty name", find_sleep(), "", "unknown"},
    };
    set_kill_blocked(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pid_t child = spawn_sleep(c.program);
        const EnforceResult result = enforcer.maybe_enforce(record_for(child, c.recorded));
        EXPECT_TRUE(result.performed);
        EXPECT_EQ(result.message, "terminated pid " + std::to_string(child) + " (" + c.shown + ")");
        EXPECT_EQ(reap(child), SIGTERM);
    }
}

}  // namespace
}  // namespace ondrel::store_test
