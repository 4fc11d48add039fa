/*
 * Lets tests swap commands and environment variables, and write, read and compare files.
 * FakeCommands and ScopedEnv save a variable when built and put it back when destroyed, so guards
 * on the same variable must be destroyed in reverse order. The environment belongs to the whole
 * process, so code running meanwhile sees the change too. Fake commands are shell scripts written
 * with write_file.
 */
#include "support/test_support.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ondrel::testing {

namespace fs = std::filesystem;

FakeCommands::FakeCommands() {
    if (const char* path = std::getenv("PATH")) {
        // Tells an unset PATH from an empty one, so that the destructor unsets it again instead of
        // leaving it empty.
        had_path_ = true;
        old_path_ = path;
    }
    std::string path = dir().string();
    if (had_path_) {
        path += ":" + old_path_;
    }
    ::setenv("PATH", path.c_str(), 1);
}

FakeCommands::~FakeCommands() {
    if (had_path_) {
        ::setenv("PATH", old_path_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
}

void FakeCommands::add_script(const std::string& name, const std::string& body) {
    fs::path file = dir() / name;
    write_file(file, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
}

void FakeCommands::add_printing(const std::string& name, const std::string& output, int status) {
    fs::path data = dir() / (name + ".out");
    write_file(data, output);
    // cat has its full path because isolate() takes the usual directories off PATH.
    add_script(name, "/bin/cat '" + data.string() + "'\nexit " + std::to_string(status));
}

void FakeCommands::isolate() {
    ::setenv("PATH", dir().c_str(), 1);
}

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_) {
        ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::map<fs::path, std::string> files_below(const fs::path& dir) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files[entry.path()] = read_file(entry.path());
        }
    }
    return files;
}

// The first pass finds removed and altered files, the second added ones, so no path is reported
// twice.
std::vector<std::string> changed_files(const std::map<fs::path, std::string>& before,
                                       const std::map<fs::path, std::string>& after) {
    std::vector<std::string> changed;
    for (const auto& [path, bytes] : before) {
        const auto found = after.find(path);
        if (found == after.end() || found->second != bytes) {
            changed.push_back(path.filename().string());
        }
    }
    for (const auto& [path, bytes] : after) {
        if (!before.contains(path)) {
            changed.push_back(path.filename().string());
        }
    }
    return changed;
}

void append_json_array(const fs::path& path, boost::json::value item,
                       std::optional<std::size_t> max_items) {
    boost::json::value loaded = load_json(path, boost::json::array());
    boost::json::array items =
        loaded.is_array() ? std::move(loaded.get_array()) : boost::json::array();
    items.emplace_back(std::move(item));
    // The oldest items are at the front: with 5 items and a limit of 3, excess is 2 and the first
    // two go. Without a limit, nothing is dropped.
    if (max_items && items.size() > *max_items) {
        const auto excess = static_cast<std::ptrdiff_t>(items.size() - *max_items);
        items.erase(items.begin(), items.begin() + excess);
    }
    save_json(path, items);
}

std::string fixture_path(const std::string& name) {
    return std::string(ONDREL_FIXTURES) + "/" + name;
}

std::string read_fixture(const std::string& name) {
    return read_file(fixture_path(name));
}

}  // namespace ondrel::testing
