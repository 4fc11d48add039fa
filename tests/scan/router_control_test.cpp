// The Java router's I2PControl: its messages, its settings, and the reader over
// a real HTTP exchange with a stand-in I2PControl on loopback.

#include "scan/router_control.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "scan/router_config.hpp"
#include "scan/router_control_reader.hpp"

namespace ondrel {
namespace {

namespace json = boost::json;

// Answers JSON-RPC on 127.0.0.1 from a thread of its own as I2PControl does:
// a token for the right password, the router's figures for a token it gave.
// It speaks plain HTTP, and answers a TLS greeting as a plain server would.
class ControlServer {
  public:
    explicit ControlServer(std::string password) : password_(std::move(password)) {
        // The zeroed port lets the kernel pick a free one, so several servers can run in one test,
        // and getsockname reads back which it was. The socket listens before the thread starts, so
        // a client may connect as soon as the constructor returns and waits in the queue until
        // accept4 takes it.
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket on loopback";
        }
        port_ = ntohs(address.sin_port);
        // Started last, when the members it reads have their values. The thread holds `this`, so
        // the object must outlive it, which the join in the destructor sees to.
        thread_ = std::thread([this] { _serve(); });
    }
    ~ControlServer() {
        {
            // Set under the mutex: otherwise the change could fall between the wait's check of the
            // flag and its going to sleep, and the notify would be missed.
            std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        // The notify ends a delay in _answer; this makes a blocked accept4 fail, so that _serve
        // returns. The listener is closed only after the join, or accept4 could be called on a
        // number that now belongs to another descriptor.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    std::int64_t port() const { return port_; }
    // Every answer waits this long first (or until the server stops).
    void delay(std::chrono::milliseconds wait) {
        std::lock_guard<std::mutex> hold(mutex_);
        delay_ = wait;
    }
    // Every request is answered with this body instead.
    void answer_with(std::string body) {
        std::lock_guard<std::mutex> hold(mutex_);
        fixed_answer_ = std::move(body);
    }
    // The tokens given so far stop serving, as when they run out.
    void forget_tokens() {
        std::lock_guard<std::mutex> hold(mutex_);
        tokens_given_ = 0;
    }
    // The methods asked for, in order.
    std::vector<std::string> methods() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return methods_;
    }

  private:
    void _serve() {
        for (;;) {
            const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                return;  // shut down
            }
            _answer(connection);
            close(connection);
        }
    }

    void _answer(int connection) {
        std::string request;
        char buffer[4096];
        std::size_t head_end = std::string::npos;
        std::size_t body_size = 0;
        for (;;) {
            const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return;
            }
            request.append(buffer, static_cast<std::size_t>(got));
            // A TLS handshake record starts with byte 0x16, an HTTP request with the letters of
            // its method, so the first byte tells them apart. This answer leaves before the delay
            // and before _reply, so a TLS attempt is neither slowed nor listed in methods().
            if (request.front() == '\x16') {
                _send(connection, "400 Bad Request", "");
                return;
            }
            // The blank line that ends the head may be split between two reads, so it is looked
            // for in all that has come so far.
            if (head_end == std::string::npos) {
                head_end = request.find("\r\n\r\n");
                if (head_end == std::string::npos) {
                    continue;
                }
                const std::size_t length = request.find("Content-Length: ");
                if (length != std::string::npos) {
                    body_size = std::stoul(request.substr(length + 16));
                }
            }
            // The 4 is the length of the blank line's "\r\n\r\n": with the head ending at 100 and
            // a body of 60 bytes, reading goes on until 164 bytes are there.
            if (request.size() >= head_end + 4 + body_size) {
                break;
            }
        }
        {
            // The wait gives up the mutex, so the test can still call the setters meanwhile. True
            // means that the server is stopping, and the connection is closed without an answer.
            // The lock ends with this block because _reply takes the same mutex, which is not
            // recursive.
            std::unique_lock<std::mutex> hold(mutex_);
            if (woken_.wait_for(hold, delay_, [this] { return stopping_; })) {
                return;
            }
        }
        _send(connection, "200 OK", _reply(request.substr(head_end + 4)));
    }

