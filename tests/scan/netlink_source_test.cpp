// The netlink source against the real kernel: its records of real sockets of
// every state the test can make equal those `ss -H -tupan` gives for the same
// sockets, its byte counts are those that crossed a real connection, and the
// owner index walks /proc only when it must.

#include "scan/netlink_source.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>

#include "core/file_descriptor.hpp"
#include "scan/command_source.hpp"
#include "scan/scanner.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;

// An IPv4 or IPv6 address and port, as bind and connect take it.
struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;

    Address(const char* ip, std::uint16_t port) {
        if (std::string_view(ip).find(':') == std::string_view::npos) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            ::inet_pton(AF_INET, ip, &v4->sin_addr);
            length = sizeof(sockaddr_in);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            ::inet_pton(AF_INET6, ip, &v6->sin6_addr);
            length = sizeof(sockaddr_in6);
        }
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int family() const { return storage.ss_family; }
};

std::uint16_t port_of(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    return bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                      : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
}

// The sockets of one test, closed at its end; every port they hold is noted,
// so that a reading of the whole machine can be cut to them.
class Sockets {
  public:
    int open(int family, int type, int v6_only = -1) {
        const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            throw std::system_error(errno, std::generic_category(), "socket");
        }
        if (v6_only >= 0) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only);
        }
        fds_.emplace_back(fd);
        return fd;
    }
    int bound(const char* ip, int type, int v6_only = -1) {
        const Address address(ip, 0);
        const int fd = open(address.family(), type, v6_only);
        if (::bind(fd, address.get(), address.length) != 0) {
            throw std::system_error(errno, std::generic_category(), "bind");
        }
        ports_.insert(port_of(fd));
        return fd;
    }
    int listener(const char* ip, int backlog = 8, int v6_only = -1) {
        const int fd = bound(ip, SOCK_STREAM, v6_only);
        ::listen(fd, backlog);
        return fd;
    }
    // A client connected from `from` to the listener on `to`; `accepted`
    // gets the listener's end when it is taken off the queue.
    int connected(const char* from, const char* to, int listener, int* accepted = nullptr) {
        const int fd = bound(from, SOCK_STREAM);
        const Address address(to, port_of(listener));
        if (::connect(fd, address.get(), address.length) != 0) {
            throw std::system_error(errno, std::generic_category(), "connect");
        }
        if (accepted != nullptr) {
            *accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            fds_.emplace_back(*accepted);
        }
        return fd;
    }
    void close(int fd) {
        const auto found = std::find_if(fds_.begin(), fds_.end(), [fd](const FileDescriptor& held) {
            return held.get() == fd;
        });
        if (found != fds_.end()) {
            fds_.erase(found);
        }
    }
    const std::set<std::int64_t>& ports() const { return ports_; }

  private:
    std::vector<FileDescriptor> fds_;
    std::set<std::int64_t> ports_;
};

// What a reading says of one socket, every field ss gives and what follows
// from them.
using Row = std::tuple<std::string, std::string, std::string, std::int64_t, std::string,
                       std::int64_t, std::int64_t, std::int64_t, std::optional<std::int64_t>,
                       std::optional<std::string>, std::string, std::string, std::string>;

Row row_of(const ConnectionRecord& record) {
    return {record.proto.str(),
            record.state.str(),
            record.local_ip.str(),
            record.local_port,
            record.remote_ip.str(),
            record.remote_port,
            record.recv_q,
            record.send_q,
            record.pid,
            record.process_name ? std::optional(record.process_name->str()) : std::nullopt,
            record.classification.str(),
            record.service_name.str(),
            record.process_description.str()};
}

