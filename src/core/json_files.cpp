#include "core/json_files.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "core/file_descriptor.hpp"

namespace ondrel {

namespace fs = std::filesystem;
namespace json = boost::json;

JsonTextWriter::JsonTextWriter(std::string& out, Layout layout, int depth)
    : out_(out),
      depth_(static_cast<std::size_t>(std::max(depth, 0))),
      one_line_(layout == Layout::one_line) {}

void JsonTextWriter::_line_break(std::size_t depth) {
    if (one_line_) {
        return;
    }
    out_ += '\n';
    out_.append((depth_ + depth) * 2, ' ');
}

// A member's value follows its key directly; an element of an array goes on a
// line of its own, after a comma unless it is the first.
void JsonTextWriter::_before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!open_.empty()) {
        if (open_.back()++ != 0) {
            out_ += ',';
        }
        _line_break(open_.size());
    }
}

void JsonTextWriter::begin_object() {
    _before_value();
    out_ += '{';
    open_.push_back(0);
}

void JsonTextWriter::key(std::string_view key) {
    if (open_.back()++ != 0) {
        out_ += ',';
    }
    _line_break(open_.size());
    _string(key);
    out_ += one_line_ ? ":" : ": ";
    after_key_ = true;
}

void JsonTextWriter::end_object() {
    _end('}');
}

void JsonTextWriter::begin_array() {
    _before_value();
    out_ += '[';
    open_.push_back(0);
}

void JsonTextWriter::end_array() {
    _end(']');
}

// An empty container closes on the line it opened: "{}" and "[]".
void JsonTextWriter::_end(char bracket) {
    const std::size_t items = open_.back();
    open_.pop_back();
    if (items != 0) {
        _line_break(open_.size());
    }
    out_ += bracket;
}

void JsonTextWriter::string(std::string_view text) {
    _before_value();
    _string(text);
}

void JsonTextWriter::integer(std::int64_t number) {
    _before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

void JsonTextWriter::unsigned_integer(std::uint64_t number) {
    _before_value();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

// Numbers with a fraction only come from hand-edited files. The shortest text
// that reads back as the same double keeps the value; ".0" keeps a whole
// number a fraction number, as it was in the file.
void JsonTextWriter::real(double number) {
    _before_value();
    if (std::isinf(number)) {
        // A number too large for a double reads as infinity; this text reads
        // back as the same.
        out_ += number > 0 ? "1e999" : "-1e999";
        return;
    }
    if (std::isnan(number)) {
        // JSON has no token for it and no file can hold it.
        out_ += "null";
        return;
    }
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out_ += text;
    if (text.find_first_of(".e") == std::string_view::npos) {
        out_ += ".0";
    }
}

void JsonTextWriter::boolean(bool value) {
    _before_value();
    out_ += value ? "true" : "false";
}

void JsonTextWriter::null() {
    _before_value();
    out_ += "null";
}

void JsonTextWriter::value(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            null();
            break;
        case json::kind::bool_:
            boolean(value.get_bool());
            break;
        case json::kind::int64:
            integer(value.get_int64());
            break;
        case json::kind::uint64:
            unsigned_integer(value.get_uint64());
            break;
        case json::kind::double_:
            real(value.get_double());
            break;
        case json::kind::string:
            string(value.get_string());
            break;
        case json::kind::array:
            begin_array();
            for (const json::value& element : value.get_array()) {
                this->value(element);
            }
            end_array();
            break;
        case json::kind::object:
            begin_object();
            for (const json::key_value_pair& member : value.get_object()) {
                key(member.key());
                this->value(member.value());
            }
            end_object();
            break;
    }
}

// Escapes only what JSON requires: quote, backslash and control bytes. Every
// other byte, UTF-8 included, is written as it is.
void JsonTextWriter::_string(std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out_ += '"';
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        out_.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
                out_.append(escape, sizeof escape);
            }
        }
    }
    out_.append(text.data() + start, text.size() - start);
    out_ += '"';
}

