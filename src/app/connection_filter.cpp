#include "app/connection_filter.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

std::string_view process_key(const ConnectionRecord& record) {
    if (!record.process_name || record.process_name->empty()) {
        return "unknown";
    }
    return *record.process_name;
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
    return scratch.find(filter.needle) != std::string::npos;
}

}  // namespace ondrel
