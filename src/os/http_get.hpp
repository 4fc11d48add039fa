#pragma once
// One HTTP GET with libcurl, bounded in time and size: for a router's own web
// console on this machine. No redirect is followed, no proxy is used and no
// scheme but plain HTTP is spoken, whatever the environment says.

#include <chrono>
#include <cstddef>
#include <string>

namespace ondrel {

struct HttpRequest {
    std::string url;
    // Basic authentication when `user` is not empty.
    std::string user;
    std::string password;
    // For the whole exchange, connecting included.
    std::chrono::milliseconds time_limit{2000};
    // A longer body is a failure, not read on.
    std::size_t max_body_bytes = 8 * 1024 * 1024;
};

struct HttpReply {
    // Why no page came ("timed out after 2000 ms", "connection refused",
    // "answered 401"), or empty when `body` is the page.
    std::string failure;
    long status = 0;
    std::string body;

    bool ok() const { return failure.empty(); }
};

// Any thread; each call has its own connection.
HttpReply http_get(const HttpRequest& request);

}  // namespace ondrel
