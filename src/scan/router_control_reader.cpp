/*
 * Asks a running Java router's I2PControl for its figures, logging in when no token is held. The
 * token, the choice between HTTPS and plain HTTP and the last figures are shared between calls
 * under one mutex. Exchanges work on local copies with the mutex released, and results are stored
 * afterwards. A problem drops both figures and token, so the next reading starts with a log-in.
 */
#include "scan/router_control_reader.hpp"

#include "os/http_get.hpp"
#include "scan/router_console_reader.hpp"
#include "scan/router_control.hpp"

namespace ondrel {

namespace {

// The password goes only to a port the router itself listens on: any account
// may listen on a loopback port that I2PControl, off by default, leaves free.
// Where the router does not listen there, I2PControl is off, and nothing is
// asked or said.
const FoundRouter* router_with_control(const RouterFinding& finding,
                                       const std::filesystem::path& proc) {
    for (const FoundRouter& router : finding.routers) {
        if (router.kind == RouterKind::java && router.running && router.control &&
            router.find_port(true, router.control->port) != nullptr &&
            shares_our_network(router, proc)) {
            return &router;
        }
    }
    return nullptr;
}

}  // namespace

// In the returned Answer an empty `problem` means success, and `body` is filled in that case
// alone.
RouterControlReader::Answer RouterControlReader::_post(const std::string& address_url,
                                                       const std::string& body) {
    bool plain;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        plain = plain_http_;
    }
    HttpRequest request;
    request.time_limit = TIME_LIMIT;
    request.max_body_bytes = MAX_CONTROL_REPLY_BYTES;
    request.post_type = "application/json";
    request.post_body = body;
    // I2PControl serves HTTPS with a certificate it made for itself, which
    // nothing could check. The address is on this machine's loopback (see
    // console_url), where no other machine can answer in its place.
    request.trust_any_certificate = true;
    HttpReply reply;
    for (int attempt = 0; attempt < 2; ++attempt) {
        request.url = (plain ? "http://" : "https://") + address_url;
        reply = system_.http_get(request);
        // Only a refusal of TLS leads to the second attempt, over plain HTTP. Other failures, such
        // as a timeout, end the loop at once, and so does any reply once `plain` is set.
        if (!reply.tls_refused || plain) {
            break;
        }
        plain = true;
    }
    {
        // Remembering the choice spares later exchanges the HTTPS attempt that was refused.
        std::lock_guard<std::mutex> hold(mutex_);
        plain_http_ = plain;
    }
    if (!reply.ok()) {
        // The URL named is the last one tried. The password and token travel in the body, so they
        // are not part of it.
        return {"no answer from " + request.url + ": " + reply.failure, {}};
    }
    return {{}, std::move(reply.body)};
}

std::vector<std::string> RouterControlReader::read(const RouterFinding& finding) {
    const FoundRouter* router = router_with_control(finding, system_.roots.proc);
    if (router == nullptr) {
        std::lock_guard<std::mutex> hold(mutex_);
        status_.reset();
        return {};
    }
    const RouterControlAccess& control = *router->control;
    // console_url uses just the address and port, so filling those two is enough to share its
    // loopback check.
    RouterConsoleAccess place;
    place.address = control.address;
    place.port = control.port;
    std::string refusal;
    std::optional<std::string> url = console_url(place, "", refusal);
    if (!url) {
        return _tell("not asked: " + refusal);
    }
    url->erase(0, std::string_view("http://").size());

    std::string token;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        token = token_;
    }
    // A token held may have run out: then one log-in more, and the question
    // again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // `fresh` tells a token just obtained from one kept from earlier. A kept token that is
        // refused costs one more log-in and question, three exchanges in all; a fresh one that is
        // refused ends the reading.
        const bool fresh = token.empty();
        if (fresh) {
            const Answer login = _post(*url, control_authenticate_request(control.password));
            if (!login.problem.empty()) {
                return _tell(login.problem);
            }
            const std::optional<ControlToken> reply = read_control_authenticate_reply(login.body);
            if (!reply) {
                return _tell("its answer to the log-in is in a form not read here");
            }
            if (!reply->error.empty()) {
                return _tell("the log-in was refused (" + reply->error + ")");
            }
            token = reply->token;
        }
        const Answer info = _post(*url, control_router_info_request(token));
        if (!info.problem.empty()) {
            return _tell(info.problem);
        }
        const std::optional<ControlRouterInfo> reply = read_control_router_info_reply(info.body);
        if (!reply) {
            return _tell("its answer to RouterInfo is in a form not read here");
        }
        if (reply->error.empty()) {
            {
                // The token is stored once RouterInfo has accepted it. The block closes before
                // _tell, which takes the same mutex, and the empty problem passed there leaves
                // token and figures in place.
                std::lock_guard<std::mutex> hold(mutex_);
                token_ = token;
                status_ = reply->status;
            }
            return _tell("");
        }
        // Clearing the local copy makes the next pass log in; clearing the shared one keeps a
        // later call from picking up the refused token.
        token.clear();
        {
            std::lock_guard<std::mutex> hold(mutex_);
            token_.clear();
        }
        if (fresh) {
            return _tell("RouterInfo was refused (" + reply->error + ")");
        }
    }
    return _tell("RouterInfo was refused");
}

// Must be called without the mutex held. The problem is compared with the last one told, so
// repeats are silent, and a first successful reading logs nothing because told_problem_ starts
// empty.
std::vector<std::string> RouterControlReader::_tell(const std::string& problem) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!problem.empty()) {
        status_.reset();
        token_.clear();
    }
    if (problem == told_problem_) {
        return {};
    }
    const bool recovered = problem.empty();
    told_problem_ = problem;
    if (recovered) {
        return {"I2PControl: the router's status read again"};
    }
    return {"I2PControl: " + problem + "; the router's status is not shown"};
}

std::optional<ConsoleStatus> RouterControlReader::status() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return status_;
}

}  // namespace ondrel
