#pragma once
// Which records the connection table shows: its four filters.

#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "scan/router_finder.hpp"

namespace ondrel {

inline constexpr std::string_view ALL_STATES = "All States";
inline constexpr std::string_view ALL_PROCESSES = "All Processes";
inline constexpr std::string_view ALL_CLASSES = "All Classes";

// For a socket of the router that `ss` names no process for (the router
// runs as an account of its own), the router's program: "i2pd" or "java".
// Nothing for any other record.
std::optional<RouterKind> router_of_socket(const ConnectionRecord& record);

// The process name; for a router's socket without one, the router's program;
// else "unknown": what the process drop-down lists and the filters compare.
std::string_view process_key(const ConnectionRecord& record);

// The four filters of the connection table.
struct ConnectionFilter {
    std::string needle;  // already trimmed and lower-cased
    std::string state{ALL_STATES};
    std::string process{ALL_PROCESSES};
    std::string classification{ALL_CLASSES};
    // Only the records that the last scan listed.
    bool live_only = false;
};
// Whether the filter holds back any record: a needle, a choice other than
// "All ...", or "Live only".
bool narrows(const ConnectionFilter& filter);
// The filter as the user typed and chose it: the text is trimmed and
// lower-cased, the choices are taken as they are.
ConnectionFilter make_filter(std::string_view text, std::string_view state,
                             std::string_view process, std::string_view classification);

// Appends the eleven searched fields joined by blanks, lower-cased.
void append_search_text(std::string& out, const ConnectionRecord& record);
// Whether the record passes the filter, "Live only" aside. The needle is
// looked for in the search text and in the local and the remote address as
// the table shows them ("198.51.100.7:44112"), an IPv6 one also in brackets
// ("[2001:db8::5]:15365"). "Live only" is no field of the record but of its
// place in the index (IndexedRecord::live). `scratch` is a buffer the caller
// reuses across calls, so that a pass over 10^5 records allocates nothing.
bool record_matches(const ConnectionFilter& filter, const ConnectionRecord& record,
                    std::string& scratch);

}  // namespace ondrel
