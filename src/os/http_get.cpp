/*
 * Performs one blocking HTTP exchange on a libcurl handle made for that call and freed at its end.
 * Options are set from the request, the body is gathered through a callback that enforces the size
 * limit, and the outcome becomes either a body or a failure text. The only state shared between
 * calls is libcurl's one-time global set-up, which has to come before the first handle.
 */
#include "os/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace ondrel {

namespace {

void global_init_once() {
    // curl_global_init is not safe to race with itself or with a first
    // curl_easy_init on another thread.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Body {
    std::string text;
    std::size_t limit = 0;
    bool too_long = false;
};

// libcurl calls this for each piece of the body as it arrives. The limit is tested before
// appending, so the text never grows past it: with a limit of 10 and 8 bytes held, a piece of 2
// still fits and a piece of 3 ends the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t bytes = size * count;
    if (body->text.size() + bytes > body->limit) {
        body->too_long = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    body->text.append(data, bytes);
    return bytes;
}

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpReply http_get(const HttpRequest& request) {
    global_init_once();
    HttpReply reply;
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) {
        reply.failure = "could not start an HTTP request";
        return reply;
    }
    CURL* curl = handle.get();
    Body body;
    body.limit = request.max_body_bytes;
    const long limit_ms = static_cast<long>(request.time_limit.count());

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is thus an ordinary answer, reported below as a failure with its status, such as
    // 302.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An http_proxy in the environment must not carry a loopback request away.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which would not do in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limit_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (!request.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERNAME, request.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request.password.c_str());
    }

    // libcurl does not copy this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    if (!request.post_type.empty()) {
        const std::string content_type = "Content-Type: " + request.post_type;
        headers.reset(curl_slist_append(nullptr, content_type.c_str()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        // With the size given, a body that holds zero bytes is sent whole. POSTFIELDS makes the
        // request a POST and keeps only the pointer, so the request's string must stay unchanged
        // during the transfer.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.post_body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.post_body.c_str());
    }
    if (request.trust_any_certificate) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }

    const CURLcode code = curl_easy_perform(curl);
    // Stays 0 when no response came at all, for instance when the connection failed.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Tested before the curl code, which in this case is just the write error that append_body
    // caused.
    if (body.too_long) {
        reply.failure = "answered more than ";
        append_decimal(reply.failure, static_cast<std::int64_t>(request.max_body_bytes));
        reply.failure += " bytes";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        reply.failure = "did not answer within ";
        append_decimal(reply.failure, static_cast<std::int64_t>(limit_ms));
        reply.failure += " ms";
    } else if (code != CURLE_OK) {
        // curl's fixed text, not its error buffer, which adds timings: the
        // same failure reads the same every time.
        reply.failure = curl_easy_strerror(code);
        reply.tls_refused = code == CURLE_SSL_CONNECT_ERROR;
    } else if (reply.status != 200) {
        reply.failure = "answered HTTP ";
        append_decimal(reply.failure, static_cast<std::int64_t>(reply.status));
    } else {
        // Handed over for status 200 alone; after a failure the reply's body is empty, even if the
        // server sent an error page.
        reply.body = std::move(body.text);
    }
    return reply;
}

}  // namespace ondrel
