#include "ui/peer_view.hpp"

namespace ondrel {

const std::string& PeerRow::cell(PeerColumn column) const {
    switch (column) {
        case PeerColumn::ip:
            return ip;
        case PeerColumn::name:
            return name;
        case PeerColumn::hits:
            return hits;
        case PeerColumn::reconnects:
            return reconnects;
        case PeerColumn::process:
            return process;
        case PeerColumn::action:
            return action;
        case PeerColumn::blocked:
            return blocked;
        case PeerColumn::last_seen:
            break;
    }
    return last_seen;
}

}  // namespace ondrel
