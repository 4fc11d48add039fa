#pragma once
// Reading the socket table as `ss -H -tupan` or `netstat -antp` print it into
// records, apart from running the command.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "scan/socket_source.hpp"

namespace ondrel {

// A reader of one line: the record it lists, or nothing for a line that lists
// no socket (a heading, a blank or a garbled line).
using LineParser = std::optional<ConnectionRecord> (*)(std::string_view line);

std::optional<ConnectionRecord> parse_ss_line(std::string_view line);
std::optional<ConnectionRecord> parse_netstat_line(std::string_view line);

class RouterAttribution;

// Every line of a whole output through `parse_line`, in order; with `only_i2p`
// only the records that look like I2P are kept. `socket_lines`, when given,
// counts the lines that gave a record, kept or not. With `router`, the
// router's sockets are shown as its own and kept (router_attribution.hpp).
std::vector<ConnectionRecord> read_socket_table(std::string_view output, LineParser parse_line,
                                                bool only_i2p, std::size_t* socket_lines = nullptr,
                                                RouterAttribution* router = nullptr);
// The same with the choice of what stays made by `keep` (given no owner).
std::vector<ConnectionRecord> read_socket_table(std::string_view output, LineParser parse_line,
                                                const KeepRecord& keep,
                                                std::size_t* socket_lines = nullptr);
std::vector<ConnectionRecord> read_ss_output(std::string_view output, bool only_i2p);
std::vector<ConnectionRecord> read_netstat_output(std::string_view output, bool only_i2p);

// "192.168.1.20:7654" or "[::1]:7657" into host and port; "*:*" gives {"*", 0}.
std::pair<std::string, std::int64_t> split_address(std::string_view column);

// A record of the columns, with its classification and descriptions.
ConnectionRecord make_record(std::string proto, std::int64_t recv_q, std::int64_t send_q,
                             std::string local_ip, std::int64_t local_port, std::string remote_ip,
                             std::int64_t remote_port, std::string state,
                             std::optional<std::int64_t> pid,
                             std::optional<std::string> process_name);

}  // namespace ondrel