namespace {

[[noreturn]] void throw_errno(int error, const std::string& what, const fs::path& path) {
    throw std::system_error(error, std::system_category(), what + " " + path.string());
}

// Creates one directory with mode 0700; an existing directory is left as it is.
void make_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        // The umask may have taken bits away; these directories are private.
        if (::chmod(dir.c_str(), 0700) != 0) {
            throw_errno(errno, "cannot set the mode of", dir);
        }
        return;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return;
    }
    throw_errno(error == EEXIST ? ENOTDIR : error, "cannot create directory", dir);
}

// Creates the temporary file afresh. Refusing to follow a link or to reuse an
// existing file keeps a planted "<name>.tmp" in a shared directory from
// redirecting the write into some other file.
int create_temp_file(const fs::path& tmp) {
    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(tmp.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlink(tmp.c_str()) == 0) {
        fd = ::open(tmp.c_str(), flags, 0600);
    }
    return fd;
}

// Builds values like Boost's own parser, except for numbers with a fraction or
// an exponent: Boost's conversion can be off by a few units in the last place,
// so such a number would drift a little each time a file is read and written.
// These are converted from their text with correct rounding instead.
struct ValueBuilder {
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack stack;
    std::string number_text;  // the parts of a number split across input chunks

    ValueBuilder(unsigned char* scratch, std::size_t size)
        : stack(json::storage_ptr(), scratch, size) {}

    bool on_document_begin(std::error_code&) { return true; }
    bool on_document_end(std::error_code&) { return true; }
    bool on_object_begin(std::error_code&) { return true; }
    bool on_object_end(std::size_t n, std::error_code&) {
        stack.push_object(n);
        return true;
    }
    bool on_array_begin(std::error_code&) { return true; }
    bool on_array_end(std::size_t n, std::error_code&) {
        stack.push_array(n);
        return true;
    }
    bool on_key_part(json::string_view s, std::size_t, std::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_key(json::string_view s, std::size_t, std::error_code&) {
        stack.push_key(s);
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, std::error_code&) {
        stack.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, std::error_code&) {
        stack.push_string(s);
        return true;
    }
    bool on_number_part(json::string_view s, std::error_code&) {
        number_text.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, std::error_code&) {
        number_text.clear();
        stack.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, json::string_view, std::error_code&) {
        number_text.clear();
        stack.push_uint64(u);
        return true;
    }
    bool on_double(double d, json::string_view s, std::error_code&) {
        push_double(d, s);
        return true;
    }
    void push_double(double d, json::string_view s) {
        number_text.append(s.data(), s.size());
        double exact = 0;
        const char* end = number_text.data() + number_text.size();
        auto [ptr, ec] = std::from_chars(number_text.data(), end, exact);
        // Out of range (beyond the largest double, or below the smallest) keeps
        // Boost's infinity or zero.
        stack.push_double(ec == std::errc() && ptr == end ? exact : d);
        number_text.clear();
    }
    bool on_bool(bool b, std::error_code&) {
        stack.push_bool(b);
        return true;
    }
    bool on_null(std::error_code&) {
        stack.push_null();
        return true;
    }
    bool on_comment_part(json::string_view, std::error_code&) { return true; }
    bool on_comment(json::string_view, std::error_code&) { return true; }
};

// Hand-edited files may nest deeper than Boost's default of 32.
json::parse_options parse_options(std::size_t extra_depth = 0) {
    json::parse_options options;
    options.max_depth = JSON_MAX_DEPTH + extra_depth;
    return options;
}
const json::parse_options PARSE_OPTIONS = parse_options();

// Builds the values of a top-level object's members one at a time, as
// ValueBuilder builds a whole document, and hands each on once it is whole.
// Its storage is released after each member, so the memory a read takes is
// that of the largest member, not of the document.
struct MemberBuilder : ValueBuilder {
    const MemberTaker& take;
    std::size_t depth = 0;  // 1 inside the top-level object, more inside a member's value
    std::string key;        // the current member's, which may come in parts
    unsigned char member_buffer[16384];
    // Made anew for each member: release() keeps the size of the next block,
    // which doubles with every block, so that reusing one resource over many
    // large members soon asks for more memory than there is.
    std::optional<json::monotonic_resource> member_storage;

