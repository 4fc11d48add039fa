#include "store/journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/json_files.hpp"
#include "core/text.hpp"

namespace ondrel {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view ACTIVE_NAME = "journal.jsonl";
constexpr std::string_view SEGMENT_PREFIX = "journal-";
constexpr std::string_view SEGMENT_SUFFIX = ".jsonl";
// A line holds a value one or two levels deeper than its file does: an entry
// within its table's member, a logged record within "events" and its pair.
// Whatever a file may hold, its line may hold too.
constexpr std::size_t JOURNAL_LINE_LEVELS = 2;

[[noreturn]] void throw_errno(int error, const std::string& what, const fs::path& path) {
    throw std::system_error(error, std::system_category(), what + " " + path.string());
}

// The number of a segment's file name, or nothing for any other file.
std::optional<std::uint64_t> segment_number(const std::string& name) {
    if (!name.starts_with(SEGMENT_PREFIX) || !name.ends_with(SEGMENT_SUFFIX)) {
        return std::nullopt;
    }
    const std::size_t digits = name.size() - SEGMENT_PREFIX.size() - SEGMENT_SUFFIX.size();
    return read_whole_number<std::uint64_t>(
        std::string_view(name).substr(SEGMENT_PREFIX.size(), digits));
}

struct Segment {
    std::uint64_t number;
    fs::path path;
};

std::vector<Segment> list_segments(const fs::path& dir) {
    std::vector<Segment> segments;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (auto number = segment_number(entry.path().filename().string())) {
            segments.push_back({*number, entry.path()});
        }
    }
    std::sort(segments.begin(), segments.end(),
              [](const Segment& a, const Segment& b) { return a.number < b.number; });
    return segments;
}

std::uint64_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

Journal::Journal(fs::path data_dir) : dir_(std::move(data_dir)) {
    for (const Segment& segment : list_segments(dir_)) {
        segment_bytes_ += file_size_or_zero(segment.path);
    }
    active_bytes_ = file_size_or_zero(_active_path());
}

Journal::~Journal() = default;

fs::path Journal::_active_path() const {
    return dir_ / ACTIVE_NAME;
}

std::vector<fs::path> Journal::files() const {
    return journal_files(dir_);
}

std::vector<fs::path> journal_files(const fs::path& data_dir) {
    std::vector<fs::path> files;
    for (Segment& segment : list_segments(data_dir)) {
        files.push_back(std::move(segment.path));
    }
    files.push_back(data_dir / ACTIVE_NAME);
    return files;
}

void Journal::_open() {
    if (file_.get() >= 0) {
        // A file removed under us (the data directory deleted, say) would take
        // every later line with it: open the path afresh, or fail and say so.
        struct stat info {};
        if (::fstat(file_.get(), &info) == 0 && info.st_nlink > 0) {
            return;
        }
        file_.reset();
    }
    const fs::path path = _active_path();
    file_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file_.get() < 0) {
        throw_errno(errno, "cannot open", path);
    }
    // A line is durable only once the file's name is: the file may have just
    // been created, after a rotation or at a first start.
    sync_directory(dir_);
    auto fail = [&](const char* what) {
        const int error = errno;
        file_.reset();
        throw_errno(error, what, path);
    };
    // The same mode whatever the umask: the journal lists the user's peers.
    if (::fchmod(file_.get(), 0600) != 0) {
        fail("cannot set the mode of");
    }
    // What replay did not take (a line that a crash cut short) is cut off, so
    // that nothing is ever appended after it.
    struct stat info {};
    if (::fstat(file_.get(), &info) != 0) {
        fail("cannot read the size of");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    const std::uint64_t keep = std::min(size, active_bytes_.load());
    if (size > keep && ::ftruncate(file_.get(), static_cast<off_t>(keep)) != 0) {
        fail("cannot cut the unfinished line off");
    }
    active_bytes_ = keep;
}

void Journal::keep_replayed(std::uint64_t length) {
    active_bytes_ = length;
}

std::uint64_t Journal::reserve() {
    std::lock_guard<std::mutex> hold(mutex_);
    return next_place_++;
}