    std::string _reply(const std::string& body) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (!fixed_answer_.empty()) {
            return fixed_answer_;
        }
        const json::object call = json::parse(body).as_object();
        const std::string method(call.at("method").as_string());
        const json::object& params = call.at("params").as_object();
        methods_.push_back(method);
        json::object answer{{"jsonrpc", "2.0"}, {"id", call.at("id")}};
        if (method == "Authenticate") {
            if (params.at("API") == 1 && params.at("Password") == json::value(password_)) {
                answer["result"] =
                    json::object{{"API", 1}, {"Token", "token-" + std::to_string(++tokens_given_)}};
            } else {
                answer["error"] =
                    json::object{{"code", -32001}, {"message", "Invalid password provided"}};
            }
        } else if (method == "RouterInfo") {
            const std::string token(params.at("Token").as_string());
            bool known = false;
            // A token is known if its number lies within 1 to tokens_given_. After forget_tokens
            // the count is 0, so "token-1" is refused; the next log-in raises it to 1 and hands
            // out "token-1" again, which is then served.
            for (int given = 1; given <= tokens_given_; ++given) {
                known = known || token == "token-" + std::to_string(given);
            }
            if (known) {
                // The rates are in bytes per second: 4300.8 / 1024 = 4.20 and 4864 / 1024 = 4.75,
                // the KiB/s that SHOWN expects. One is a fraction and one a whole number, so both
                // kinds of JSON number must be read.
                answer["result"] = json::object{{"i2p.router.status", "Running"},
                                                {"i2p.router.net.status", 2},
                                                {"i2p.router.net.bw.inbound.1s", 4300.8},
                                                {"i2p.router.net.bw.outbound.1s", 4864},
                                                {"i2p.router.netdb.knownpeers", 5},
                                                {"i2p.router.net.tunnels.participating", 84}};
            } else {
                answer["error"] =
                    json::object{{"code", -32002}, {"message", "Token doesn't exist"}};
            }
        }
        return json::serialize(answer);
    }

    static void _send(int connection, const std::string& status, const std::string& body) {
        const std::string reply =
            "HTTP/1.1 " + status +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        // The client may have hung up by now, as after its time limit; MSG_NOSIGNAL turns that
        // into a failed send instead of a SIGPIPE that would end the test program.
        send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    const std::string password_;
    int listener_ = -1;
    std::int64_t port_ = 0;
    std::chrono::milliseconds delay_{0};
    std::string fixed_answer_;
    // Guards what the test's thread and the server's share after the start: the delay, the fixed
    // answer, the stop flag, the token count and the methods.
    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    int tokens_given_ = 0;
    std::vector<std::string> methods_;
    std::thread thread_;
};

RouterFinding java_router_with_control(std::int64_t port, std::string password) {
    FoundRouter router;
    router.kind = RouterKind::java;
    router.running = true;
    router.control = RouterControlAccess{"127.0.0.1", port, std::move(password)};
    // The reader asks only a port that is among the router's own listeners, so the control's port
    // must be listed here too; one test clears the list to see the port left alone.
    router.ports = {{"tcp", port, "I2P Control", true}};
    RouterFinding finding;
    finding.routers.push_back(std::move(router));
    return finding;
}

const char* const SHOWN = "network Firewalled, in 4.20 KiB/s, out 4.75 KiB/s, 5 routers";

