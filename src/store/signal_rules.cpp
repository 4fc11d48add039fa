#include "store/signal_rules.hpp"

#include <algorithm>

namespace ondrel {

std::optional<std::string> address_not_to_signal(std::string_view ip,
                                                 const std::vector<IpAddress>& machine) {
    const std::optional<IpAddress> address = ip_address_from_text(ip);
    if (!address) {
        return std::nullopt;  // no socket of the tables can match it either
    }
    if (is_loopback(*address)) {
        return "it is a loopback address";
    }
    if (is_unspecified(*address)) {
        return "it is a wildcard address";
    }
    if (std::find(machine.begin(), machine.end(), *address) != machine.end()) {
        return "it is an address of this machine";
    }
    return std::nullopt;
}

std::optional<std::string> reason_not_to_signal(const ConnectionRecord& record,
                                                const std::vector<IpAddress>& machine) {
    // An unconnected socket (a UDP one, say) has a wildcard remote end: like
    // a listener, it waits for anyone and has no peer of its own.
    const std::optional<IpAddress> remote = ip_address_from_text(record.remote_ip);
    if (record.state == "LISTEN" || (remote && is_unspecified(*remote))) {
        return "the socket is listening";
    }
    return address_not_to_signal(peer_ip_for_record(record), machine);
}

}  // namespace ondrel