    MemberBuilder(unsigned char* scratch, std::size_t size, const MemberTaker& take_member)
        : ValueBuilder(scratch, size), take(take_member) {
        _fresh_storage();
    }
    void _fresh_storage() {
        member_storage.reset();
        member_storage.emplace(member_buffer, sizeof member_buffer);
        stack.reset(json::storage_ptr(&*member_storage));
    }

    // A value at the top that is not an object ends the read.
    static bool not_an_object(json::error_code& ec) {
        ec = json::error::syntax;
        return false;
    }
    // After a value: a whole member once it is back at the top-level object.
    bool value_done() {
        if (depth == 1) {
            {
                json::value value = stack.release();
                take(key, value);
            }
            key.clear();
            _fresh_storage();
        }
        return true;
    }

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) {
        ++depth;
        return true;
    }
    bool on_object_end(std::size_t n, json::error_code&) {
        if (--depth == 0) {
            return true;  // the document's end
        }
        stack.push_object(n);
        return value_done();
    }
    bool on_array_begin(json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        ++depth;
        return true;
    }
    bool on_array_end(std::size_t n, json::error_code&) {
        --depth;
        stack.push_array(n);
        return value_done();
    }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) {
            key.append(s.data(), s.size());
        } else {
            stack.push_chars(s);
        }
        return true;
    }
    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (depth == 1) {
            key.append(s.data(), s.size());
        } else {
            stack.push_key(s);
        }
        return true;
    }
    bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        stack.push_chars(s);
        return true;
    }
    bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        stack.push_string(s);
        return value_done();
    }
    bool on_number_part(json::string_view s, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        number_text.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        number_text.clear();
        stack.push_int64(i);
        return value_done();
    }
    bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        number_text.clear();
        stack.push_uint64(u);
        return value_done();
    }
    bool on_double(double d, json::string_view s, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        push_double(d, s);
        return value_done();
    }
    bool on_bool(bool b, json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        stack.push_bool(b);
        return value_done();
    }
    bool on_null(json::error_code& ec) {
        if (depth == 0) {
            return not_an_object(ec);
        }
        stack.push_null();
        return value_done();
    }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

// One JSON document filling the whole text, or nothing.
std::optional<json::value> parse_document(std::string_view text, std::size_t extra_depth = 0) {
    // The parser checks UTF-8 inside strings itself and rejects any other
    // non-ASCII byte outside them, a byte-order mark included.
    unsigned char scratch[4096];
    json::basic_parser<ValueBuilder> parser(
        extra_depth == 0 ? PARSE_OPTIONS : parse_options(extra_depth), scratch, sizeof scratch);
    parser.handler().stack.reset(json::storage_ptr());
    std::error_code ec;
    const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec || used != text.size()) {
        return std::nullopt;  // invalid, cut short, or followed by more text
    }
    return parser.handler().stack.release();
}

// Room for the text of a value. Big files are one container of many similar
// entries, so the text of the first few, scaled up, predicts the whole well
// enough to spare the string most of its regrowth and copying.
std::size_t estimated_size(const json::value& value) {
    constexpr std::size_t SAMPLE = 16;
    std::string sample;
    std::size_t total = 0;
    if (const json::array* array = value.if_array(); array && array->size() > SAMPLE) {
        for (std::size_t i = 0; i < SAMPLE; ++i) {
            JsonTextWriter(sample, JsonTextWriter::Layout::indented, 1).value((*array)[i]);
        }
        total = array->size();
    } else if (const json::object* object = value.if_object(); object && object->size() > SAMPLE) {
        auto it = object->begin();
        for (std::size_t i = 0; i < SAMPLE; ++i, ++it) {
            sample.append(it->key().data(), it->key().size());
            JsonTextWriter(sample, JsonTextWriter::Layout::indented, 1).value(it->value());
        }
        total = object->size();
    } else {
        return 256;
    }
    // Per entry: the sampled text plus its line break, indent, quotes and separators.
    const std::size_t per_entry = sample.size() / SAMPLE + 8;
    return total * per_entry + total * per_entry / 8 + 256;
}

}  // namespace

