#pragma once
// The socket table as the kernel gives it over netlink (os/socket_diag.hpp),
// read into the records `ss -H -tupan` would give for the same sockets, with
// the traffic of each TCP socket besides.

#include <mutex>

#include "os/socket_owners.hpp"
#include "os/system.hpp"
#include "scan/socket_source.hpp"

namespace ondrel {

class NetlinkSource : public SocketSource {
  public:
    explicit NetlinkSource(const System& system) : system_(system), owners_(system.roots.proc) {}

    // A kernel that does not answer gives a failure, "netlink socket
    // diagnostics failed: Protocol not supported".
    // The dump runs no command: a limit does not apply.
    ScanResult read(const KeepRecord& keep, const CommandLimit& limit) const override;
    bool names_owners() const override { return true; }

  private:
    const System& system_;
    // Kept from scan to scan; scans from two threads take turns with it.
    mutable std::mutex owners_mutex_;
    mutable SocketOwnerIndex owners_;
};

// The record of one socket of a dump, as `ss -H -tupan` lists it, given its
// owner (nullptr for none).
ConnectionRecord record_of(const DiagSocket& socket, const SocketOwner* owner);

}  // namespace ondrel
