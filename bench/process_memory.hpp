#pragma once
// This process's memory as the kernel counts it (/proc/self/status): what is
// resident now and the most that has been resident at once, which can be
// counted anew from a given moment.

#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

namespace ondrel::bench {

struct ProcessMemory {
    std::uint64_t resident_bytes = 0;       // VmRSS
    std::uint64_t peak_resident_bytes = 0;  // VmHWM
};

inline ProcessMemory process_memory() {
    ProcessMemory memory;
    std::ifstream status("/proc/self/status");
    std::string line;
    // Lines such as "VmRSS:\t  123456 kB".
    auto read_kilobytes = [&line](std::string_view name, std::uint64_t& bytes) {
        if (!std::string_view(line).starts_with(name)) {
            return;
        }
        const char* first = line.data() + name.size();
        const char* last = line.data() + line.size();
        while (first != last && (*first == ' ' || *first == '\t')) {
            ++first;
        }
        std::uint64_t kilobytes = 0;
        if (std::from_chars(first, last, kilobytes).ec == std::errc()) {
            bytes = kilobytes * 1024;
        }
    };
    while (std::getline(status, line)) {
        read_kilobytes("VmRSS:", memory.resident_bytes);
        read_kilobytes("VmHWM:", memory.peak_resident_bytes);
    }
    return memory;
}

// Starts the count of the most resident anew from what is resident now
// (Linux 4.0 on); gives false when the kernel refuses.
inline bool reset_peak_resident() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.flush();
    return static_cast<bool>(clear_refs);
}

inline double resident_bytes() {
    return static_cast<double>(process_memory().resident_bytes);
}

}  // namespace ondrel::bench