DataPaths DataPaths::for_home(const fs::path& home) {
    DataPaths paths;
    paths.base_dir = home / ".local" / "share" / "ondrel";
    paths.data_dir = paths.base_dir / "data";
    paths.log_dir = paths.base_dir / "logs";
    paths.export_dir = paths.base_dir / "exports";
    paths.config_path = paths.base_dir / "config.json";
    paths.peers_path = paths.data_dir / "peers.json";
    paths.state_path = paths.data_dir / "runtime_state.json";
    paths.blocklist_path = paths.data_dir / "blocklist.json";
    paths.policies_path = paths.data_dir / "policies.json";
    paths.connection_history_path = paths.data_dir / "connection_history.json";
    paths.resolved_names_path = paths.data_dir / "resolved_names.json";
    paths.activity_path = paths.data_dir / "activity.json";
    paths.events_path = paths.log_dir / "events.json";
    return paths;
}

fs::path home_directory() {
    // An empty HOME names no directory; it is treated like an unset one.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return home;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    // No account record either: fall back to the root of the file system
    // rather than a path relative to wherever the program was started.
    return "/";
}

const DataPaths& default_paths() {
    static const DataPaths paths = DataPaths::for_home(home_directory());
    return paths;
}

void ensure_dirs(const DataPaths& paths) {
    const fs::path parent = paths.base_dir.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) {
            throw std::system_error(ec, "cannot create directory " + parent.string());
        }
    }
    for (const fs::path* dir :
         {&paths.base_dir, &paths.data_dir, &paths.log_dir, &paths.export_dir}) {
        make_private_dir(*dir);
    }
}

namespace {

// Opens a regular file for reading. Non-blocking, so that a FIFO left at the
// path cannot hang the reader; it makes no difference to a regular file.
// Gives the file's size, and a closed descriptor with the status otherwise.
LoadResult::Status open_regular_file(const fs::path& path, FileDescriptor& file,
                                     std::size_t& size) {
    file.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        return (errno == ENOENT || errno == ENOTDIR) ? LoadResult::Status::absent
                                                     : LoadResult::Status::unreadable;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return LoadResult::Status::unreadable;
    }
    size = static_cast<std::size_t>(info.st_size);
    return LoadResult::Status::ok;
}

