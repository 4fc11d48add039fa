#pragma once
// The three actions a user can set for a peer, and their one text form.

#include <optional>
#include <string_view>

namespace ondrel {

enum class PeerAction { observe, redirect, block };

// The three in the order the action drop-down lists them.
inline constexpr PeerAction PEER_ACTIONS[] = {PeerAction::observe, PeerAction::redirect,
                                              PeerAction::block};

// "observe", "redirect" or "block": the text stored in the files and shown.
std::string_view action_text(PeerAction action);

// The action a text names, read as the user may type it: surrounding white
// space and capitals are ignored. Nothing for any other text.
std::optional<PeerAction> parse_action(std::string_view text);

}  // namespace ondrel
