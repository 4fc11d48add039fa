// The console read over a real HTTP exchange with a small server on loopback.

#include "scan/router_console_reader.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "scan/router_config.hpp"
#include "support/temp_dir.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

// Serves fixed pages on 127.0.0.1 from a thread of its own, one request per
// connection, as i2pd's console does.
class ConsoleServer {
  public:
    // Paths ("/?page=transports") to bodies; any other path gets 404.
    explicit ConsoleServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
        // The socket address below starts zeroed, so bind gets port 0 and the kernel picks a free
        // one. Tests that run side by side therefore cannot collide on a fixed port number.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // This records the failure but lets the constructor go on. The thread still starts,
            // its first accept4 fails on the unusable socket, and it ends, so the destructor can
            // join it as usual.
            ADD_FAILURE() << "no listening socket on loopback";
        }
        // getsockname has overwritten the address with the port the kernel chose. Before that call
        // the field still held 0.
        port_ = ntohs(address.sin_port);
        // Started last: the thread uses the listener at once, and a test may ask for the port as
        // soon as the constructor returns. From here on listener_ and port_ no longer change.
        thread_ = std::thread([this] { _serve(); });
    }
    // The order matters. The flag is set under the mutex, so an answer that is about to wait
    // cannot miss it; the notification then ends a delay early, and the shutdown ends a blocked
    // accept4. The listener is closed only after the join, because until then the thread may still
    // use its descriptor number, which the process could otherwise hand to another file.
    ~ConsoleServer() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    std::int64_t port() const { return port_; }
    // "Basic ..." that a request must carry, or empty for none.
    void require_authorization(std::string credentials) { authorization_ = std::move(credentials); }
    // Every answer waits this long first (or until the server stops).
    void delay(std::chrono::milliseconds wait) { delay_ = wait; }
    int requests() const { return requests_.load(); }

  private:
    void _serve() {
        for (;;) {
            // Blocks until a client connects. Any error ends the thread, and the destructor brings
            // one about by shutting the listener down.
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;  // shut down
            }
            ++requests_;
            // Connections are answered one after another on this thread, so a delayed answer also
            // holds up those that wait in the listen queue.
            _answer(connection);
            close(connection);
        }
    }

    void _answer(int connection) {
        std::string request;
        char buffer[4096];
        // A request may arrive in several pieces, so they are gathered until the blank line that
        // ends the headers. A client that closes or fails before that gets no answer. A request
        // body is not waited for, as the pages are only fetched.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
        }
        {
            std::unique_lock<std::mutex> hold(mutex_);
            // wait_for returns the predicate's value: true means the server is stopping and the
            // request is dropped unanswered, false means the delay ran out and the answer is due.
            // With a delay of 0 it goes straight on. The predicate also covers spurious wakeups.
            if (woken_.wait_for(hold, delay_, [this] { return stopping_; })) {
                return;
            }
        }
        // The path lies between the first two spaces of the request line. In "GET
        // /?page=transports HTTP/1.1" the first space is at 3 and the second at 21, so 17
        // characters are taken from position 4. The query stays part of the path, as it does in
        // the keys of pages_.
        const std::size_t path_start = request.find(' ') + 1;
        const std::string path =
            request.substr(path_start, request.find(' ', path_start) - path_start);
        std::string status = "200 OK";
        std::string body;
        // Checked before the path, so without the right credentials even an unknown page gives 401
        // and not 404. The line end is part of the search: credentials that merely begin with the
        // expected ones do not match.
        if (!authorization_.empty() &&
            request.find("Authorization: " + authorization_ + "\r\n") == std::string::npos) {
            status = "401 Unauthorized";
        } else if (const auto page = pages_.find(path); page != pages_.end()) {
            body = page->second;
        } else {
            status = "404 Not Found";
        }
        // The length is taken from the body itself, so the client can tell a complete page from
        // one that broke off.
        const std::string reply =
            "HTTP/1.1 " + status +
            "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        // A client that ran into its time limit has already closed its end. Without MSG_NOSIGNAL,
        // writing to it could raise SIGPIPE and end the whole test program; with it, send merely
        // fails, and that is ignored.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    // Const, so the serving thread can read it without the mutex.
    const std::map<std::string, std::string> pages_;
    int listener_ = -1;
    std::int64_t port_ = 0;
    // This and the delay are read by the serving thread without the mutex, so a test sets them
    // before it sends the first request.
    std::string authorization_;
    std::chrono::milliseconds delay_{0};
    std::atomic<int> requests_{0};
    // Guards stopping_ alone.
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    std::thread thread_;
};

