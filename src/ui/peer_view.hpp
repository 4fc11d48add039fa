#pragma once
// What the peer table and the peer details window show of the stored peer
// entries, kept free of Qt so that it can be tested and measured on its own.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel {

// The 8 columns of the peer table, in display order.
enum class PeerColumn { ip, name, hits, reconnects, process, action, blocked, last_seen };
inline constexpr std::size_t PEER_COLUMN_COUNT = 8;
// Column identifiers; a heading is its identifier in upper case.
inline constexpr std::array<std::string_view, PEER_COLUMN_COUNT> PEER_COLUMN_IDS = {
    "ip", "name", "hits", "reconnects", "process", "action", "blocked", "last_seen",
};

// One row of the peer table as the cells show it.
struct PeerRow {
    std::string ip;
    std::string name;
    std::string hits;
    std::string reconnects;
    std::string process;
    std::string action;
    std::string blocked;
    std::string last_seen;

    const std::string& cell(PeerColumn column) const;
};

}  // namespace ondrel
