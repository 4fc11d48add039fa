#pragma once
// A scratch directory for targets that go through real files. It lives on a
// memory file system when there is one: the program syncs every file it
// writes, which on a disk would make each run cost milliseconds.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"

namespace ondrel::fuzz {

inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::filesystem::path made = testing::make_temp_dir(base, "ondrel-fuzz");
        // Removed when the fuzzer exits normally; a crash leaves it for inspection.
        std::atexit([] { testing::remove_temp_dir(scratch_dir()); });
        return made;
    }();
    return dir;
}

// Replaces the scratch file `name` with the given bytes; gives its path.
inline std::filesystem::path write_scratch_file(const std::string& name, std::string_view bytes) {
    const std::filesystem::path path = scratch_dir() / name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::abort();
    }
    return path;
}

}  // namespace ondrel::fuzz