// Both pages come from the same router, r1: the sessions are read from the first and the figures
// from the second.
std::map<std::string, std::string> real_console() {
    return {
        {"/?page=transports", testing::read_fixture("router/console/r1-2.56.0-transports.html")},
        {"/", testing::read_fixture("router/console/r1-2.56.0-main.html")}};
}

// The router has a single UDP port and no TCP port, so of the sessions on the real page only the
// SSU2 one has a socket it can belong to. It has no pids unless a test fills them in.
RouterFinding finding_with_console(RouterConsoleAccess console) {
    FoundRouter router;
    router.kind = RouterKind::i2pd;
    router.running = true;
    router.ports = {{"udp", 19001, std::string(ROUTER_UDP_TRANSPORT_NAME), false}};
    router.console = std::move(console);
    RouterFinding finding;
    finding.routers.push_back(std::move(router));
    return finding;
}

RouterConsoleAccess console_at(std::int64_t port) {
    RouterConsoleAccess console;
    console.port = port;
    return console;
}

// A loopback port that nothing listens on.
std::int64_t closed_port() {
    // The return value is read before the destructor closes the listener, so the caller gets a
    // number that was free a moment ago and that nothing of this test listens on.
    const ConsoleServer server(std::map<std::string, std::string>{});
    return server.port();
}

// Starts from an empty list, so its final size is the number of sessions this one read added. The
// reader is the caller's, since it remembers between reads what it has already told. The lines of
// each call replace those of the one before in told.
std::size_t sessions_added(const RouterFinding& finding, RouterConsoleReader& reader,
                           std::vector<std::string>* told = nullptr) {
    std::vector<ConnectionRecord> records;
    std::vector<std::string> lines = reader.read(finding, records);
    if (told != nullptr) {
        *told = std::move(lines);
    }
    return records.size();
}

TEST(RouterConsoleReader, ReadsTheSessionsAndFiguresOfAConsoleThatAnswers) {
    const ConsoleServer server(real_console());
    RouterConsoleReader reader(real_system());
    std::vector<ConnectionRecord> records;
    // A first read that succeeds says nothing. Lines come only with a failure or with the recovery
    // from one.
    EXPECT_EQ(reader.read(finding_with_console(console_at(server.port())), records),
              std::vector<std::string>{});
    // The one SSU2 session of the page; its NTCP2 sessions have no socket here.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].remote_ip.view(), "10.77.0.3");
    ASSERT_TRUE(reader.status().has_value());
    EXPECT_EQ(reader.status()->routers, 5);
}

