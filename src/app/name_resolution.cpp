// Names for peer addresses: five local addresses from a fixed table, every
// other one by the system's reverse lookup on a short-lived worker.

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "app/application.hpp"

namespace ondrel {

namespace {

std::string lookup_error_text(int code, int saved_errno) {
    if (code == EAI_SYSTEM) {
        return std::system_category().message(saved_errno);
    }
    return gai_strerror(code);
}

// The body of a resolver worker. It owns everything it touches, so it may
// outlive the application: the queue is shared and the address is a copy.
void reverse_lookup(const std::shared_ptr<UiQueue>& queue, const std::string& ip) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // The address is only ever read as a numeric address, never looked up as a name.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    int code = getaddrinfo(ip.c_str(), nullptr, &hints, &found);
    if (code != 0) {
        int saved_errno = errno;
        queue->post(ResolveFailed{ip, to_valid_utf8(lookup_error_text(code, saved_errno))});
        return;
    }
    char host[NI_MAXHOST] = {};
    code =
        getnameinfo(found->ai_addr, found->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
    int saved_errno = errno;
    freeaddrinfo(found);
    if (code != 0) {
        queue->post(ResolveFailed{ip, to_valid_utf8(lookup_error_text(code, saved_errno))});
        return;
    }
    queue->post(NameResolved{ip, to_valid_utf8(host)});
}

}  // namespace

std::optional<std::string> OndrelApp::fixed_local_name(std::string_view ip) {
    if (ip == "::1" || ip == "127.0.0.1") {
        return "localhost";
    }
    if (ip == "*" || ip == "::" || ip == "0.0.0.0") {
        return "local wildcard";
    }
    return std::nullopt;
}

std::optional<std::string> OndrelApp::resolve_peer_name(const std::string& ip) {
    if (std::optional<std::string> name = fixed_local_name(ip)) {
        apply_resolved_name(ip, *name);
        return name;
    }
    // Detached: closing the window never waits for a lookup.
    std::thread([queue = ui_queue_, ip] { reverse_lookup(queue, ip); }).detach();
    return std::nullopt;
}

bool OndrelApp::apply_resolved_name(const std::string& ip, const std::string& name) {
    // The name is in memory even when the journal cannot be written, and the
    // records follow it.
    return _save(store_.write([&](JSONStore& documents, StoreIndexes& indexes) {
        documents.save_resolved_name(ip, name);
        const std::vector<RecordPtr>& records = indexes.records.records();
        for (std::size_t position = 0; position < records.size(); ++position) {
            if (peer_ip_for_record(*records[position]) == ip) {
                auto named = std::make_shared<ConnectionRecord>(*records[position]);
                named->resolved_name = name;
                indexes.records.replace(position, std::move(named));
            }
        }
    }));
}

}  // namespace ondrel
