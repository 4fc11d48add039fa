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
    if (std::optional<std::string> name = fixed_local_name(ip)) {
        try {
            apply_resolved_name(ip, *name);
        } catch (const std::system_error& error) {
            // The name is in memory and on the records all the same.
            report_save_failure(error.what());
        }
        return name;
    }
    resolver_.request(ip);
    return std::nullopt;
}

void OndrelApp::apply_resolved_name(const std::string& ip, const std::string& name) {
    std::unique_lock<std::mutex> hold(store_lock_);
    // The name is in memory even when the journal cannot be written; the
    // records follow it before the failure is passed on.
    store_.save_resolved_name(ip, name);
    const std::vector<RecordPtr>& records = records_index_.records();
    for (std::size_t position = 0; position < records.size(); ++position) {
        if (peer_ip_for_record(*records[position]) == ip) {
            auto named = std::make_shared<ConnectionRecord>(*records[position]);
            named->resolved_name = name;
            records_index_.replace(position, std::move(named));
        }
    }
    _commit(hold);
}

}  // namespace ondrel
