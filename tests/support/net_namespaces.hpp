#pragma once
// Two network namespaces of the test's own, joined by a veth pair on a private
// range: "near" (10.213.0.2) stands for the workstation that runs Ondrel and
// the firewall helper, "far" (10.213.0.1) for a peer. Both go, with all their
// rules, when the value does. Nothing here touches the machine's own network.

#include <optional>
#include <string>
#include <vector>

#include "core/file_descriptor.hpp"
#include "os/command.hpp"

namespace ondrel::testing {

inline constexpr const char* NEAR_ADDRESS = "10.213.0.2";
inline constexpr const char* FAR_ADDRESS = "10.213.0.1";

class NamespacePair {
  public:
    // Why the namespaces cannot be made here (not root, no namespaces), or
    // nothing once they are.
    static std::optional<std::string> unavailable();

    NamespacePair();
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    const std::string& near() const { return near_; }
    const std::string& far() const { return far_; }
    bool ready() const { return ready_; }

    // `argv` run inside a namespace.
    CommandResult run_in(const std::string& ns, std::vector<std::string> argv) const;
    // What `nft` prints inside the near namespace; "" when it fails.
    std::string nft_near(std::vector<std::string> arguments) const;
    // The argument vector that starts `argv` inside a namespace.
    std::vector<std::string> inside(const std::string& ns, std::vector<std::string> argv) const;

    // A TCP socket made inside `ns`.
    FileDescriptor tcp_socket_in(const std::string& ns) const;

  private:
    std::string near_;
    std::string far_;
    bool ready_ = false;
};

// The elements of one set of the near namespace's table inet ondrel, sorted;
// nothing when the table or the set is not there.
std::optional<std::vector<std::string>> blocked_set(const NamespacePair& pair,
                                                    const std::string& set);

// A listener in the far namespace at FAR_ADDRESS:port, and connections to it
// from the near namespace.
FileDescriptor listen_far(const NamespacePair& pair, int port);
// A connected socket from near to far, or one holding -1 when the connection
// failed (within a few seconds at most).
FileDescriptor connect_near_to_far(const NamespacePair& pair, int port);
// Whether a connected socket still carries data both ways with `accepted`.
bool still_connected(int client, int accepted);

}  // namespace ondrel::testing