TEST(RouterConsoleReader, AConsoleThatFailsChangesNothingAndIsToldOnce) {
    const ConsoleServer unknown(std::map<std::string, std::string>{
        {"/?page=transports", "<html><body>It works</body></html>"}});
    ConsoleServer slow(real_console());
    // Longer than the reader waits, so its time limit strikes first. The destructor cuts short
    // what is left of the delay.
    slow.delay(RouterConsoleReader::TIME_LIMIT + std::chrono::milliseconds(1500));
    // Taken while both servers above hold their ports, so neither of them can be given the number
    // that is released here.
    const std::int64_t refused = closed_port();
    struct Case {
        const char* name;
        RouterConsoleAccess console;
        const char* told;
    };
    const Case cases[] = {
        {"refused", console_at(refused),
         "no answer from http://127.0.0.1:{refused}/?page=transports: Couldn't connect to "
         "server"},
        {"slow", console_at(slow.port()), "did not answer within 2000 ms"},
        {"unknown form", console_at(unknown.port()), "in a form not read here"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new reader for each case: one that had already told of a failure could keep silent
        // about the next.
        RouterConsoleReader reader(real_system());
        const RouterFinding finding = finding_with_console(test.console);
        std::vector<std::string> told;
        EXPECT_EQ(sessions_added(finding, reader, &told), 0u);
        ASSERT_EQ(told.size(), 1u);
        std::string expected = test.told;
        // The refused port is known only at run time, so it is filled in here; 9 is the length of
        // "{refused}".
        if (const std::size_t at = expected.find("{refused}"); at != std::string::npos) {
            expected.replace(at, 9, std::to_string(refused));
        }
        EXPECT_NE(told[0].find(expected), std::string::npos) << told[0];
        EXPECT_FALSE(reader.status().has_value());
        // The slow case is left out because a second read would sit out the whole time limit
        // again.
        if (std::string_view(test.name) != "slow") {
            // Said once, not every cycle.
            EXPECT_EQ(sessions_added(finding, reader, &told), 0u);
            EXPECT_EQ(told, std::vector<std::string>{});
        }
    }
}

TEST(RouterConsoleReader, ToldWhenTheConsoleAnswersAgain) {
    RouterConsoleReader reader(real_system());
    std::vector<std::string> told;
    EXPECT_EQ(sessions_added(finding_with_console(console_at(closed_port())), reader, &told), 0u);
    EXPECT_EQ(told.size(), 1u);
    // The same reader now finds a working console, on another port. It is the earlier failure,
    // kept in the reader, that makes this success worth a line.
    const ConsoleServer server(real_console());
    EXPECT_EQ(sessions_added(finding_with_console(console_at(server.port())), reader, &told), 1u);
    EXPECT_EQ(told, std::vector<std::string>{"Router console: sessions read again"});
}

TEST(RouterConsoleReader, LogsInWhereTheConsoleAsks) {
    ConsoleServer server(real_console());
    // "admin:s3cret"
    server.require_authorization("Basic YWRtaW46czNjcmV0");
    RouterConsoleAccess console = console_at(server.port());
    console.auth = true;
    console.user = "admin";
    console.pass = "s3cret";
    RouterConsoleReader reader(real_system());
    // The server compares the header literally, so a session here proves that user and password
    // were joined and encoded as it expects.
    EXPECT_EQ(sessions_added(finding_with_console(console), reader), 1u);

    console.pass = "wrong";
    // Again a new reader, so nothing remains of the login that worked.
    RouterConsoleReader refused(real_system());
    std::vector<std::string> told;
    EXPECT_EQ(sessions_added(finding_with_console(console), refused, &told), 0u);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("answered HTTP 401"), std::string::npos) << told[0];
    // Nothing tells the password.
    EXPECT_EQ(told[0].find("wrong"), std::string::npos);
}

