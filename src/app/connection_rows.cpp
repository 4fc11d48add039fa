/*
 * Selects, orders and summarises index records for the connection table. A filter from make_filter
 * is tested record by record, exact choices first; the lower-cased search text is built only for
 * records that pass those, and only when there is a needle. Filtering keeps index order, so
 * order_newest_first has to run on its result. Filter, search text and drop-down all take the
 * process name from process_key, so they agree on records without one.
 */
#include "app/connection_rows.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/sort_keys.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ondrel {

// The view points into the record or at a literal, so it must not be used after the record is gone
// or changed.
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

std::vector<RecordPtr> filter_records(const RecordsIndex& index, const ConnectionFilter& filter) {
    std::vector<RecordPtr> kept;
    // Room for the whole index, so push_back never reallocates.
    kept.reserve(index.size());
    std::string scratch;
    for (const RecordsIndex::Entry& entry : index.entries()) {
        if (record_matches(filter, *entry.second, scratch)) {
            kept.push_back(entry.second);
        }
    }
    return kept;
}

void order_newest_first(std::vector<RecordPtr>& records) {
    SortKeys keys(records.size());
    for (const RecordPtr& record : records) {
        keys.add_text(record->observed_at);
    }
    permute(records, keys.stable_order(true));
}

FilterChoices filter_choices(const RecordsIndex& index) {
    // The sets hold views into the index's records, which must stay unchanged until sorted() has
    // copied the values into strings.
    std::unordered_set<std::string_view> states;
    std::unordered_set<std::string_view> processes;
    std::unordered_set<std::string_view> classifications;
    for (const RecordsIndex::Entry& entry : index.entries()) {
        const ConnectionRecord& record = *entry.second;
        if (!record.state.empty()) {
            states.insert(record.state);
        }
        // Needs no test for empty: a record without a process name adds "unknown".
        processes.insert(process_key(record));
        if (!record.classification.empty()) {
            classifications.insert(record.classification);
        }
    }
    auto sorted = [](const std::unordered_set<std::string_view>& values) {
        std::vector<std::string> list(values.begin(), values.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    return FilterChoices{sorted(states), sorted(processes), sorted(classifications)};
}

}  // namespace ondrel