TEST(RouterControl, ReadsTheFiguresOfRouterInfo) {
    struct Case {
        const char* name;
        std::string body;
        // console_status_text of the figures, or empty for an answer not read.
        std::string shown;
        std::string error;
    };
    const std::string head = R"({"jsonrpc":"2.0","id":2,)";
    const Case cases[] = {
        {"every figure",
         head + R"("result":{"i2p.router.net.status":0,"i2p.router.net.bw.inbound.1s":0.0,)"
                R"("i2p.router.net.bw.outbound.1s":1024,"i2p.router.netdb.knownpeers":1}})",
         "network OK, in 0.00 KiB/s, out 1.00 KiB/s, 1 router", ""},
        {"a status code not known here", head + R"("result":{"i2p.router.net.status":99}})",
         "network code 99", ""},
        {"the router's status where the network's is missing",
         head + R"("result":{"i2p.router.status":"Running"}})", "network Running", ""},
        {"a rate that is no number is left out",
         head + R"("result":{"i2p.router.net.status":1,"i2p.router.net.bw.inbound.1s":"x"}})",
         "network Testing", ""},
        {"an error", head + R"("error":{"code":-32002,"message":"Token doesn't exist"}})", "",
         "Token doesn't exist"},
        {"no status at all", head + R"("result":{"i2p.router.netdb.knownpeers":5}})", "", ""},
        {"not JSON-RPC 2.0", R"({"id":2,"result":{"i2p.router.net.status":0}})", "", ""},
        {"not JSON", "<html></html>", "", ""},
        {"an error without its message or code", head + R"("error":"no"})", "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::optional<ControlRouterInfo> info = read_control_router_info_reply(test.body);
        // Both empty stands for a body that gives no reading at all. An error reply does give one,
        // with its message in `error`, and its status is then not looked at.
        if (test.shown.empty() && test.error.empty()) {
            EXPECT_FALSE(info.has_value());
            continue;
        }
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->error, test.error);
        if (test.error.empty()) {
            EXPECT_EQ(console_status_text(info->status), test.shown);
        }
    }
}

