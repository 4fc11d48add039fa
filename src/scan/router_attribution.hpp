#pragma once
// Which sockets of one reading of the socket table belong to the router, and
// how they are shown then. A router's transport port is random and most of its
// service ports are no hint port; run by an account of its own, its sockets
// carry no process for an ordinary user's `ss`. The kernel's socket tables
// still name every socket's owner, so those decide.

#include <functional>
#include <optional>
#include <vector>

#include "core/records.hpp"
#include "os/ip_address.hpp"
#include "os/socket_tables.hpp"
#include "os/system.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

class RouterAttribution {
  public:
    // Reads the socket tables under the system's /proc now, when one of the
    // routers has accounts whose sockets they could name, unless the records
    // come with their owners (`owners_given`: a netlink reading names them).
    RouterAttribution(const RouterFinding& finding, const System& system,
                      bool owners_given = false);

    // When the record is a socket of a router, or a connection of a program of
    // this machine to one of its services, gives it the router's
    // classification (as on a hint port) and the name of the router's port;
    // a socket of the router itself also gets the router as its process
    // description. Gives whether it did; other records are left as they are.
    // `owner` is the socket's account where the reading gave it.
    bool apply(ConnectionRecord& record, std::optional<uid_t> owner = std::nullopt);

  private:
    bool _is_local(const IpAddress& address);

    const RouterFinding& finding_;
    const System& system_;
    std::optional<SocketTables> tables_;
    std::optional<std::vector<IpAddress>> machine_addresses_;
};

}  // namespace ondrel
