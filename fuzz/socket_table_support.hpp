#pragma once
// What every reading of a socket-table output must keep, whichever tool
// printed it: no line gives more than one record, every record is sound, and
// the I2P filter only drops records, keeping the order of the others.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "scan/classification.hpp"
#include "scan/scanner.hpp"

namespace ondrel::fuzz {

using Reader = std::vector<ConnectionRecord> (ConnectionScanner::*)(std::string_view) const;

inline void check_output_reading(std::string_view output, Reader read) {
    const ConnectionScanner everything(false);
    const ConnectionScanner only_i2p(true);
    const std::vector<ConnectionRecord> all = (everything.*read)(output);
    const std::vector<ConnectionRecord> kept = (only_i2p.*read)(output);

    const std::size_t lines =
        static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1;
    check(all.size() <= lines, "more records than lines");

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