// Holds the turn of one place: the file is this holder's alone until it ends,
// while the journal's mutex stays free for others to reserve their places.
class Journal::Turn {
  public:
    Turn(Journal& journal, std::uint64_t place) : journal_(journal) {
        std::unique_lock<std::mutex> hold(journal_.mutex_);
        journal_.turn_.wait(hold, [&] { return journal_.next_to_write_ == place; });
    }
    ~Turn() {
        std::lock_guard<std::mutex> hold(journal_.mutex_);
        ++journal_.next_to_write_;
        journal_.turn_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

  private:
    Journal& journal_;
};

void Journal::append(std::uint64_t place, std::string_view line,
                     std::optional<std::uint64_t> unless_failed_since) {
    const Turn turn(*this, place);
    if (unless_failed_since && *unless_failed_since != failures_.load()) {
        ++failures_;
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                "cannot append to " + _active_path().string() +
                                    " after a line that could not be written");
    }
    try {
        _open();
    } catch (...) {
        ++failures_;
        throw;
    }
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    const fs::path path = _active_path();
    std::string_view rest = text;
    int error = 0;
    while (!rest.empty()) {
        const ssize_t written = ::write(file_.get(), rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (error == 0 && ::fdatasync(file_.get()) != 0) {
        error = errno;
    }
    if (error != 0) {
        // Half a line followed by later lines would read as damage; cut it off.
        if (::ftruncate(file_.get(), static_cast<off_t>(active_bytes_.load())) != 0) {
            file_.reset();  // the next append reopens and finds the size again
        }
        ++failures_;
        throw_errno(error, "cannot append to", path);
    }
    active_bytes_ += text.size();
}

void Journal::give_up(std::uint64_t place) {
    const Turn turn(*this, place);
    ++failures_;
}

void Journal::wait_idle() {
    std::unique_lock<std::mutex> hold(mutex_);
    turn_.wait(hold, [&] { return next_to_write_ == next_place_; });
}

std::vector<fs::path> Journal::rotate() {
    // Taken at a turn of its own, so no append is half done in the old file.
    const Turn turn(*this, reserve());

    file_.reset();
    std::vector<Segment> segments = list_segments(dir_);
    const fs::path active = _active_path();
    if (file_size_or_zero(active) > 0) {
        const std::uint64_t number = segments.empty() ? 1 : segments.back().number + 1;
        fs::path segment = dir_ / (std::string(SEGMENT_PREFIX) + std::to_string(number) +
                                   std::string(SEGMENT_SUFFIX));
        if (::rename(active.c_str(), segment.c_str()) != 0) {
            throw_errno(errno, "cannot move aside", active);
        }
        sync_directory(dir_);
        segments.push_back({number, std::move(segment)});
    }
    active_bytes_ = 0;
    segment_bytes_ = 0;
    std::vector<fs::path> paths;
    for (Segment& segment : segments) {
        segment_bytes_ += file_size_or_zero(segment.path);
        paths.push_back(std::move(segment.path));
    }
    return paths;
}

void Journal::remove(const std::vector<fs::path>& segments) {
    for (const fs::path& segment : segments) {
        const std::uint64_t size = file_size_or_zero(segment);
        if (::unlink(segment.c_str()) == 0) {
            segment_bytes_ -= std::min(segment_bytes_.load(), size);
        }
    }
}

std::uint64_t Journal::bytes() const {
    return active_bytes_.load() + segment_bytes_.load();
}

JournalFileEnd read_journal_file(
    const fs::path& path,
    const std::function<void(boost::json::object&, std::uint64_t bytes)>& apply) {
    JournalFileEnd end;
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return end;
    }

    // A line that does not read is only damage when a whole line follows it:
    // as the last one it is an append that a crash cut short.
    constexpr std::string_view BLANK(" \t\r\0", 4);
    bool damaged = false;
    std::string pending;
    char chunk[1 << 16];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t stop; (stop = pending.find('\n', start)) != std::string::npos;
             start = stop + 1) {
            const std::string_view line(pending.data() + start, stop - start);
            if (line.find_first_not_of(BLANK) == std::string_view::npos) {
                end.applied_bytes += damaged ? 0 : line.size() + 1;
                continue;
            }
            if (damaged) {
                end.whole = false;
                return end;
            }
            std::optional<boost::json::value> parsed = parse_json_text(line, JOURNAL_LINE_LEVELS);
            if (!parsed || !parsed->is_object()) {
                damaged = true;
                continue;
            }
            apply(parsed->get_object(), line.size() + 1);
            end.applied_bytes += line.size() + 1;
        }
        pending.erase(0, start);
    }
    // What is left has no line break: an append cut short, dropped unread.
    return end;
}

}  // namespace ondrel
