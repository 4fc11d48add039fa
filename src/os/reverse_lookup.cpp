/*
 * Parses a numeric address with getaddrinfo, then asks getnameinfo for its name, returning either
 * the name or the error text.
 */
#include "os/reverse_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace ondrel {

namespace {

std::string lookup_error_text(int code, int saved_errno) {
    // Only EAI_SYSTEM leaves its reason in errno; the other codes have their own text.
    if (code == EAI_SYSTEM) {
        return std::system_category().message(saved_errno);
    }
    return gai_strerror(code);
}

}  // namespace

ReverseLookup reverse_lookup(const std::string& ip) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // The address is only ever read as a numeric address, never looked up as a name.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int code = getaddrinfo(ip.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        return {false, lookup_error_text(code, errno)};
    }
    char host[NI_MAXHOST] = {};
    code =
        getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    // Saved first, as freeaddrinfo may change errno.
    const int saved_errno = errno;
    freeaddrinfo(found);
    if (code != 0) {
        return {false, lookup_error_text(code, saved_errno)};
    }
    return {true, host};
}

}  // namespace ondrel
