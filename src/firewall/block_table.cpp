#include "firewall/block_table.hpp"

#include <nftables/libnftables.h>

#include <stdexcept>

namespace ondrel {

namespace {

// "add table" first, so that "delete table" never fails on a table that is
// not there, and the whole script is one transaction: either all of it holds
// or none.
constexpr const char* REMOVE_TABLE = "add table inet ondrel\ndelete table inet ondrel\n";

constexpr const char* MAKE_TABLE =
    "table inet ondrel {\n"
    "  set blocked_v4 { type ipv4_addr; }\n"
    "  set blocked_v6 { type ipv6_addr; }\n"
    "  chain input {\n"
    "    type filter hook input priority filter; policy accept;\n"
    "    ip saddr @blocked_v4 drop\n"
    "    ip6 saddr @blocked_v6 drop\n"
    "  }\n"
    "  chain output {\n"
    "    type filter hook output priority filter; policy accept;\n"
    "    ip daddr @blocked_v4 drop\n"
    "    ip6 daddr @blocked_v6 drop\n"
    "  }\n"
    "}\n";

const char* set_name(const FirewallAddress& address) {
    return address.ipv4 ? "blocked_v4" : "blocked_v6";
}

std::string element_command(const char* verb, const FirewallAddress& address) {
    return std::string(verb) + " element inet ondrel " + set_name(address) + " { " +
           firewall_address_text(address) + " }\n";
}

void append_elements(std::string& script, const std::set<FirewallAddress>& addresses, bool ipv4) {
    std::string elements;
    for (const FirewallAddress& address : addresses) {
        if (address.ipv4 == ipv4) {
            elements += elements.empty() ? "" : ", ";
            elements += firewall_address_text(address);
        }
    }
    if (!elements.empty()) {
        script += std::string("add element inet ondrel ") + (ipv4 ? "blocked_v4" : "blocked_v6") +
                  " { " + elements + " }\n";
    }
}

}  // namespace

BlockTable::BlockTable() : context_(nft_ctx_new(NFT_CTX_DEFAULT)) {
    if (context_ == nullptr) {
        throw std::runtime_error("nftables cannot be used");
    }
    // What nftables prints must never reach the answers on standard output.
    nft_ctx_buffer_output(context_);
    nft_ctx_buffer_error(context_);
}

BlockTable::~BlockTable() {
    nft_ctx_free(context_);
}

std::optional<std::string> BlockTable::_run(const std::string& commands) {
    if (nft_run_cmd_from_buffer(context_, commands.c_str()) == 0) {
        return std::nullopt;
    }
    std::string error = nft_ctx_get_error_buffer(context_);
    // One line of it: the answer is one line.
    for (char& c : error) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!error.empty() && error.back() == ' ') {
        error.pop_back();
    }
    return error.empty() ? std::string("nftables failed") : error;
}

std::optional<std::string> BlockTable::replace(const std::set<FirewallAddress>& addresses) {
    std::string script = REMOVE_TABLE;
    script += MAKE_TABLE;
    append_elements(script, addresses, true);
    append_elements(script, addresses, false);
    if (std::optional<std::string> error = _run(script)) {
        return error;
    }
    addresses_ = addresses;
    return std::nullopt;
}

std::optional<std::string> BlockTable::add(const FirewallAddress& address) {
    if (addresses_.contains(address)) {
        return std::nullopt;
    }
    if (!_run(element_command("add", address))) {
        addresses_.insert(address);
        return std::nullopt;
    }
    std::set<FirewallAddress> wanted = addresses_;
    wanted.insert(address);
    return replace(wanted);
}

std::optional<std::string> BlockTable::remove(const FirewallAddress& address) {
    if (!addresses_.contains(address)) {
        return std::nullopt;
    }
    if (!_run(element_command("delete", address))) {
        addresses_.erase(address);
        return std::nullopt;
    }
    std::set<FirewallAddress> wanted = addresses_;
    wanted.erase(address);
    return replace(wanted);
}

std::optional<std::string> BlockTable::clear() {
    if (std::optional<std::string> error = _run(REMOVE_TABLE)) {
        return error;
    }
    addresses_.clear();
    return std::nullopt;
}

}  // namespace ondrel
