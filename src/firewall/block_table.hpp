#pragma once
// The nftables table `inet ondrel`: two sets of blocked addresses and the
// rules that drop what comes from them and what goes to them. Every command
// names this table and nothing else, and is built from checked addresses in
// the kernel's own spelling, never from text that came in.

#include <optional>
#include <set>
#include <string>

#include "os/firewall_request.hpp"

struct nft_ctx;

namespace ondrel {

class BlockTable {
  public:
    BlockTable();
    ~BlockTable();
    BlockTable(const BlockTable&) = delete;
    BlockTable& operator=(const BlockTable&) = delete;

    // Each gives nothing on success, else what nftables said. The addresses
    // the table is known to hold follow every success.

    // The table is made anew, in one transaction, holding exactly `addresses`.
    std::optional<std::string> replace(const std::set<FirewallAddress>& addresses);
    // One address more, or less; the table is made anew from what it should
    // hold when it has gone or changed behind our back.
    std::optional<std::string> add(const FirewallAddress& address);
    std::optional<std::string> remove(const FirewallAddress& address);
    // No table at all.
    std::optional<std::string> clear();

    const std::set<FirewallAddress>& addresses() const { return addresses_; }

  private:
    std::optional<std::string> _run(const std::string& commands);

    nft_ctx* context_;
    std::set<FirewallAddress> addresses_;
};

}  // namespace ondrel
