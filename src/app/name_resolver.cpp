/*
 * Passes each queued address through the lookup and its result straight to the answer callback.
 */
#include "app/name_resolver.hpp"

#include <utility>

namespace ondrel {

NameResolver::NameResolver(Lookup lookup, Answer answer)
    : lookup_(std::move(lookup)),
      answer_(std::move(answer)),
      queue_([this](std::string& ip, std::stop_token) { answer_(ip, lookup_(ip)); }) {}

}  // namespace ondrel
