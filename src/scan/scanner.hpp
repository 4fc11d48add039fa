#pragma once
// Reads the machine's socket table through `ss` (or `netstat`) into records.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"

namespace ondrel {

// One reading of the socket table.
struct ScanResult {
    std::vector<ConnectionRecord> records;
    // Why the table could not be read ("ss -H -tupan exited with status 1"),
    // or empty. A command that failed but still printed socket lines gave a
    // reading: those lines are the table as far as it could see.
    std::string failure;

    bool failed() const { return !failure.empty(); }
};

class ConnectionScanner {
  public:
    explicit ConnectionScanner(bool only_i2p = true) : only_i2p(only_i2p) {}

    // Written by the settings on the UI thread, read by a scan on any thread.
    std::atomic<bool> only_i2p;

    // One run of ss (or netstat when ss is not on PATH), in output order,
    // filtered when only_i2p is set. A command that could not be started, or
    // that failed and printed no socket line, gives a failure, not an empty
    // table: the caller must not take it for a machine without sockets.
    ScanResult scan() const;

    ScanResult _scan_ss() const;
    ScanResult _scan_netstat() const;

    // The readers of whole outputs, apart from running the command.
    std::vector<ConnectionRecord> read_ss_output(std::string_view output) const;
    std::vector<ConnectionRecord> read_netstat_output(std::string_view output) const;

    static std::optional<ConnectionRecord> _parse_ss_line(std::string_view line);
    static std::optional<ConnectionRecord> _parse_netstat_line(std::string_view line);
    static std::pair<std::string, std::int64_t> _split_addr(std::string_view column);
    static ConnectionRecord _make_record(std::string proto, std::int64_t recv_q,
                                         std::int64_t send_q, std::string local_ip,
                                         std::int64_t local_port, std::string remote_ip,
                                         std::int64_t remote_port, std::string state,
                                         std::optional<std::int64_t> pid,
                                         std::optional<std::string> process_name);

  private:
    using LineParser = std::optional<ConnectionRecord> (*)(std::string_view);
    // Runs the command and reads its output.
    ScanResult _run(const std::vector<std::string>& argv, LineParser parse_line) const;
    // Every line of the output through `parse_line`, filtered, in order;
    // `socket_lines` counts the lines that gave a record, kept or not.
    std::vector<ConnectionRecord> _read_output(std::string_view output, LineParser parse_line,
                                               std::size_t& socket_lines) const;
    // Keeps the record unless the I2P filter is on and rejects it.
    bool _keep(const ConnectionRecord& record) const;
};

}  // namespace ondrel
