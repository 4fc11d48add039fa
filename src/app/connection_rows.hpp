#pragma once
// Which records the connection table shows and in which order: the four
// filters, the newest-first order and the choices of the three drop-downs.

#include <string>
#include <string_view>
#include <vector>

#include "app/records_index.hpp"
#include "core/records.hpp"

namespace ondrel {

inline constexpr std::string_view ALL_STATES = "All States";
inline constexpr std::string_view ALL_PROCESSES = "All Processes";
inline constexpr std::string_view ALL_CLASSES = "All Classes";

// The process name, or "unknown" when there is none: what the process
// drop-down lists and the filters compare.
std::string_view process_key(const ConnectionRecord& record);

// The four filters of the connection table.
struct ConnectionFilter {
    std::string needle;  // already trimmed and lower-cased
    std::string state{ALL_STATES};
    std::string process{ALL_PROCESSES};
    std::string classification{ALL_CLASSES};
};
// The filter as the user typed and chose it: the text is trimmed and
// lower-cased, the choices are taken as they are.
ConnectionFilter make_filter(std::string_view text, std::string_view state,
                             std::string_view process, std::string_view classification);

// Appends the eleven searched fields joined by blanks, lower-cased.
void append_search_text(std::string& out, const ConnectionRecord& record);
// Whether the record passes the filter. `scratch` is a buffer the caller
// reuses across calls, so that a pass over 10^5 records allocates nothing.
bool record_matches(const ConnectionFilter& filter, const ConnectionRecord& record,
                    std::string& scratch);

// The records of the index that pass the filter, in index order.
std::vector<RecordPtr> filter_records(const RecordsIndex& index, const ConnectionFilter& filter);

// Newest `observed_at` first; records observed at the same moment keep their order.
void order_newest_first(std::vector<RecordPtr>& records);

// The value lists of the three filter drop-downs, each sorted by character
// code, without their leading "All ..." entry.
struct FilterChoices {
    std::vector<std::string> states;
    std::vector<std::string> processes;
    std::vector<std::string> classifications;
};
FilterChoices filter_choices(const RecordsIndex& index);

}  // namespace ondrel
