#include "scan/socket_table_parser.hpp"

#include <algorithm>
#include <array>

#include "core/peer_action.hpp"
#include "core/text.hpp"
#include "scan/classification.hpp"
#include "scan/router_attribution.hpp"

namespace ondrel {

namespace {

// The fields of a socket-table line that a reader uses: seven at the most.
using LineFields = std::array<std::string_view, 7>;

// Process ids start at 1. A 0 means no owner; a negative number, which only a
// garbled line can hold, would name a process group if it reached kill().
std::optional<std::int64_t> positive(std::int64_t value) {
    return value > 0 ? std::optional(value) : std::nullopt;
}

struct Owner {
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
};

// The first match of users:\(\((?:"([^"]+)")?,pid=(\d+) anywhere in the
// process column, found without a regex engine: a scan runs this for each of
// thousands of lines. After a failed attempt the search goes on one character
// further, as the pattern's own search would.
Owner find_owner(std::string_view column) {
    constexpr std::string_view prefix = "users:((";
    constexpr std::string_view pid_tag = ",pid=";
    for (std::size_t start = column.find(prefix); start != std::string_view::npos;
         start = column.find(prefix, start + 1)) {
        std::size_t pos = start + prefix.size();
        std::optional<std::string_view> name;
        if (pos < column.size() && column[pos] == '"') {
            const std::size_t close = column.find('"', pos + 1);
            if (close == std::string_view::npos || close == pos + 1) {
                continue;  // no non-empty quoted name, and no "," in its place
            }
            name = column.substr(pos + 1, close - pos - 1);
            pos = close + 1;
        }
        if (column.substr(pos, pid_tag.size()) != pid_tag) {
            continue;
        }
        pos += pid_tag.size();
        std::size_t end = pos;
        while (end < column.size() && is_digit(column[end])) {
            ++end;
        }
        if (end == pos) {
            continue;
        }
        Owner owner;
        // A number too large for any process id counts as no pid.
        if (const auto pid = read_whole_number<std::int64_t>(column.substr(pos, end - pos))) {
            owner.pid = positive(*pid);
        }
        if (name) {
            owner.name = std::string(*name);
        }
        return owner;
    }
    return {};
}

// An upper bound of the records an output can give; reserving it spares the
// moves of thousands of records while the list grows.
std::size_t line_count(std::string_view output) {
    return static_cast<std::size_t>(std::count(output.begin(), output.end(), '\n')) + 1;
}

template <typename LineReader>
void for_each_line(std::string_view output, LineReader&& read_line) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) {
            end = output.size();
        }
        read_line(output.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

std::vector<ConnectionRecord> read_socket_table(std::string_view output, LineParser parse_line,
                                                bool only_i2p, std::size_t* socket_lines,
                                                RouterAttribution* router) {
    return read_socket_table(
        output, parse_line,
        [&](ConnectionRecord& record, std::optional<uid_t>) {
            const bool routers = router != nullptr && router->apply(record);
            return !only_i2p || routers || looks_i2p(record);
        },
        socket_lines);
}

std::vector<ConnectionRecord> read_socket_table(std::string_view output, LineParser parse_line,
                                                const KeepRecord& keep, std::size_t* socket_lines) {
    // Process names are whatever bytes a program chose; records carry only
    // valid UTF-8 so that every file they reach can be read back.
    const std::string text = to_valid_utf8(output);
    std::vector<ConnectionRecord> records;
    records.reserve(std::min(line_count(text), MOST_SCAN_RECORDS));
    std::size_t parsed = 0;
    for_each_line(text, [&](std::string_view line) {
        if (auto record = parse_line(line)) {
            ++parsed;
            if (keep(*record, std::nullopt)) {
                records.push_back(std::move(*record));
            }
        }
    });
    if (socket_lines != nullptr) {
        *socket_lines = parsed;
    }
    return records;
}

std::vector<ConnectionRecord> read_ss_output(std::string_view output, bool only_i2p) {
    return read_socket_table(output, &parse_ss_line, only_i2p);
}

std::vector<ConnectionRecord> read_netstat_output(std::string_view output, bool only_i2p) {
    return read_socket_table(output, &parse_netstat_line, only_i2p);
}

std::optional<ConnectionRecord> parse_ss_line(std::string_view line) {
    LineFields fields;
    const std::size_t count = split_fields(trim(line), fields, true);
    if (count < 5) {
        return std::nullopt;
    }
    const std::string_view first = fields[0];
    const bool has_proto = first == "tcp" || first == "udp" || first == "tcp6" || first == "udp6";
    const std::size_t column = has_proto ? 1 : 0;
    if (count - column < 5) {
        return std::nullopt;
    }
    // With the protocol column the process column is the rest of the line;
    // without it, only the sixth field, a single token.
    const std::string_view process_column =
        column + 5 < count ? fields[column + 5] : std::string_view();
    Owner owner = find_owner(process_column);
    auto [local_ip, local_port] = split_address(fields[column + 3]);
    auto [remote_ip, remote_port] = split_address(fields[column + 4]);
    return make_record(has_proto ? std::string(first) : std::string("tcp"),
                       safe_int(fields[column + 1]), safe_int(fields[column + 2]),
                       std::move(local_ip), local_port, std::move(remote_ip), remote_port,
                       std::string(fields[column]), owner.pid, std::move(owner.name));
}

std::optional<ConnectionRecord> parse_netstat_line(std::string_view line) {
    line = trim(line);
    // Also skips the two heading lines.
    if (line.substr(0, 3) != "tcp") {
        return std::nullopt;
    }
    LineFields fields;
    const std::size_t count = split_fields(line, fields);
    if (count < 6) {
        return std::nullopt;
    }
    std::optional<std::int64_t> pid;
    std::optional<std::string> name;
    if (count >= 7) {
        // "PID/Program name"; netstat prints "-" when it may not show the owner.
        const std::string_view owner = fields[6];
        if (const std::size_t slash = owner.find('/'); slash != std::string_view::npos) {
            pid = positive(safe_int(owner.substr(0, slash)));
            name = std::string(owner.substr(slash + 1));
        }
    }
    auto [local_ip, local_port] = split_address(fields[3]);
    auto [remote_ip, remote_port] = split_address(fields[4]);
    return make_record(std::string(fields[0]), safe_int(fields[1]), safe_int(fields[2]),
                       std::move(local_ip), local_port, std::move(remote_ip), remote_port,
                       std::string(fields[5]), pid, std::move(name));
}

std::pair<std::string, std::int64_t> split_address(std::string_view column) {
    column = trim(column);
    if (column == "*:*" || column == "*") {
        return {"*", 0};
    }
    const std::size_t colon = column.rfind(':');
    if (colon == std::string_view::npos) {
        return {std::string(column), 0};
    }
    std::string_view host = column.substr(0, colon);
    const std::int64_t port = safe_int(column.substr(colon + 1));
    if (column.front() == '[' && column.find("]:") != std::string_view::npos) {
        // "[::1]:7657": brackets come off both ends of the host.
        while (!host.empty() && (host.front() == '[' || host.front() == ']')) {
            host.remove_prefix(1);
        }
        while (!host.empty() && (host.back() == '[' || host.back() == ']')) {
            host.remove_suffix(1);
        }
    }
    return {std::string(host), port};
}

ConnectionRecord make_record(std::string proto, std::int64_t recv_q, std::int64_t send_q,
                             std::string local_ip, std::int64_t local_port, std::string remote_ip,
                             std::int64_t remote_port, std::string state,
                             std::optional<std::int64_t> pid,
                             std::optional<std::string> process_name) {
    ConnectionRecord record;
    record.observed_at = TimeText::now();
    record.classification =
        classify(local_ip, local_port, remote_ip, remote_port, state, process_name);
    record.service_name = port_description(local_port, remote_port);
    record.process_description = process_description(process_name, local_port, remote_port);
    record.action = action_text(PeerAction::observe);
    record.proto = std::move(proto);
    record.recv_q = recv_q;
    record.send_q = send_q;
    record.local_ip = std::move(local_ip);
    record.local_port = local_port;
    record.remote_ip = std::move(remote_ip);
    record.remote_port = remote_port;
    record.state = std::move(state);
    record.pid = pid;
    record.process_name = std::move(process_name);
    return record;
}

}  // namespace ondrel
