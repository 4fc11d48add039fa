/*
 * Maps each action to its text and back. parse_action compares against action_text, so the
 * spellings read and written cannot drift apart.
 */
#include "core/peer_action.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

std::string_view action_text(PeerAction action) {
    switch (action) {
        case PeerAction::observe:
            return "observe";
        case PeerAction::redirect:
            return "redirect";
        case PeerAction::block:
            // Falls to the final return, which also serves an enumerator that has no case here.
            break;
    }
    return "block";
}

std::optional<PeerAction> parse_action(std::string_view text) {
    const std::string lowered = lower_text(trim(text));
    // An action missing from PEER_ACTIONS is never recognised.
    for (PeerAction action : PEER_ACTIONS) {
        if (lowered == action_text(action)) {
            return action;
        }
    }
    return std::nullopt;
}

}  // namespace ondrel
