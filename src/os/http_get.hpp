#pragma once
// One HTTP GET or POST with libcurl, bounded in time and size: for a router's
// own web console or control interface on this machine. No redirect is
// followed, no proxy is used and no scheme but HTTP and HTTPS is spoken,
// whatever the environment says.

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
    // Sent as a POST of this type when `post_type` is not empty.
    std::string post_type;
    std::string post_body;
    // HTTPS without checking the server's certificate. Only for a server on
    // this machine's loopback, which no one else can stand in for: there the
    // certificate a router made for itself is all there is to check.
    bool trust_any_certificate = false;
};

struct HttpReply {
    // Why no page came ("timed out after 2000 ms", "connection refused",
    // "answered 401"), or empty when `body` is the page.
    std::string failure;
    long status = 0;
    std::string body;
    // An HTTPS request that the server answered without TLS: one on plain
    // HTTP, most likely.
    bool tls_refused = false;

    bool ok() const { return failure.empty(); }
};

// Any thread; each call has its own connection. The name stays for the GET
// it mostly is.
HttpReply http_get(const HttpRequest& request);

}  // namespace ondrel
