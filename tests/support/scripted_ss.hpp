#pragma once
// A fake ss whose table and exit status a window test changes between scans.

#include <QTest>

#include <string>

#include "support/test_support.hpp"
#include "support/window_support.hpp"
#include "ui/windows/main_window.hpp"

namespace ondrel::testing {

// A fake ss that prints <dir>/listed and exits with the status in <dir>/status.
inline void add_scripted_ss(FakeCommands& commands) {
    const std::string dir = commands.dir().string();
    commands.add_script("ss", "cat '" + dir + "/listed'\nexit \"$(cat '" + dir + "/status')\"\n");
}

// What the next scans list, and the status ss exits with.
inline void list(FakeCommands& commands, const std::string& lines, int status = 0) {
    write_file(commands.dir() / "listed", lines);
    write_file(commands.dir() / "status", std::to_string(status));
}

// A connection of `process` to port 15365 of `ip`, as ss lists it.
inline std::string ss_line(const std::string& ip, int local_port, const std::string& process,
                           int pid) {
    return "tcp ESTAB 0 0 192.168.1.20:" + std::to_string(local_port) + " " + ip +
           ":15365 users:((\"" + process + "\",pid=" + std::to_string(pid) + ",fd=5))\n";
}

// Scan Now, waiting until the window has taken the cycle's messages.
inline void scan(MainWindow& window) {
    window.start_scan_now();
    QTRY_VERIFY(button(window, "scan_button")->isEnabled());
}

}  // namespace ondrel::testing
