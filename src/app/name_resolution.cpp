// Names for peer addresses: five local addresses from a fixed table, every
// other one by the system's reverse lookup on the resolver worker.

#include <system_error>

#include "app/application.hpp"

namespace ondrel {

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
    if (!ready()) {
        return std::nullopt;
    }
    if (std::optional<std::string> name = fixed_local_name(ip)) {
        apply_resolved_name(ip, *name);
        return name;
    }
    resolver_.request(ip);
    return std::nullopt;
}

bool OndrelApp::apply_resolved_name(const std::string& ip, const std::string& name) {
    // The name is in memory even when the journal cannot be written, and the
    // records follow it.
    if (!ready()) {
        return false;
    }
    return _save(store_->write([&](JSONStore& documents, StoreIndexes& indexes) {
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