// Reads up to `size` bytes; gives the count, 0 at the end, -1 on failure.
ssize_t read_some(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

bool only_white_space(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

LoadResult read_json_file(const fs::path& path) {
    LoadResult result;
    FileDescriptor file(-1);
    std::size_t size = 0;
    result.status = open_regular_file(path, file, size);
    if (result.status != LoadResult::Status::ok) {
        return result;
    }
    result.status = LoadResult::Status::unreadable;
    std::string text;
    text.reserve(size);
    char chunk[65536];
    for (;;) {
        const ssize_t got = read_some(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            return result;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }

    std::optional<json::value> parsed = parse_document(text);
    if (!parsed) {
        return result;
    }
    result.value = std::move(*parsed);
    result.status = LoadResult::Status::ok;
    return result;
}

StreamStatus read_json_object_members(const fs::path& path, const MemberTaker& take,
                                      const StreamControl& control) {
    FileDescriptor file(-1);
    std::size_t size = 0;
    switch (open_regular_file(path, file, size)) {
        case LoadResult::Status::absent:
            return StreamStatus::absent;
        case LoadResult::Status::unreadable:
            return StreamStatus::unreadable;
        case LoadResult::Status::ok:
            break;
    }
    unsigned char scratch[4096];
    json::basic_parser<MemberBuilder> parser(PARSE_OPTIONS, scratch, sizeof scratch, take);
    std::vector<char> chunk(std::max<std::size_t>(control.chunk_size, 1));
    json::error_code ec;
    for (;;) {
        if (control.stop.stop_requested()) {
            return StreamStatus::stopped;
        }
        const ssize_t got = read_some(file.get(), chunk.data(), chunk.size());
        if (got < 0) {
            return StreamStatus::unreadable;
        }
        if (got == 0) {
            break;
        }
        const auto n = static_cast<std::size_t>(got);
        if (control.on_read) {
            control.on_read(n);
        }
        // Once the document is whole the parser takes no more text, and
        // only white space may follow.
        if (parser.done()) {
            if (!only_white_space(std::string_view(chunk.data(), n))) {
                return StreamStatus::unreadable;
            }
            continue;
        }
        const std::size_t used = parser.write_some(true, chunk.data(), n, ec);
        if (ec || used != n) {
            return StreamStatus::unreadable;  // invalid, or followed by more text
        }
    }
    if (!parser.done()) {
        parser.write_some(false, chunk.data(), 0, ec);
        if (ec) {
            return StreamStatus::unreadable;  // cut short, or no document at all
        }
    }
    return StreamStatus::ok;
}

json::value load_json(const fs::path& path, json::value fallback) {
    LoadResult result = read_json_file(path);
    if (result.status != LoadResult::Status::ok) {
        return fallback;
    }
    return std::move(result.value);
}

std::string to_json_text(const json::value& value) {
    std::string out;
    out.reserve(estimated_size(value));
    JsonTextWriter(out).value(value);
    return out;
}

std::string to_json_line(const json::value& value) {
    std::string out;
    JsonTextWriter(out, JsonTextWriter::Layout::one_line).value(value);
    return out;
}

std::optional<json::value> parse_json_text(std::string_view text, std::size_t extra_depth) {
    return parse_document(text, extra_depth);
}

ObjectTextWriter::ObjectTextWriter(std::string& out) : writer_(out) {
    writer_.begin_object();
}

JsonTextWriter& ObjectTextWriter::member(std::string_view key) {
    writer_.key(key);
    return writer_;
}

void ObjectTextWriter::member(std::string_view key, const json::value& value) {
    member(key).value(value);
}

void ObjectTextWriter::close() {
    writer_.end_object();
}

ReplacingFile::ReplacingFile(fs::path path) : path_(std::move(path)), file_(-1) {
    const fs::path dir = path_.parent_path();
    if (!dir.empty()) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) {
            throw std::system_error(ec, "cannot create directory " + dir.string());
        }
    }
    tmp_ = path_;
    tmp_ += ".tmp";
    file_.reset(create_temp_file(tmp_));
    if (file_.get() < 0) {
        throw_errno(errno, "cannot create", tmp_);
    }
    // The same mode whatever the umask: these files list the user's peers.
    if (::fchmod(file_.get(), 0600) != 0) {
        _fail(errno, "cannot set the mode of");
    }
}

ReplacingFile::~ReplacingFile() {
    if (file_.get() >= 0) {
        file_.reset();
        ::unlink(tmp_.c_str());
    }
}

void ReplacingFile::_fail(int error, const char* what) {
    // Until the rename succeeds, any failure removes the half-done temporary.
    file_.reset();
    ::unlink(tmp_.c_str());
    throw_errno(error, what, tmp_);
}

void ReplacingFile::write(std::string_view text) {
    if (!write_all(file_.get(), text)) {
        _fail(errno, "cannot write");
    }
}

void ReplacingFile::commit() {
    if (::fsync(file_.get()) != 0) {
        _fail(errno, "cannot flush");
    }
    if (file_.close() != 0) {
        const int error = errno;
        ::unlink(tmp_.c_str());
        throw_errno(error, "cannot close", tmp_);
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        ::unlink(tmp_.c_str());
        throw_errno(error, "cannot replace", path_);
    }
    sync_directory(path_.parent_path());
}

void sync_directory(const fs::path& dir) {
    const FileDescriptor fd(
        ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        // The names have changed whatever this reports; it only makes them
        // durable, and some file systems cannot sync a directory at all.
        ::fsync(fd.get());
    }
}

void save_json(const fs::path& path, const json::value& value) {
    ReplacingFile file(path);
    file.write(to_json_text(value));
    file.commit();
}

}  // namespace ondrel
