/*
 * Makes uniquely named directories with mkdtemp and deletes whole trees; TempDir ties the two to
 * an object's lifetime.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace ondrel::testing {

namespace fs = std::filesystem;

fs::path make_temp_dir(const fs::path& parent, std::string_view prefix) {
    // mkdtemp replaces the six X's in place, so this string becomes the path returned.
    std::string pattern = (parent / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    return pattern;
}

void remove_temp_dir(const fs::path& dir) {
    // Each directory is opened up before increment descends into it, and the error code keeps
    // iteration failures from throwing.
    std::error_code ec;
    // A test may leave read-only directories behind; make them removable first.
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        ::chmod(it->path().c_str(), 0700);
    }
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir, ec);
}

TempDir::TempDir(std::string_view prefix)
    : path_(make_temp_dir(fs::temp_directory_path(), prefix)) {}

TempDir::~TempDir() {
    remove_temp_dir(path_);
}

}  // namespace ondrel::testing
