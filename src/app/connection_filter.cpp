#include "app/connection_filter.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

namespace {

// Where the two addresses end in a search text: each is its host, a blank
// and its port.
struct AddressEnds {
    std::size_t local_host = 0;
    std::size_t local_port = 0;
    std::size_t remote_host = 0;
    std::size_t remote_port = 0;
};

AddressEnds append_addresses(std::string& out, const ConnectionRecord& record) {
    AddressEnds ends;
    append_lower(out, record.local_ip);
    ends.local_host = out.size();
    out += ' ';
    append_decimal(out, record.local_port);
    ends.local_port = out.size();
    out += ' ';
    append_lower(out, record.remote_ip);
    ends.remote_host = out.size();
    out += ' ';
    append_decimal(out, record.remote_port);
    ends.remote_port = out.size();
    return ends;
}

void append_descriptions(std::string& out, const ConnectionRecord& record) {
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

// Whether the needle is in the address that spans [from, port_end) of the
// search text, as the connection table shows it ("198.51.100.7:44112",
// "2001:db8::5:15365") or, for IPv6, as it is written with a port
// ("[2001:db8::5]:15365"). Called for needles the search text lacks, so
// only one that runs from the host across the colon into the port can be
// in the first form: the colon it crosses is its last, digits follow it. A
// pass over 10^6 records copies no address for it.
bool shown_address_matches(std::string_view needle, bool needle_has_bracket, std::string& text,
                           std::size_t from, std::size_t host_end, std::size_t port_end) {
    const std::string_view host = std::string_view(text).substr(from, host_end - from);
    const std::string_view port =
        std::string_view(text).substr(host_end + 1, port_end - host_end - 1);
    if (const std::size_t colon = needle.rfind(':'); colon != std::string_view::npos) {
        const std::string_view digits = needle.substr(colon + 1);
        if (std::all_of(digits.begin(), digits.end(),
                        [](char c) { return c >= '0' && c <= '9'; }) &&
            host.ends_with(needle.substr(0, colon)) && port.starts_with(digits)) {
            return true;
        }
    }
    if (!needle_has_bracket || host.find(':') == std::string_view::npos) {
        return false;
    }
    // Only a needle with a bracket needs the bracketed form, written after
    // the search text and cut off again.
    const std::size_t end = text.size();
    // Room first: the appends below copy from the text itself.
    text.reserve(end + port_end - from + 3);
    text += '[';
    text.append(text, from, host_end - from);
    text += "]:";
    text.append(text, host_end + 1, port_end - host_end - 1);
    const bool found = std::string_view(text).substr(end).find(needle) != std::string::npos;
    text.resize(end);
    return found;
}

}  // namespace

std::optional<RouterKind> router_of_socket(const ConnectionRecord& record) {
    if (record.process_name && !record.process_name->empty()) {
        return std::nullopt;
    }
    for (const RouterKind kind : {RouterKind::i2pd, RouterKind::java}) {
        if (record.process_description == router_process_description(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view process_key(const ConnectionRecord& record) {
    if (const std::optional<RouterKind> router = router_of_socket(record)) {
        return router_kind_text(*router);
    }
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
    append_addresses(out, record);
    append_descriptions(out, record);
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
    const AddressEnds ends = append_addresses(scratch, record);
    append_descriptions(scratch, record);
    if (scratch.find(filter.needle) != std::string::npos) {
        return true;
    }
    // A needle without ':' or a bracket that is in an address as shown is in
    // its host or its port, both in the search text already: only a needle
    // with one of them is looked for in the addresses.
    bool has_colon = false;
    bool has_bracket = false;
    for (const char c : filter.needle) {
        has_colon = has_colon || c == ':';
        has_bracket = has_bracket || c == '[' || c == ']';
    }
    if (!has_colon && !has_bracket) {
        return false;
    }
    return shown_address_matches(filter.needle, has_bracket, scratch, 0, ends.local_host,
                                 ends.local_port) ||
           shown_address_matches(filter.needle, has_bracket, scratch, ends.local_port + 1,
                                 ends.remote_host, ends.remote_port);
}

}  // namespace ondrel
