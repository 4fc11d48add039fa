// One scan cycle against real router sessions: the private network of
// tools/i2p-testnet is started (under a prefix of its own, so that a network
// already up is left alone), the benchmark moves into router r1's network
// namespace and measures, alternating, over ROUNDS rounds:
//   - one scan with the netlink source plus the read of r1's web console, as
//     a cycle does it;
//   - the console read alone;
//   - `ss -H -tupan` alone;
// and prints their medians side by side. The network is taken down at the end.
// It needs root, network namespaces and both i2pd builds; it says so and stops
// where the machine lacks one.
//
//   bench_router_testnet [ROUNDS]     (default 30)

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "os/command.hpp"
#include "scan/router_config.hpp"
#include "scan/router_console_reader.hpp"
#include "scan/scanner.hpp"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;

constexpr const char* PREFIX = "ondtb";

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string cache_dir() {
    if (const char* cache = std::getenv("ONDREL_TESTNET_CACHE")) {
        return cache;
    }
    const char* home = std::getenv("HOME");
    return std::string(home == nullptr ? "/root" : home) + "/.cache/ondrel-testnet";
}

// Why the benchmark cannot run here, or empty.
std::string missing() {
    if (::geteuid() != 0) {
        return "network namespaces need root";
    }
    if (!std::filesystem::exists(cache_dir() + "/i2pd-2.56.0/i2pd")) {
        return "i2pd 2.56.0 is not built (tools/i2pd-build)";
    }
    if (!std::filesystem::exists("/usr/sbin/i2pd")) {
        return "Debian's i2pd 2.45.1 is not installed";
    }
    const std::string probe = std::string(PREFIX) + "-probe";
    if (std::system(("ip netns add " + probe + " 2>/dev/null").c_str()) != 0) {
        return "this machine allows no network namespaces";
    }
    std::system(("ip netns del " + probe).c_str());
    return {};
}

// The network's tool, run with its prefix and state directory.
int testnet(const std::string& state, const std::string& arguments) {
    const std::string command = std::string("ONDREL_TESTNET_PREFIX=") + PREFIX +
                                " ONDREL_TESTNET_STATE=" + state + " " + ONDREL_TESTNET_TOOL + " " +
                                arguments;
    return std::system(command.c_str());
}

// r1 as the finder would give it: its process, its transports, its console.
RouterFinding router_r1(const std::string& state) {
    FoundRouter router;
    router.kind = RouterKind::i2pd;
    router.running = true;
    std::ifstream pid_file(state + "/r1/pid");
    pid_t pid = 0;
    pid_file >> pid;
    router.pids = {pid};
    router.ports = {{"tcp", 19001, std::string(ROUTER_TCP_TRANSPORT_NAME), false},
                    {"udp", 19001, std::string(ROUTER_UDP_TRANSPORT_NAME), false},
                    {"tcp", 7070, "I2P Router Console", true}};
    router.console = RouterConsoleAccess{};
    RouterFinding finding;
    finding.routers.push_back(std::move(router));
    return finding;
}

bool enter_namespace(const std::string& name) {
    const int handle = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        return false;
    }
    const bool entered = ::setns(handle, CLONE_NEWNET) == 0;
    ::close(handle);
    return entered;
}

int measure(const std::string& state, int rounds) {
    // Before any thread starts: the namespace is the calling thread's.
    if (!enter_namespace(std::string(PREFIX) + "-r1")) {
        std::fprintf(stderr, "bench_router_testnet: could not enter r1's namespace\n");
        return 1;
    }
    const System system = real_system();
    const RouterFinding finding = router_r1(state);
    const ConnectionScanner scanner(system, true, true, SocketSourceChoice::netlink);
    RouterConsoleReader reader(system);
    const std::optional<std::string> ss = system.find_program("ss");
    if (!ss) {
        std::fprintf(stderr, "bench_router_testnet: ss is not installed\n");
        return 1;
    }
    const std::vector<std::string> ss_argv = {*ss, "-H", "-tupan"};

    std::vector<double> cycle_ms, console_ms, ss_ms;
    std::size_t records = 0, sessions = 0;
    for (int round = 0; round < rounds; ++round) {
        Clock::time_point start = Clock::now();
        ScanResult scan = scanner.scan(&finding);
        const std::vector<std::string> told = reader.read(finding, scan.records);
        cycle_ms.push_back(ms_since(start));
        if (scan.failed() || !told.empty()) {
            std::fprintf(stderr, "bench_router_testnet: %s\n",
                         scan.failed() ? scan.failure.c_str() : told.front().c_str());
            return 1;
        }
        records = scan.records.size();

        std::vector<ConnectionRecord> added;
        start = Clock::now();
        reader.read(finding, added);
        console_ms.push_back(ms_since(start));
        sessions = added.size();

        start = Clock::now();
        const CommandResult listing = system.run_command(ss_argv, CommandLimit{});
        ss_ms.push_back(ms_since(start));
        if (listing.output.empty()) {
            std::fprintf(stderr, "bench_router_testnet: ss gave nothing\n");
            return 1;
        }
    }
    std::printf(
        "\nOne cycle in r1's namespace, medians over %d rounds (%zu records, %zu of "
        "them from the console)\n",
        rounds, records, sessions);
    std::printf("%18s %12s %12s %14s\n", "netlink+console", "console", "ss_tupan", "cycle/ss");
    std::printf("%15.2f ms %9.2f ms %9.2f ms %14.3f\n", median(cycle_ms), median(console_ms),
                median(ss_ms), median(cycle_ms) / median(ss_ms));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Listed like the Google Benchmark binaries beside it, for the README's loop.
    if (argc > 1 && std::string_view(argv[1]) == "--benchmark_list_tests") {
        std::printf("bench_router_testnet\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    if (const std::string reason = missing(); !reason.empty()) {
        std::printf("bench_router_testnet: skipped, %s\n", reason.c_str());
        return 0;
    }
    char state_template[] = "/tmp/ondrel-testnet-bench.XXXXXX";
    if (::mkdtemp(state_template) == nullptr) {
        std::perror("bench_router_testnet: mkdtemp");
        return 1;
    }
    const std::string state = state_template;
    testnet(state, "down >/dev/null 2>&1");
    int result = 1;
    if (testnet(state, "up") == 0 && testnet(state, "wait 90") == 0 &&
        testnet(state, "traffic 3 >/dev/null") == 0) {
        // The measuring runs in a child, so that this process, still outside
        // the namespaces, takes the network down whatever happens there.
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int code = measure(state, rounds);
            std::fflush(stdout);
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } else {
        std::fprintf(stderr, "bench_router_testnet: the network did not come up\n");
    }
    testnet(state, "down >/dev/null 2>&1");
    std::filesystem::remove_all(state);
    return result;
}
