// The scan of a busy machine's socket table by the netlink source against
// `ss -H -tupan`, on real sockets: the benchmark moves into a network
// namespace of its own (it must run as root; it says so and stops otherwise),
// opens loopback connections to the I2P HTTP proxy port there, so that every
// socket passes the filter as a router's would, and measures in one run,
// alternating:
//   - one scan through each source, at 2,000 and 10,000 sockets, with and
//     without a few new connections before each scan (new sockets send the
//     owner index over /proc again, as a router's new peers do);
//   - the whole program's CPU (the headless ondrel-cycle, start-up taken out)
//     per hour of scans every 5 s at 2,000 sockets, with socket_source "auto"
//     (netlink) and "ss", against running `ss -H -tupan` alone as often.
//
//   bench_socket_sources [ROUNDS]     (default 15)

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/file_descriptor.hpp"
#include "os/command.hpp"
#include "scan/scanner.hpp"
#include "support/temp_dir.hpp"

namespace {

using ondrel::FileDescriptor;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t PROXY_PORT = 4444;  // a hint port: its sockets look I2P

bool bring_up_loopback() {
    FileDescriptor fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &request) != 0) {
        return false;
    }
    request.ifr_flags |= IFF_UP;
    return ::ioctl(fd.get(), SIOCSIFFLAGS, &request) == 0;
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Connections to the proxy port, both ends held: two sockets each.
class Connections {
  public:
    explicit Connections(int listener) : listener_(listener) {}
    void add(std::size_t count) {
        const sockaddr_in proxy = loopback(PROXY_PORT);
        for (std::size_t i = 0; i < count; ++i) {
            FileDescriptor client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) !=
                0) {
                std::perror("connect");
                std::exit(1);
            }
            FileDescriptor server(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
            // Closed with a reset, so that no end waits in TIME-WAIT after.
            const linger reset{1, 0};
            for (const FileDescriptor* end : {&client, &server}) {
                ::setsockopt(end->get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            }
            ends_.push_back(std::move(client));
            ends_.push_back(std::move(server));
        }
    }
    // Replaces the oldest `count` connections by new ones.
    void renew(std::size_t count) {
        ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(2 * count));
        add(count);
    }
    std::size_t sockets() const { return ends_.size() + 1; }

  private:
    int listener_;
    std::vector<FileDescriptor> ends_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double cpu_seconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs a program (by its full path) to its end and gives the CPU it and its
// children used. Everything the child needs is made before the fork: another
// thread renews connections meanwhile.
double cpu_of(const std::vector<std::string>& argv, const std::string& home = "") {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (home.empty() || !std::string_view(*variable).starts_with("HOME=")) {
            environment.emplace_back(*variable);
        }
    }
    if (!home.empty()) {
        environment.push_back("HOME=" + home);
    }
    const auto pointers = [](const std::vector<std::string>& texts) {
        std::vector<char*> list;
        for (const std::string& text : texts) {
            list.push_back(const_cast<char*>(text.c_str()));
        }
        list.push_back(nullptr);
        return list;
    };
    std::vector<char*> args = pointers(argv);
    std::vector<char*> env = pointers(environment);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return cpu_seconds(usage);
}

// The CPU of one cycle of the whole program, start-up taken out: a long run
// less a short one, over the cycles between.
double cycle_cpu(const std::string& source) {
    constexpr int SHORT_RUN = 5;
    constexpr int LONG_RUN = 45;
    double runs[2];
    for (int i = 0; i < 2; ++i) {
        ondrel::testing::TempDir home("ondrel-bench-home");
        std::filesystem::create_directories(home.path() / ".local/share/ondrel");
        std::ofstream(home.path() / ".local/share/ondrel/config.json")
            << "{\"socket_source\": \"" << source << "\"}";
        runs[i] = cpu_of({ONDREL_CYCLE, "--cycles", std::to_string(i == 0 ? SHORT_RUN : LONG_RUN)},
                         home.path().string());
    }
    return (runs[1] - runs[0]) / (LONG_RUN - SHORT_RUN);
}

