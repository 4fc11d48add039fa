#include "scan/router_attribution.hpp"

#include <algorithm>
#include <string_view>

#include "scan/classification.hpp"
#include "scan/router_config.hpp"

namespace ondrel {

namespace {

using Endpoint = SocketTables::Endpoint;

std::optional<Endpoint> endpoint_of(std::string_view ip, std::int64_t port) {
    const std::optional<IpAddress> address = ip_address_from_text(ip);
    if (!address || port < 0 || port > 0xffff) {
        return std::nullopt;
    }
    return Endpoint{*address, static_cast<std::uint16_t>(port)};
}

// The service a socket of the router serves: that of its own port, else that
// of the router's port it reaches, else the well-known service of the far end
// (a reseed server's HTTPS, say), else the transport its protocol carries.
std::string router_socket_service(const FoundRouter& router, const ConnectionRecord& record,
                                  bool tcp) {
    if (const RouterPort* local = router.find_port(tcp, record.local_port)) {
        return local->service_name;
    }
    if (const RouterPort* remote = router.find_port(tcp, record.remote_port)) {
        return remote->service_name;
    }
    if (PORT_DESCRIPTIONS.contains(record.remote_port)) {
        return port_description(record.local_port, record.remote_port);
    }
    return std::string(tcp ? ROUTER_TCP_TRANSPORT_NAME : ROUTER_UDP_TRANSPORT_NAME);
}

}  // namespace

RouterAttribution::RouterAttribution(const RouterFinding& finding, const System& system,
                                     bool owners_given)
    : finding_(finding), system_(system) {
    const bool any_accounts =
        std::any_of(finding.routers.begin(), finding.routers.end(),
                    [](const FoundRouter& router) { return !router.uids.empty(); });
    if (any_accounts && !owners_given) {
        tables_ = SocketTables::read(system.roots.proc);
    }
}

bool RouterAttribution::_is_local(const IpAddress& address) {
    if (is_loopback(address)) {
        return true;
    }
    if (!machine_addresses_) {
        machine_addresses_ = system_.machine_addresses();
    }
    return std::find(machine_addresses_->begin(), machine_addresses_->end(), address) !=
           machine_addresses_->end();
}

bool RouterAttribution::apply(ConnectionRecord& record, std::optional<uid_t> owner) {
    // ss names IPv4 and IPv6 sockets alike "tcp" or "udp", netstat adds "6".
    const std::string_view proto = record.proto;
    const bool tcp = proto.starts_with("tcp");
    if (!tcp && !proto.starts_with("udp")) {
        return false;
    }
    const std::optional<Endpoint> local = endpoint_of(record.local_ip, record.local_port);
    const std::optional<Endpoint> remote = endpoint_of(record.remote_ip, record.remote_port);
    if (tables_ && local && remote) {
        owner = tables_->owner(tcp, *local, *remote);
    }

    for (const FoundRouter& router : finding_.routers) {
        const bool by_process = record.pid && router.has_pid(*record.pid);
        const bool by_owner = owner && router.has_uid(*owner);
        // The ports are the router's only while it runs: another program may
        // use them when it does not.
        const RouterPort* own_port =
            router.running ? router.find_port(tcp, record.local_port) : nullptr;
        // A process the tool shows that is not the router's keeps its own
        // description, even on the router's port.
        const bool the_routers_own = by_process || by_owner || (own_port && !record.pid);
        std::string service;
        if (the_routers_own || own_port) {
            service = router_socket_service(router, record, tcp);
        } else if (const RouterPort* reached =
                       router.running ? router.find_port(tcp, record.remote_port) : nullptr;
                   reached && reached->service && local && remote && _is_local(local->address) &&
                   _is_local(remote->address)) {
            service = reached->service_name;
        } else {
            continue;
        }
        const bool hint_address = I2P_IP_HINTS.contains(record.local_ip.view()) ||
                                  I2P_IP_HINTS.contains(record.remote_ip.view());
        record.classification = SharedText(hint_address ? "i2p_local" : "i2p_likely");
        record.service_name = SharedText(service);
        if (the_routers_own) {
            record.process_description = SharedText(router_process_description(router.kind));
        }
        return true;
    }
    return false;
}

}  // namespace ondrel