// The rows of a reading on the test's own ports, sorted.
std::vector<Row> own_rows(const std::vector<ConnectionRecord>& records,
                          const std::set<std::int64_t>& ports) {
    std::vector<Row> rows;
    for (const ConnectionRecord& record : records) {
        if (ports.contains(record.local_port)) {
            rows.push_back(row_of(record));
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

const KeepRecord KEEP_ALL = [](ConnectionRecord&, std::optional<uid_t>) { return true; };

std::vector<ConnectionRecord> netlink_records(const System& system) {
    const NetlinkSource source(system);
    const ScanResult scan = source.read(KEEP_ALL, {});
    EXPECT_FALSE(scan.failed()) << scan.failure;
    return scan.records;
}

bool kernel_answers() {
    return dump_sockets().answered();
}

std::set<std::string> states_of(const std::vector<Row>& rows) {
    std::set<std::string> states;
    for (const Row& row : rows) {
        states.insert(std::get<0>(row) + " " + std::get<1>(row));
    }
    return states;
}

TEST(NetlinkSource, GivesTheRecordsOfSsForSocketsOfEveryState) {
    if (!kernel_answers()) {
        GTEST_SKIP() << "the kernel does not answer socket diagnostics over netlink";
    }
    if (!which("ss")) {
        GTEST_SKIP() << "ss is not installed";
    }
    Sockets sockets;
    // A socket two processes hold: ss names the one it met last, the child.
    const int shared = sockets.bound("127.0.0.1", SOCK_DGRAM);
    int hold[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(hold[1]);
        ::prctl(PR_SET_NAME, "ondrel holder");
        char end;
        while (::read(hold[0], &end, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(hold[0]);
    (void)shared;

    const int listener = sockets.listener("127.0.0.1");
    int accepted = -1;
    const int client = sockets.connected("127.0.0.1", "127.0.0.1", listener, &accepted);
    // Unread bytes wait in the receiving end's queue.
    ASSERT_EQ(::write(client, "0123456789", 10), 10);

    // CLOSE-WAIT and FIN-WAIT-2: one end shut its sending side.
    int half_closed = -1;
    sockets.connected("127.0.0.1", "127.0.0.1", listener, &half_closed);
    ::shutdown(half_closed, SHUT_WR);

    // TIME-WAIT: the end that closed first keeps the connection's place.
    int closed_later = -1;
    const int closed_first = sockets.connected("127.0.0.1", "127.0.0.1", listener, &closed_later);
    sockets.close(closed_first);
    sockets.close(closed_later);

    // SYN-SENT: a listener whose queue is full drops a further SYN.
    const int full = sockets.listener("127.0.0.1", 0);
    sockets.connected("127.0.0.1", "127.0.0.1", full);  // waits in the queue, held by no one
    const int waiting = sockets.bound("127.0.0.1", SOCK_STREAM);
    ::fcntl(waiting, F_SETFL, O_NONBLOCK);
    const Address full_address("127.0.0.1", port_of(full));
    ::connect(waiting, full_address.get(), full_address.length);

    // IPv6, IPv4 to a socket that takes both (its end v4-mapped), IPv6 only.
    const int listener6 = sockets.listener("::1");
    int accepted6 = -1;
    sockets.connected("::1", "::1", listener6, &accepted6);
    const int dual = sockets.listener("::", 8, 0);
    int mapped = -1;
    sockets.connected("127.0.0.1", "127.0.0.1", dual, &mapped);
    sockets.listener("::", 8, 1);

    // UDP: unconnected, connected, on both families.
    const int udp = sockets.bound("127.0.0.1", SOCK_DGRAM);
    const int udp_connected = sockets.bound("127.0.0.1", SOCK_DGRAM);
    const Address udp_address("127.0.0.1", port_of(udp));
    ASSERT_EQ(::connect(udp_connected, udp_address.get(), udp_address.length), 0);
    sockets.bound("::", SOCK_DGRAM, 0);
    sockets.bound("::1", SOCK_DGRAM);

    // Bound to a device, where the test may do that: "127.0.0.1%lo".
    bool on_device = true;
    for (const char* ip : {"127.0.0.1", "::1"}) {
        const int fd = sockets.bound(ip, SOCK_DGRAM);
        on_device = on_device && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) == 0;
    }

    const System system = real_system();
    const std::set<std::string> wanted = {
        "tcp LISTEN",    "tcp ESTAB",    "tcp CLOSE-WAIT", "tcp FIN-WAIT-2",
        "tcp TIME-WAIT", "tcp SYN-SENT", "udp UNCONN",     "udp ESTAB",
    };
    // The closing handshakes run in the kernel's own time: wait until it has
    // brought every socket to its state.
    std::vector<Row> netlink;
    for (int attempt = 0; attempt < 500; ++attempt) {
        netlink = own_rows(netlink_records(system), sockets.ports());
        const std::set<std::string> seen = states_of(netlink);
        if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ScanResult ss = CommandSource::ss(system).read(KEEP_ALL, {});
    ::close(hold[1]);
    ::waitpid(child, nullptr, 0);

    ASSERT_FALSE(ss.failed()) << ss.failure;
    const std::set<std::string> seen = states_of(netlink);
    EXPECT_TRUE(std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end()));
    EXPECT_EQ(netlink, own_rows(ss.records, sockets.ports()));

    // The spellings ss gives, which the comparison alone would not show.
    const auto has = [&](std::string local_ip, std::string remote_ip, std::string state) {
        return std::any_of(netlink.begin(), netlink.end(), [&](const Row& row) {
            return std::get<2>(row) == local_ip && std::get<4>(row) == remote_ip &&
                   std::get<1>(row) == state;
        });
    };
    EXPECT_TRUE(has("*", "*", "LISTEN"));    // "::", both families
    EXPECT_TRUE(has("::", "::", "LISTEN"));  // "::", IPv6 only
    EXPECT_TRUE(has("::ffff:127.0.0.1", "::ffff:127.0.0.1", "ESTAB"));
    EXPECT_TRUE(has("::1", "::1", "ESTAB"));
    EXPECT_TRUE(has("127.0.0.1", "0.0.0.0", "UNCONN"));
    if (on_device) {
        EXPECT_TRUE(has("127.0.0.1%lo", "0.0.0.0", "UNCONN"));
    }
    const auto shared_row = std::find_if(netlink.begin(), netlink.end(), [&](const Row& row) {
        return std::get<3>(row) == port_of(shared) && std::get<0>(row) == "udp";
    });
    ASSERT_NE(shared_row, netlink.end());
    EXPECT_EQ(std::get<8>(*shared_row), child);
    EXPECT_EQ(std::get<9>(*shared_row), "ondrel holder");
}

// Scans from two threads take turns with the owner index they share.
TEST(NetlinkSource, ScansFromSeveralThreadsAtOnce) {
    if (!kernel_answers()) {
        GTEST_SKIP() << "the kernel does not answer socket diagnostics over netlink";
    }
    Sockets sockets;
    const int listener = sockets.listener("127.0.0.1");
    const ConnectionScanner scanner(real_system(), false, true, SocketSourceChoice::netlink);
    std::vector<std::size_t> own(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < own.size(); ++i) {
        threads.emplace_back([&, i] {
            for (const ConnectionRecord& record : scanner.scan().records) {
                own[i] += record.local_port == port_of(listener) && record.pid == ::getpid();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(own, std::vector<std::size_t>(4, 1u));
}

// Reads all a connection carries until its end closes.
std::size_t drain(int fd) {
    std::vector<char> buffer(1 << 16);
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            return total;
        }
        total += static_cast<std::size_t>(got);
    }
}

TEST(NetlinkSource, CountsTheBytesAConnectionCarried) {
    if (!kernel_answers()) {
        GTEST_SKIP() << "the kernel does not answer socket diagnostics over netlink";
    }
    constexpr std::size_t SENT = 8 * 1024 * 1024;
    Sockets sockets;
    const int listener = sockets.listener("127.0.0.1");
    int receiver = -1;
    const int sender = sockets.connected("127.0.0.1", "127.0.0.1", listener, &receiver);
    std::size_t received = 0;
    std::thread reader([&] {
        received = drain(receiver);
        // One byte back: the sender reads it with the acknowledgement of
        // everything it sent.
        ASSERT_EQ(::write(receiver, "!", 1), 1);
    });
    const std::vector<char> block(1 << 16, 'x');
    for (std::size_t written = 0; written < SENT;) {
        const ssize_t put = ::write(sender, block.data(), std::min(block.size(), SENT - written));
        ASSERT_GT(put, 0);
        written += static_cast<std::size_t>(put);
    }
    ::shutdown(sender, SHUT_WR);
    char reply = 0;
    ASSERT_EQ(::read(sender, &reply, 1), 1);
    reader.join();
    ASSERT_EQ(received, SENT);

    const std::vector<ConnectionRecord> records = netlink_records(real_system());
    const auto traffic_of = [&](int fd) -> std::optional<SocketTraffic> {
        for (const ConnectionRecord& record : records) {
            if (record.proto == "tcp" && record.local_port == port_of(fd) &&
                record.remote_port == port_of(fd == sender ? listener : sender)) {
                return record.traffic;
            }
        }
        return std::nullopt;
    };
    const double tolerance = SENT / 100.0;
    struct Case {
        const char* end;
        int fd;
        double in;
        double out;
    };
    const Case cases[] = {
        {"sender", sender, 0, SENT},
        {"receiver", receiver, SENT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        const std::optional<SocketTraffic> traffic = traffic_of(c.fd);
        ASSERT_TRUE(traffic.has_value());
        EXPECT_NEAR(static_cast<double>(traffic->bytes_in), c.in, tolerance);
        EXPECT_NEAR(static_cast<double>(traffic->bytes_out), c.out, tolerance);
        ASSERT_TRUE(traffic->rtt_us.has_value());
        EXPECT_GT(*traffic->rtt_us, 0);
    }
}

// A /proc of made-up processes, whose descriptors link to made-up sockets.
class FakeProc {
  public:
    void add_socket(pid_t pid, int fd, std::uint64_t inode) {
        const fs::path dir = dir_.path() / std::to_string(pid);
        fs::create_directories(dir / "fd");
        testing::write_file(dir / "comm", "proc" + std::to_string(pid) + "\n");
        fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                           dir / "fd" / std::to_string(fd));
    }
    void end(pid_t pid) { fs::remove_all(dir_.path() / std::to_string(pid)); }
    void close(pid_t pid, int fd) {
        fs::remove(dir_.path() / std::to_string(pid) / "fd" / std::to_string(fd));
    }
    const fs::path& path() const { return dir_.path(); }

  private:
    testing::TempDir dir_;
};

TEST(SocketOwnerIndex, WalksOnlyForSocketsItDoesNotKnow) {
    FakeProc proc;
    proc.add_socket(100, 3, 555);
    SocketOwnerIndex index(proc.path());
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::uint64_t> dump;
        std::size_t walks;
        std::vector<std::pair<std::uint64_t, pid_t>> owners;  // pid 0: none
    };
    const Step steps[] = {
        {"the first dump", [] {}, {555, 999, 0}, 1, {{555, 100}, {999, 0}}},
        {"the same sockets again", [] {}, {555, 999}, 1, {{555, 100}, {999, 0}}},
        {"a new socket of a new process",
         [&] { proc.add_socket(200, 4, 777); },
         {555, 999, 777},
         2,
         {{555, 100}, {777, 200}}},
        {"a socket gone", [] {}, {555, 777}, 2, {{555, 100}, {777, 200}, {999, 0}}},
        {"the socket back, unknown again", [] {}, {555, 777, 999}, 3, {{999, 0}}},
        {"a descriptor closed and taken by a new socket",
         [&] {
             proc.close(100, 3);
             proc.add_socket(100, 3, 556);
         },
         {556, 777, 999},
         4,
         {{556, 100}, {777, 200}, {555, 0}}},
        {"its process ended", [&] { proc.end(100); }, {556, 777, 999}, 5, {{556, 0}, {777, 200}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        index.update(step.dump);
        EXPECT_EQ(index.walks(), step.walks);
        for (const auto& [inode, pid] : step.owners) {
            const SocketOwner* owner = index.find(inode);
            EXPECT_EQ(owner ? owner->pid : 0, pid) << inode;
            if (owner) {
                EXPECT_EQ(owner->name, "proc" + std::to_string(pid));
            }
        }
    }
}

}  // namespace
}  // namespace ondrel
