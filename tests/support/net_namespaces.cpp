/*
 * Builds a pair of network namespaces by running ip commands and gives the tests sockets that live
 * inside them. Commands go in through "ip netns exec", while sockets are made by moving the
 * calling thread into a namespace for one call and back again. A test asks unavailable() first,
 * builds the pair, checks ready(), then calls listen_far before connect_near_to_far, because a
 * connection needs its listener in place.
 */
#include "support/net_namespaces.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <stdexcept>

namespace ondrel::testing {

namespace {

// The process id keeps test programs that run at once apart, and allows one pair at a time within
// a process. Names must stay short, since Linux takes at most 15 characters for a link: process
// 4321 gives "ofw4321a", 8 characters.
std::string unique_prefix() {
    return "ofw" + std::to_string(::getpid());
}

bool run_ok(const std::vector<std::string>& argv) {
    return run_command(argv).succeeded();
}

// Runs `make` with the calling thread inside `ns`; sockets keep the namespace
// they were made in.
template <typename Make>
auto inside_namespace(const std::string& ns, Make make) {
    // setns moves the calling thread alone, so the way back is that thread's own namespace, opened
    // before the move while /proc/thread-self still shows it.
    FileDescriptor own(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    FileDescriptor target(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (own.get() < 0 || target.get() < 0 || ::setns(target.get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error("cannot enter namespace " + ns);
    }
    auto made = make();
    if (::setns(own.get(), CLONE_NEWNET) != 0) {
        throw std::runtime_error("cannot return from namespace " + ns);
    }
    return made;
}

sockaddr_in far_endpoint(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port goes in network byte order: 15365 is 0x3C05, sent as the bytes 3C 05.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, FAR_ADDRESS, &address.sin_addr);
    return address;
}

}  // namespace

std::optional<std::string> NamespacePair::unavailable() {
    if (::geteuid() != 0) {
        return "network namespaces and nftables need root";
    }
    if (!which("ip") || !which("nft")) {
        return "ip (iproute2) and nft (nftables) are needed";
    }
    return std::nullopt;
}

// The chain stops at the first command that fails and leaves ready_ false instead of throwing.
// Each veth end is created directly in its namespace, so neither appears among the machine's own
// links. The two /24 addresses share one subnet, which gives each side its route to the other with
// no further command.
NamespacePair::NamespacePair() : near_(unique_prefix() + "n"), far_(unique_prefix() + "f") {
    const std::string near_link = unique_prefix() + "a";
    const std::string far_link = unique_prefix() + "b";
    ready_ = run_ok({"ip", "netns", "add", near_}) && run_ok({"ip", "netns", "add", far_}) &&
             run_ok({"ip", "link", "add", near_link, "netns", near_, "type", "veth", "peer", "name",
                     far_link, "netns", far_}) &&
             run_ok(inside(near_, {"ip", "addr", "add", std::string(NEAR_ADDRESS) + "/24", "dev",
                                   near_link})) &&
             run_ok(inside(
                 far_, {"ip", "addr", "add", std::string(FAR_ADDRESS) + "/24", "dev", far_link})) &&
             run_ok(inside(near_, {"ip", "link", "set", near_link, "up"})) &&
             run_ok(inside(far_, {"ip", "link", "set", far_link, "up"})) &&
             run_ok(inside(near_, {"ip", "link", "set", "lo", "up"})) &&
             run_ok(inside(far_, {"ip", "link", "set", "lo", "up"}));
}

// Runs after a partly failed set-up too; the result of each deletion is ignored, as a namespace
// may not have been made.
NamespacePair::~NamespacePair() {
    // Deleting a namespace takes its links and its nftables tables with it.
    run_command({"ip", "netns", "del", near_});
    run_command({"ip", "netns", "del", far_});
}

std::vector<std::string> NamespacePair::inside(const std::string& ns,
                                               std::vector<std::string> argv) const {
    // For process 4321, {"nft", "list"} in the near namespace becomes ip netns exec ofw4321n nft
    // list.
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

CommandResult NamespacePair::run_in(const std::string& ns, std::vector<std::string> argv) const {
    return run_command(inside(ns, std::move(argv)));
}

std::string NamespacePair::nft_near(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "nft");
    CommandResult result = run_in(near_, std::move(arguments));
    return result.succeeded() ? result.output : std::string();
}

FileDescriptor NamespacePair::tcp_socket_in(const std::string& ns) const {
    // The socket stays bound to `ns` after the thread has returned, so callers can bind, listen or
    // connect on it without entering the namespace again.
    return inside_namespace(
        ns, [] { return FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); });
}

std::optional<std::vector<std::string>> blocked_set(const NamespacePair& pair,
                                                    const std::string& set) {
    // An empty listing means nft failed; a set that exists but holds nothing still prints JSON,
    // and so ends as an empty vector rather than nullopt.
    const std::string listing = pair.nft_near({"-j", "list", "set", "inet", "ondrel", set});
    if (listing.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> elements;
    const boost::json::value document = boost::json::parse(listing);
    for (const boost::json::value& item : document.at("nftables").as_array()) {
        const boost::json::object& entry = item.as_object();
        // nft puts other objects, such as its metainfo, in the same array, and leaves out "elem"
        // when a set is empty, so both keys are looked up and not assumed.
        if (const boost::json::value* found = entry.if_contains("set")) {
            if (const boost::json::value* elem = found->as_object().if_contains("elem")) {
                for (const boost::json::value& element : elem->as_array()) {
                    elements.emplace_back(element.as_string());
                }
            }
        }
    }
    std::sort(elements.begin(), elements.end());
    return elements;
}

FileDescriptor listen_far(const NamespacePair& pair, int port) {
    FileDescriptor listener = pair.tcp_socket_in(pair.far());
    const int on = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = far_endpoint(port);
    // Once listen succeeds the kernel completes handshakes by itself, so a test can connect first
    // and accept afterwards in the same thread.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 16) != 0) {
        throw std::runtime_error("cannot listen in the far namespace");
    }
    return listener;
}

FileDescriptor connect_near_to_far(const NamespacePair& pair, int port) {
    FileDescriptor client = pair.tcp_socket_in(pair.near());
    // A dropped SYN would otherwise be retried for minutes; this bounds the
    // wait of a connection that must fail, it times nothing.
    timeval bound{3, 0};
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    const sockaddr_in address = far_endpoint(port);
    // A refused connection and one that ran out of time both end here, and the caller sees the
    // same -1.
    if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return FileDescriptor(-1);
    }
    return client;
}

// Sends one byte to the accepted end and echoes back what arrived, so both directions must work.
// MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that would end the
// test program.
bool still_connected(int client, int accepted) {
    const char ping = 'p';
    char got = 0;
    return ::send(client, &ping, 1, MSG_NOSIGNAL) == 1 && ::recv(accepted, &got, 1, 0) == 1 &&
           ::send(accepted, &got, 1, MSG_NOSIGNAL) == 1 && ::recv(client, &got, 1, 0) == 1 &&
           got == ping;
}

}  // namespace ondrel::testing
