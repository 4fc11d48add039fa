#pragma once
// What this process has written so far as the kernel counts it (/proc/self/io):
// the bytes handed to write() and its kind, and the bytes it caused to be sent
// to the disk, the page cache's write-back included.

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace ondrel::bench {

struct ProcessIo {
    std::uint64_t written_bytes = 0;  // wchar
    std::uint64_t disk_bytes = 0;     // write_bytes
};

inline ProcessIo process_io() {
    ProcessIo io;
    std::ifstream counts("/proc/self/io");
    std::string line;
    // Lines such as "wchar: 123456".
    auto read_count = [&line](std::string_view name, std::uint64_t& value) {
        if (std::string_view(line).starts_with(name)) {
            std::from_chars(line.data() + name.size(), line.data() + line.size(), value);
        }
    };
    while (std::getline(counts, line)) {
        read_count("wchar: ", io.written_bytes);
        read_count("write_bytes: ", io.disk_bytes);
    }
    return io;
}

}  // namespace ondrel::bench
