#pragma once
// What every reading of a socket-table output must keep, whichever tool
// printed it: the whole output gives the records of its lines, one line at a
// time, in order (none lost, none made up); every record is sound; and the
// I2P filter only drops records, keeping the order of the others.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "scan/classification.hpp"
#include "scan/socket_table_parser.hpp"

namespace ondrel::fuzz {

using Reader = std::vector<ConnectionRecord> (*)(std::string_view output, bool only_i2p);

inline void check_output_reading(std::string_view output, Reader read, LineParser parse_line) {
    const std::vector<ConnectionRecord> all = read(output, false);
    const std::vector<ConnectionRecord> kept = read(output, true);

    const std::size_t lines =
        static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1;
    check(all.size() <= lines, "more records than lines");

    // The same text read line by line; records carry only valid UTF-8, so
    // the lines are taken from the output made valid first.
    const std::string text = to_valid_utf8(output);
    std::vector<std::string> line_by_line;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (std::optional<ConnectionRecord> record = parse_line(text.substr(start, end - start))) {
            line_by_line.push_back(record_key(*record));
        }
        start = end + 1;
    }
    std::vector<std::string> whole;
    for (const ConnectionRecord& record : all) {
        whole.push_back(record_key(record));
    }
    check(whole == line_by_line, "the whole output and its lines give other records");

    std::vector<std::string> expected;
    for (const ConnectionRecord& record : all) {
        check_record(record);
        if (looks_i2p(record)) {
            expected.push_back(record_key(record));
        }
    }
    std::vector<std::string> got;
    for (const ConnectionRecord& record : kept) {
        check(looks_i2p(record), "the filter kept a record that fails it", record_key(record));
        got.push_back(record_key(record));
    }
    check(got == expected, "the filter did more than drop failing records");
}

}  // namespace ondrel::fuzz
