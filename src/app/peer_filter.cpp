#include "app/peer_filter.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

PeerFilter make_peer_filter(std::string_view text) {
    return PeerFilter{lower_text(trim(text))};
}

void append_peer_search_text(std::string& out, const PeerRecord& peer) {
    append_lower(out, peer.ip);
    out += ' ';
    append_lower(out, peer.resolved_name);
    for (const std::string& process : peer.processes) {
        out += ' ';
        append_lower(out, process);
    }
    out += ' ';
    append_lower(out, peer.action);
    out += ' ';
    append_lower(out, peer.notes);
}

bool peer_matches(const PeerFilter& filter, const PeerRecord& peer, std::string& scratch) {
    if (filter.needle.empty()) {
        return true;
    }
    scratch.clear();
    append_peer_search_text(scratch, peer);
    return scratch.find(filter.needle) != std::string::npos;
}

}  // namespace ondrel
