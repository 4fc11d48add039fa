#pragma once
// The system's reverse lookup of a numeric address (getnameinfo), which may
// wait for the network for as long as the resolver's timeout.

#include <string>

namespace ondrel {

struct ReverseLookup {
    bool found = false;
    // The name when found, else why the lookup failed.
    std::string text;
};

ReverseLookup reverse_lookup(const std::string& ip);

}  // namespace ondrel