TEST(RouterControl, TakesItsSettingsFromTheRoutersFilesWithI2pControlsDefaults) {
    struct Case {
        const char* name;
        const char* text;
        RouterControlAccess expected;
    };
    // A bad value does not spoil the rest: 70000 is above 65535, the highest port, and an empty
    // password sets nothing, so the defaults stay in both places.
    const Case cases[] = {
        {"defaults", "i2np.udp.port=23456\n", {"127.0.0.1", 7650, "itoopie"}},
        {"set",
         "i2pcontrol.listen.address=::1\ni2pcontrol.listen.port=7651\n"
         "i2pcontrol.password=s3cret\n",
         {"::1", 7651, "s3cret"}},
        {"a port out of range and an empty password are skipped",
         "i2pcontrol.listen.port=70000\ni2pcontrol.password=\n",
         {"127.0.0.1", 7650, "itoopie"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(read_router_config(test.text).control, test.expected);
    }
    // The plugin's own file wins over what router.config said.
    RouterControlAccess access{"127.0.0.1", 7651, "s3cret"};
    read_i2pcontrol_settings("i2pcontrol.listen.port=7652\n", access);
    EXPECT_EQ(access, (RouterControlAccess{"127.0.0.1", 7652, "s3cret"}));
}

TEST(RouterControlReader, LogsInAndReadsTheRoutersStatus) {
    ControlServer server("s3cret");
    RouterControlReader reader(real_system());
    const RouterFinding finding = java_router_with_control(server.port(), "s3cret");
    EXPECT_EQ(reader.read(finding), std::vector<std::string>{});
    ASSERT_TRUE(reader.status().has_value());
    EXPECT_EQ(console_status_text(*reader.status()), SHOWN);
    EXPECT_EQ(reader.status()->transit_tunnels, 84);

    // The token serves the next cycle too; one that ran out is got anew.
    EXPECT_EQ(reader.read(finding), std::vector<std::string>{});
    // The reader still holds its old token, so its next RouterInfo is refused; it must log in and
    // ask again within the same read, and tell nothing of it.
    server.forget_tokens();
    EXPECT_EQ(reader.read(finding), std::vector<std::string>{});
    EXPECT_TRUE(reader.status().has_value());
    // The first read logs in and asks (2 calls), the second asks with the token it has (1), and
    // the third is refused, logs in and asks again (3). TLS attempts are missing here because the
    // server answers them before it notes a method.
    EXPECT_EQ(server.methods(),
              (std::vector<std::string>{"Authenticate", "RouterInfo", "RouterInfo", "RouterInfo",
                                        "Authenticate", "RouterInfo"}));
}

TEST(RouterControlReader, AControlThatFailsChangesNothingAndIsToldOnce) {
    ControlServer wrong_password("itoopie");
    ControlServer slow("s3cret");
    // Longer than the reader waits, by a margin that lets the reader give up first. The server's
    // destructor cuts the rest of the delay short.
    slow.delay(RouterControlReader::TIME_LIMIT + std::chrono::milliseconds(1500));
    ControlServer unknown("s3cret");
    unknown.answer_with(R"({"jsonrpc":"2.0","id":1,"result":{"API":1}})");
    std::int64_t refused = 0;
    {
        const ControlServer closed("s3cret");
        // Only the number outlives the block: the server's destructor closes its listener, so a
        // connection to this port is refused.
        refused = closed.port();
    }
    struct Case {
        const char* name;
        std::int64_t port;
        std::string told;
    };
    // The addresses show how far each attempt came. A refused connection ends at the https
    // address; the slow server turns the TLS greeting away at once, so the reader goes on to http,
    // and there the time runs out.
    const Case cases[] = {
        {"refused", refused,
         "I2PControl: no answer from https://127.0.0.1:" + std::to_string(refused) +
             "/: Couldn't connect to server; the router's status is not shown"},
        {"wrong password", wrong_password.port(),
         "I2PControl: the log-in was refused (Invalid password provided); the router's status "
         "is not shown"},
        {"slow", slow.port(),
         "I2PControl: no answer from http://127.0.0.1:" + std::to_string(slow.port()) +
             "/: did not answer within 2000 ms; the router's status is not shown"},
        {"unknown answer", unknown.port(),
         "I2PControl: its answer to the log-in is in a form not read here; the router's status "
         "is not shown"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RouterControlReader reader(real_system());
        const RouterFinding finding = java_router_with_control(test.port, "s3cret");
        EXPECT_EQ(reader.read(finding), std::vector<std::string>{test.told});
        EXPECT_FALSE(reader.status().has_value());
        // Told once, however often it goes on.
        EXPECT_EQ(reader.read(finding), std::vector<std::string>{});
        EXPECT_FALSE(reader.status().has_value());
    }
}

TEST(RouterControlReader, ToldWhenItAnswersAgainAndNeverAskedOffLoopbackOrTheRouter) {
    ControlServer server("s3cret");
    RouterControlReader reader(real_system());
    // This failure has to come first: the recovery is told only after it, while a reader that
    // succeeds from the start says nothing.
    EXPECT_EQ(reader.read(java_router_with_control(server.port(), "wrong")).size(), 1u);
    EXPECT_EQ(reader.read(java_router_with_control(server.port(), "s3cret")),
              std::vector<std::string>{"I2PControl: the router's status read again"});
    EXPECT_TRUE(reader.status().has_value());

    // A router that stopped has no figures.
    RouterFinding stopped = java_router_with_control(server.port(), "s3cret");
    // The control would still answer, so the status is lost through `running` alone, and without a
    // message.
    stopped.routers[0].running = false;
    EXPECT_EQ(reader.read(stopped), std::vector<std::string>{});
    EXPECT_FALSE(reader.status().has_value());

    int requests = 0;
    System counted = real_system();
    // Counts instead of asking, so a request that must not be made shows up in `requests` without
    // leaving the machine. Both readers below share the counter, as the lambda refers to it.
    counted.http_get = [&requests](const HttpRequest&) {
        ++requests;
        return HttpReply{};
    };
    RouterControlReader elsewhere(counted);
    RouterFinding remote = java_router_with_control(server.port(), "s3cret");
    remote.routers[0].control->address = "192.0.2.7";
    EXPECT_EQ(elsewhere.read(remote),
              std::vector<std::string>{"I2PControl: not asked: its address 192.0.2.7 is not on "
                                       "this machine's loopback; the router's status is not "
                                       "shown"});
    // Nor is a port the router does not listen on: another account's, maybe.
    RouterFinding not_its_port = java_router_with_control(server.port(), "s3cret");
    not_its_port.routers[0].ports.clear();
    // Unlike the address off loopback, this one is passed over without a message.
    EXPECT_EQ(RouterControlReader(counted).read(not_its_port), std::vector<std::string>{});
    EXPECT_EQ(requests, 0);
}

}  // namespace
}  // namespace ondrel