// The whole program at these sockets, five of them renewed every 10 ms
// meanwhile, so that nearly every cycle meets new sockets.
void cpu_per_hour(Connections& connections, const std::string& ss, int rounds) {
    std::printf("\nCPU per hour, scanning %zu sockets every 5 s (720 scans)\n",
                connections.sockets());
    std::vector<double> alone, with_netlink, with_ss;
    {
        std::jthread churn([&connections](std::stop_token stop) {
            while (!stop.stop_requested()) {
                connections.renew(5);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        for (int round = 0; round < std::max(3, rounds / 5); ++round) {
            constexpr int RUNS = 40;
            double total = 0;
            for (int i = 0; i < RUNS; ++i) {
                total += cpu_of({ss, "-H", "-tupan"});
            }
            alone.push_back(total / RUNS * 720);
            with_netlink.push_back(cycle_cpu("auto") * 720);
            with_ss.push_back(cycle_cpu("ss") * 720);
        }
    }
    std::printf("%10s %12s %12s %10s %10s\n", "ss_alone_s", "netlink_s", "ss_source_s",
                "netlink/ss", "ss_src/ss");
    std::printf("%10.2f %12.2f %12.2f %10.3f %10.3f\n\n", median(alone), median(with_netlink),
                median(with_ss), median(with_netlink) / median(alone),
                median(with_ss) / median(alone));
    std::printf("%8s %6s %12s %12s %12s %8s\n", "sockets", "new", "netlink_ms", "ss_scan_ms",
                "ss_alone_ms", "ratio");
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 15;
    if (argc > 1) {
        const std::string_view argument = argv[1];
        // As the Google Benchmark programs beside it answer it.
        if (argument == "--benchmark_list_tests") {
            std::printf("scan_by_source\ncpu_per_hour\n");
            return 0;
        }
        const auto [end, error] =
            std::from_chars(argument.data(), argument.data() + argument.size(), rounds);
        if (error != std::errc() || end != argument.data() + argument.size() || rounds < 1) {
            std::fprintf(stderr, "usage: bench_socket_sources [ROUNDS]\n");
            return 2;
        }
    }
    if (::geteuid() != 0) {
        std::printf("bench_socket_sources: skipped, a network namespace of its own needs root\n");
        return 0;
    }
    if (::unshare(CLONE_NEWNET) != 0 || !bring_up_loopback()) {
        std::printf("bench_socket_sources: skipped, no network namespace could be made\n");
        return 0;
    }
    const rlimit files{65536, 65536};
    ::setrlimit(RLIMIT_NOFILE, &files);
    const std::optional<std::string> ss = ondrel::which("ss");
    if (!ss) {
        std::printf("bench_socket_sources: skipped, ss is not installed\n");
        return 0;
    }
    FileDescriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in proxy = loopback(PROXY_PORT);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&proxy), sizeof proxy) != 0 ||
        ::listen(listener.get(), 4096) != 0) {
        std::perror("listen");
        return 1;
    }

    const ondrel::System system = ondrel::real_system();
    const ondrel::ConnectionScanner netlink(system, true, true,
                                            ondrel::SocketSourceChoice::netlink);
    const ondrel::ConnectionScanner ss_scanner(system, true, true, ondrel::SocketSourceChoice::ss);
    std::printf("%8s %6s %12s %12s %12s %8s\n", "sockets", "new", "netlink_ms", "ss_scan_ms",
                "ss_alone_ms", "ratio");
    Connections connections(listener.get());
    for (const std::size_t target : {2000u, 10000u}) {
        connections.add((target - connections.sockets()) / 2);
        for (const std::size_t renewed : {0u, 10u}) {
            std::vector<double> netlink_ms, ss_ms, alone_ms;
            for (int round = 0; round < rounds; ++round) {
                connections.renew(renewed);
                auto start = Clock::now();
                const std::size_t records = netlink.scan().records.size();
                netlink_ms.push_back(ms_since(start));
                connections.renew(renewed);
                start = Clock::now();
                const std::size_t ss_records = ss_scanner.scan().records.size();
                ss_ms.push_back(ms_since(start));
                start = Clock::now();
                system.run_command({"ss", "-H", "-tupan"}, {});
                alone_ms.push_back(ms_since(start));
                if (records != ss_records || records + 1 < connections.sockets()) {
                    std::fprintf(stderr, "the sources disagree: %zu and %zu records\n", records,
                                 ss_records);
                    return 1;
                }
            }
            std::printf("%8zu %6zu %12.2f %12.2f %12.2f %8.3f\n", connections.sockets(), renewed,
                        median(netlink_ms), median(ss_ms), median(alone_ms),
                        median(netlink_ms) / median(ss_ms));
        }
        if (target == 2000u) {
            cpu_per_hour(connections, *ss, rounds);
        }
    }
    return 0;
}
