// A month of a busy router's store, opened and closed as the program does it,
// each figure beside its anchor in the same run:
//
//   store ready    the store loaded from its files, beside a Boost.JSON SAX
//                  parse of the same files that builds nothing
//   close          every file written whole, beside a raw write (and fsync)
//                  of as many bytes, with the peak memory it takes beside
//                  what the loaded store holds, and the store freed after
//
//   bench_store_month [--home DIR] [--history N] [--peers N] [--runs N]
//
// The store is made by ondrel-seed, built next to this program, into DIR (a
// temporary home when none is given; an existing seeded DIR is reused): 10^7
// history entries and 10^6 peers unless told otherwise, about 3 GB of disk.
// Each figure is the median of the runs (3 by default). Without the room for
// the store on the disk, it says so and measures nothing.

#include <boost/json/basic_parser_impl.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/command.hpp"
#include "process_memory.hpp"
#include "store/json_store.hpp"
#include "support/temp_dir.hpp"

namespace ondrel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::optional<fs::path> home;
    std::string history = "10000000";
    std::string peers = "1000000";
    int runs = 3;
};

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--home") {
            options.home = value;
        } else if (name == "--history") {
            options.history = value;
        } else if (name == "--peers") {
            options.peers = value;
        } else if (name == "--runs") {
            options.runs = std::max(1, std::stoi(value));
        } else {
            throw std::runtime_error("unknown option " + name);
        }
    }
    return options;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double gigabytes(double bytes) {
    return bytes / 1e9;
}

// About what the seeded files take for `history` entries, with room to write them again.
std::uintmax_t room_needed(const Options& options) {
    return static_cast<std::uintmax_t>(std::stoull(options.history)) * 700 +
           (std::uintmax_t{1} << 30);
}

// Seeds the store unless it is there; false when the disk has no room for it.
bool seed(const fs::path& home, const Options& options) {
    const DataPaths paths = DataPaths::for_home(home);
    if (fs::exists(paths.connection_history_path)) {
        return true;
    }
    const std::uintmax_t needed = room_needed(options);
    if (fs::space(home).available < needed) {
        std::cout << "skipped: the store needs about " << gigabytes(static_cast<double>(needed))
                  << " GB free in " << home << " (--history for a smaller one)\n";
        return false;
    }
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "ondrel-seed";
    const CommandResult result =
        run_command({program.string(), home.string(), (home / "ss.out").string(), "--history",
                     options.history, "--peers", options.peers, "--ss-lines", "0"});
    if (!result.succeeded()) {
        throw std::runtime_error("ondrel-seed " + result.how_it_ended());
    }
    return true;
}

// Parses a file with a handler that keeps nothing: the least any load of it costs.
struct NullHandler {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code&) { return true; }
    bool on_object_end(std::size_t, boost::system::error_code&) { return true; }
    bool on_array_begin(boost::system::error_code&) { return true; }
    bool on_array_end(std::size_t, boost::system::error_code&) { return true; }
    bool on_key_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_key(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string_part(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_string(std::string_view, std::size_t, boost::system::error_code&) { return true; }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(std::int64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_uint64(std::uint64_t, std::string_view, boost::system::error_code&) { return true; }
    bool on_double(double, std::string_view, boost::system::error_code&) { return true; }
    bool on_bool(bool, boost::system::error_code&) { return true; }
    bool on_null(boost::system::error_code&) { return true; }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

void sax_parse(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    boost::json::basic_parser<NullHandler> parser(boost::json::parse_options{});
    std::vector<char> buffer(std::size_t{1} << 20);
    boost::system::error_code ec;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        parser.write_some(true, buffer.data(), static_cast<std::size_t>(got), ec);
        if (ec) {
            break;
        }
    }
    parser.write_some(false, nullptr, 0, ec);
    ::close(fd);
}

// Writes `bytes` to a new file beside the store and syncs it, as a whole write does.
void raw_write(const fs::path& path, std::uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + path.string());
    }
    const std::string block(std::size_t{8} << 20, 'x');
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        if (::write(fd, block.data(), part) != static_cast<ssize_t>(part)) {
            ::close(fd);
            throw std::runtime_error("cannot write " + path.string());
        }
        left -= part;
    }
    ::fdatasync(fd);
    ::close(fd);
    fs::remove(path);
}

std::uint64_t store_bytes(const DataPaths& paths) {
    std::uint64_t total = 0;
    for (const fs::path& path :
         {paths.peers_path, paths.blocklist_path, paths.policies_path, paths.config_path,
          paths.state_path, paths.connection_history_path, paths.resolved_names_path,
          paths.activity_path, paths.events_path}) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        total += ec ? 0 : size;
    }
    return total;
}

int run(const Options& options) {
    std::unique_ptr<testing::TempDir> scratch;
    fs::path home;
    if (options.home) {
        home = *options.home;
    } else {
        scratch = std::make_unique<testing::TempDir>("ondrel-bench-month");
        home = scratch->path();
    }
    if (!seed(home, options)) {
        return 0;
    }
    const DataPaths paths = DataPaths::for_home(home);
    const std::uint64_t bytes = store_bytes(paths);
    std::cout << "store files: " << gigabytes(static_cast<double>(bytes)) << " GB\n";

    std::vector<double> ready;
    std::vector<double> sax;
    for (int run = 0; run < options.runs; ++run) {
        Clock::time_point start = Clock::now();
        sax_parse(paths.connection_history_path);
        sax_parse(paths.peers_path);
        sax.push_back(seconds_since(start));
        start = Clock::now();
        auto store = std::make_unique<JSONStore>(paths);
        ready.push_back(seconds_since(start));
        store.reset();
        ::malloc_trim(0);
    }
    std::cout << "store ready: " << median(ready) << " s, Boost.JSON SAX parse of the history "
              << "and peers files: " << median(sax) << " s (" << median(ready) / median(sax)
              << " x)\n";

    auto loaded = std::make_unique<JSONStore>(paths);
    JSONStore& store = *loaded;
    ::malloc_trim(0);
    const double running = resident_bytes();
    std::vector<double> close;
    std::vector<double> raw;
    double peak = 0;
    for (int run = 0; run < options.runs; ++run) {
        const bool reset = reset_peak_resident();
        Clock::time_point start = Clock::now();
        store.persist_all();
        close.push_back(seconds_since(start));
        if (reset) {
            peak = std::max(peak, static_cast<double>(process_memory().peak_resident_bytes));
        }
        start = Clock::now();
        raw_write(paths.data_dir / "raw-write.bench", store.document_bytes());
        raw.push_back(seconds_since(start));
    }
    std::cout << "whole write at close: " << median(close) << " s, raw write of "
              << gigabytes(static_cast<double>(store.document_bytes())) << " GB: " << median(raw)
              << " s (" << median(close) / median(raw) << " x)\n";
    std::cout << "resident with the store loaded: " << gigabytes(running)
              << " GB, peak while writing: " << gigabytes(peak) << " GB (" << peak / running
              << " x)\n";
    const double written = median(close);
    const Clock::time_point start = Clock::now();
    loaded.reset();
    const double freed = seconds_since(start);
    std::cout << "store freed after the write: " << freed << " s (close in all " << written + freed
              << " s)\n";
    return 0;
}

}  // namespace
}  // namespace ondrel::bench

int main(int argc, char** argv) {
    try {
        return ondrel::bench::run(ondrel::bench::read_options(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "bench_store_month: " << error.what() << "\n";
        return 1;
    }
}