TEST(RouterConsoleReader, ARouterInAnotherNetworkNamespaceIsNotContacted) {
    // The router's processes as /proc names their namespaces.
    const testing::TempDir proc;
    std::filesystem::create_directories(proc.path() / "self" / "ns");
    // The links point at nothing that exists. Their text alone names the namespace, as it does in
    // the real /proc, and self stands for the reading process.
    std::filesystem::create_symlink("net:[4026531840]", proc.path() / "self" / "ns" / "net");
    for (const auto& [pid, name] :
         {std::pair{100, "net:[4026531840]"}, {200, "net:[4026532999]"}}) {
        std::filesystem::create_directories(proc.path() / std::to_string(pid) / "ns");
        std::filesystem::create_symlink(name, proc.path() / std::to_string(pid) / "ns" / "net");
    }
    struct Case {
        const char* name;
        std::vector<pid_t> pids;
        bool contacted;
    };
    // The router is left alone only when its processes are known to be elsewhere. One process in
    // our namespace is enough to contact it, and so is not knowing: pid 300 has no directory here,
    // and the last case has no pids at all.
    const Case cases[] = {
        {"ours", {100}, true},
        {"another", {200}, false},
        {"one of its processes in ours", {200, 100}, true},
        // Another user's process, say: it may well be in ours.
        {"unreadable", {300}, true},
        {"found by its account alone", {}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        int requests = 0;
        System system = real_system();
        system.roots.proc = proc.path();
        // Takes the place of the network: it counts the requests and fails each one as a refused
        // connection would. A contacted router therefore yields one line, while one in another
        // namespace is passed over in silence.
        system.http_get = [&requests](const HttpRequest&) {
            ++requests;
            return HttpReply{"Couldn't connect to server", 0, ""};
        };
        RouterFinding finding = finding_with_console(RouterConsoleAccess{});
        finding.routers[0].pids = test.pids;
        RouterConsoleReader reader(system);
        std::vector<std::string> told;
        EXPECT_EQ(sessions_added(finding, reader, &told), 0u);
        EXPECT_EQ(requests > 0, test.contacted);
        EXPECT_EQ(told.size(), test.contacted ? 1u : 0u);
    }
}

TEST(RouterConsoleReader, OnlyALoopbackConsoleIsContacted) {
    struct Case {
        const char* address;
        std::optional<std::string> url;
    };
    // Addresses are compared by value, not by spelling: brackets, outer spaces, long forms and
    // IPv4-mapped forms come out as one canonical URL. A wildcard address is reached through the
    // loopback of its family, so "::" gives [::1]. Names are refused, even localhost, and so is
    // anything with a path or an interface attached.
    const Case cases[] = {
        {"127.0.0.1", "http://127.0.0.1:7070/?page=transports"},
        {"127.3.4.5", "http://127.3.4.5:7070/?page=transports"},
        {"::1", "http://[::1]:7070/?page=transports"},
        {"0.0.0.0", "http://127.0.0.1:7070/?page=transports"},
        {"::", "http://[::1]:7070/?page=transports"},
        {"::ffff:127.0.0.1", "http://127.0.0.1:7070/?page=transports"},
        {"[::1]", "http://[::1]:7070/?page=transports"},
        {" 127.0.0.1 ", "http://127.0.0.1:7070/?page=transports"},
        {"0:0::1", "http://[::1]:7070/?page=transports"},
        {"::1%lo", std::nullopt},
        {"192.0.2.1", std::nullopt},
        {"10.77.0.1", std::nullopt},
        {"2001:db8::1", std::nullopt},
        {"localhost", std::nullopt},
        {"*", std::nullopt},
        {"127.0.0.1/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        RouterConsoleAccess console;
        console.address = test.address;
        std::string refusal;
        EXPECT_EQ(console_url(console, "?page=transports", refusal), test.url);
        // A reason is given exactly when there is no URL.
        EXPECT_EQ(refusal.empty(), test.url.has_value());
    }

    // Refused before anything is sent, and said once.
    RouterConsoleAccess elsewhere;
    elsewhere.address = "192.0.2.1";
    RouterConsoleReader reader(real_system());
    std::vector<std::string> told;
    EXPECT_EQ(sessions_added(finding_with_console(elsewhere), reader, &told), 0u);
    EXPECT_EQ(told, std::vector<std::string>{
                        "Router console: not read: its address 192.0.2.1 is not on this "
                        "machine's loopback; its sessions are not listed"});
    EXPECT_EQ(sessions_added(finding_with_console(elsewhere), reader, &told), 0u);
    EXPECT_EQ(told, std::vector<std::string>{});

    // What the router's file says is never repeated: only an address's
    // canonical form is.
    const std::pair<const char*, const char*> said[] = {
        {"\xff\xfe<b>", "its address is not an IP address"},
        {"::1%\xff\n", "its address names an interface"},
        {"2001:DB8:0::1", "its address 2001:db8::1 is not on this machine's loopback"},
    };
    // The first two are refused with a reason that quotes nothing of them. The third can be
    // parsed, so it is named, but as 2001:db8::1 and not in the spelling of the file.
    for (const auto& [address, why] : said) {
        RouterConsoleAccess console;
        console.address = address;
        std::string refusal;
        EXPECT_EQ(console_url(console, "", refusal), std::nullopt);
        EXPECT_EQ(refusal, why);
    }
}

}  // namespace
}  // namespace ondrel
