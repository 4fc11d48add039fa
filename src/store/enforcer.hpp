#pragma once
// Sends SIGTERM to the owners of a blocked peer's connections when the user has
// switched "Kill Blocked" on. The pid comes from an earlier reading of the
// socket table, so the signal goes only to a process that still holds the very
// socket the scan listed (same protocol, local and remote endpoints), whatever
// name the scan gave it, and it goes through a pidfd that cannot point at a
// newer process.

#include <string>

#include "core/records.hpp"
#include "store/json_store.hpp"

namespace ondrel {

// The result of maybe_enforce: whether SIGTERM was sent, and the message ("" when
// the peer is not blocked).
struct EnforceResult {
    bool performed = false;
    std::string message;
};

class Enforcer {
  public:
    explicit Enforcer(JSONStore& store) : store(store) {}
    EnforceResult maybe_enforce(const ConnectionRecord& record);

    JSONStore& store;
};

}  // namespace ondrel
