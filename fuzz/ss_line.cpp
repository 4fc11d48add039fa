// One line of `ss -H -tupan` output, any bytes. Besides the soundness of the
// record, the columns are read again here the plain way, so that counts and
// ports must be exactly what the line holds.

#include <cctype>
#include <limits>

#include "fuzz_support.hpp"
#include "scan/socket_table_parser.hpp"

namespace {

using namespace ondrel;
using fuzz::check;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> tokens_of(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i])) {
            ++i;
        }
        if (i > start) {
            tokens.push_back(line.substr(start, i - start));
        }
    }
    return tokens;
}

// A whole decimal number with an optional sign that fits in 64 bits, else 0.
std::int64_t number_or_zero(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 0;
    }
    // Accumulated as a negative number, which reaches the smallest int64 too.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        const int digit = c - '0';
        if (value < (lowest + digit) / 10) {
            return 0;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        return value == lowest ? 0 : -value;
    }
    return value;
}

std::int64_t port_of(std::string_view address) {
    if (address == "*:*" || address == "*") {
        return 0;
    }
    const std::size_t colon = address.rfind(':');
    return colon == std::string_view::npos ? 0 : number_or_zero(address.substr(colon + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::optional<ConnectionRecord> record = parse_ss_line(line);

    const std::vector<std::string_view> tokens = tokens_of(line);
    const bool has_proto = !tokens.empty() && (tokens[0] == "tcp" || tokens[0] == "udp" ||
                                               tokens[0] == "tcp6" || tokens[0] == "udp6");
    const std::size_t column = has_proto ? 1 : 0;
    check(record.has_value() == (tokens.size() >= column + 5), "record made or missed wrongly");
    if (!record) {
        return 0;
    }
    // Only whole outputs are made valid UTF-8; a line that is valid already
    // must give valid texts.
    if (fuzz::is_valid_utf8(line)) {
        fuzz::check_record(*record);
        fuzz::check_record_round_trip(*record);
    }
    check(record->proto == (has_proto ? tokens[0] : "tcp"), "protocol", record->proto);
    check(record->state == tokens[column], "state", record->state);
    check(record->recv_q == number_or_zero(tokens[column + 1]), "receive queue",
          tokens[column + 1]);
    check(record->send_q == number_or_zero(tokens[column + 2]), "send queue", tokens[column + 2]);
    check(record->local_port == port_of(tokens[column + 3]), "local port", tokens[column + 3]);
    check(record->remote_port == port_of(tokens[column + 4]), "remote port", tokens[column + 4]);
    if (tokens[column + 3].find(':') == std::string_view::npos) {
        check(record->local_ip == tokens[column + 3] || record->local_ip == "*", "local host");
    }
    check(!record->pid || *record->pid > 0, "a pid is positive or absent");
    if (line.find(",pid=") == std::string_view::npos) {
        check(!record->pid && !record->process_name, "an owner without a pid entry");
    }
    return 0;
}
