#include "app/connection_filter.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

namespace {

// Whether the needle is in the address as the connection table shows it,
// "198.51.100.7:44112" or "2001:db8::5:15365", or, for IPv6, as it is
// usually written with a port: "[2001:db8::5]:15365".
bool address_matches(std::string_view needle, std::string_view ip, std::int64_t port,
                     std::string& scratch) {
    scratch.clear();
    append_lower(scratch, ip);
    scratch += ':';
    append_decimal(scratch, port);
    if (scratch.find(needle) != std::string::npos) {
        return true;
    }
    if (ip.find(':') == std::string_view::npos) {
        return false;
    }
    scratch.insert(ip.size(), 1, ']');
    scratch.insert(0, 1, '[');
    return scratch.find(needle) != std::string::npos;
}

}  // namespace

std::string_view process_key(const ConnectionRecord& record) {
    if (!record.process_name || record.process_name->empty()) {
        return "unknown";
    }
    return *record.process_name;
}

bool narrows(const ConnectionFilter& filter) {
    return !filter.needle.empty() || filter.state != ALL_STATES ||
           filter.process != ALL_PROCESSES || filter.classification != ALL_CLASSES ||
           filter.live_only;
}

ConnectionFilter make_filter(std::string_view text, std::string_view state,
                             std::string_view process, std::string_view classification) {
    return ConnectionFilter{lower_text(trim(text)), std::string(state), std::string(process),
                            std::string(classification)};
}

void append_search_text(std::string& out, const ConnectionRecord& record) {
    append_lower(out, record.local_ip);
    out += ' ';
    append_decimal(out, record.local_port);
    out += ' ';
    append_lower(out, record.remote_ip);
    out += ' ';
    append_decimal(out, record.remote_port);
    out += ' ';
    append_lower(out, record.resolved_name);
    out += ' ';
    append_lower(out, process_key(record));
    out += ' ';
    append_lower(out, record.process_description);
    out += ' ';
    append_lower(out, record.service_name);
    out += ' ';
    append_lower(out, record.state);
    out += ' ';
    append_lower(out, record.classification);
    out += ' ';
    append_lower(out, record.action);
}

bool record_matches(const ConnectionFilter& filter, const ConnectionRecord& record,
                    std::string& scratch) {
    if (filter.state != ALL_STATES && filter.state != record.state) {
        return false;
    }
    if (filter.process != ALL_PROCESSES && filter.process != process_key(record)) {
        return false;
    }
    if (filter.classification != ALL_CLASSES && filter.classification != record.classification) {
        return false;
    }
    if (filter.needle.empty()) {
        return true;
    }
    scratch.clear();
    append_search_text(scratch, record);
    if (scratch.find(filter.needle) != std::string::npos) {
        return true;
    }
    // A needle without ':' or a bracket that is in an address as shown is in
    // its host or its port, both in the search text already: only a needle
    // with one of them is looked for in the addresses.
    if (filter.needle.find_first_of(":[]") == std::string::npos) {
        return false;
    }
    return address_matches(filter.needle, record.local_ip, record.local_port, scratch) ||
           address_matches(filter.needle, record.remote_ip, record.remote_port, scratch);
}

}  // namespace ondrel
