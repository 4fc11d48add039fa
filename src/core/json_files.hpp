#pragma once
// The data directory, its paths, and the file operations every stored file
// goes through: ensure_dirs, load_json, save_json.

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_descriptor.hpp"

namespace ondrel {

// Every path of the data directory, derived from one home directory.
struct DataPaths {
    std::filesystem::path base_dir;    // ~/.local/share/ondrel
    std::filesystem::path data_dir;    // data
    std::filesystem::path log_dir;     // logs
    std::filesystem::path export_dir;  // exports
    std::filesystem::path config_path;
    std::filesystem::path peers_path;
    std::filesystem::path state_path;
    std::filesystem::path blocklist_path;
    std::filesystem::path policies_path;
    std::filesystem::path connection_history_path;
    std::filesystem::path resolved_names_path;
    std::filesystem::path activity_path;
    std::filesystem::path events_path;

    static DataPaths for_home(const std::filesystem::path& home);
};

// The home directory from HOME, else from the account record.
std::filesystem::path home_directory();
// The paths under the home directory, taken once at first use.
const DataPaths& default_paths();

inline constexpr std::size_t EVENTS_MAX_ITEMS = 20000;

// Creates the base, data, logs and exports directories (mode 0700 for those it
// creates; parents above the base are created with the usual mode). Existing
// directories are left as they are. Throws std::system_error on failure.
void ensure_dirs(const DataPaths& paths = default_paths());

// What a read found: the value, or why there is none.
struct LoadResult {
    enum class Status { ok, absent, unreadable };
    Status status = Status::absent;
    boost::json::value value;
};
// Reads and parses a whole file. Never throws.
LoadResult read_json_file(const std::filesystem::path& path);

// How a streamed read goes: when to stop early, how far it has come, and how
// much it reads at a time.
struct StreamControl {
    std::stop_token stop;  // looked at before each read
    // Told the bytes of each read before they are parsed; may be empty.
    std::function<void(std::uint64_t bytes)> on_read;
    std::size_t chunk_size = std::size_t{1} << 20;
};
enum class StreamStatus { ok, absent, unreadable, stopped };
using MemberTaker = std::function<void(std::string_view key, boost::json::value& value)>;

// Reads a file whose document is one object, member by member: each member's
// value is built as read_json_file builds values and handed to `take` with its
// key, in file order, so that the whole document never exists at once. A key
// that comes twice is handed on twice. The value lives until `take` returns;
// a caller keeps it by copying it into storage of its own
// (boost::json::value(value, {})).
//
// The status is what read_json_file would give, except that a valid document
// of another kind is unreadable too. On any status but ok, the members handed
// on so far are to be dropped. Throws nothing but what `take` and
// `on_read` throw.
StreamStatus read_json_object_members(const std::filesystem::path& path, const MemberTaker& take,
                                      const StreamControl& control = {});

// The parsed content of the file, or `fallback` when the file is absent,
// unreadable, not UTF-8 or not one valid JSON document.
boost::json::value load_json(const std::filesystem::path& path, boost::json::value fallback);

// The text layout of every file this program writes: two-space indent, "{}"
// and "[]" for empty containers, minimal escapes, no final line break.
std::string to_json_text(const boost::json::value& value);

// One value on one line: the rules of to_json_text without line breaks or
// indent. The journal holds one such line per change.
std::string to_json_line(const boost::json::value& value);

// How deep arrays and objects may nest in a file this program reads.
inline constexpr std::size_t JSON_MAX_DEPTH = 1000;

// One JSON document filling the whole text, read as read_json_file reads a
// file, nesting up to `extra_depth` levels deeper; nothing when the text is
// not one valid document.
std::optional<boost::json::value> parse_json_text(std::string_view text,
                                                  std::size_t extra_depth = 0);

// Writes JSON text piece by piece, in the layout of to_json_text or of
// to_json_line, so that a value held in memory as something other than a JSON
// value is laid out exactly as that value would be. to_json_text,
// to_json_line and ObjectTextWriter write through it.
//
// The calls must form one value: a key before each member of an object, and
// each container closed. The writer only appends to `out`; `depth` is the
// indent of the value written, for a value placed inside a document laid out
// around it.
class JsonTextWriter {
  public:
    enum class Layout { indented, one_line };
    explicit JsonTextWriter(std::string& out, Layout layout = Layout::indented, int depth = 0);

    void begin_object();
    // The key of the next member of the innermost open object.
    void key(std::string_view key);
    void end_object();
    void begin_array();
    void end_array();

    void string(std::string_view text);
    void integer(std::int64_t number);
    void unsigned_integer(std::uint64_t number);
    void real(double number);
    void boolean(bool value);
    void null();
    // Any value, with everything it holds.
    void value(const boost::json::value& value);

  private:
    std::string& out_;
    // The items written so far in each open container, innermost last.
    std::vector<std::size_t> open_;
    std::size_t depth_;
    bool one_line_;
    bool after_key_ = false;

    void _before_value();
    void _line_break(std::size_t depth);
    void _end(char bracket);
    void _string(std::string_view text);
};

// Lays a top-level object out member by member, exactly as to_json_text lays
// out the whole object, so that a large document can be written in parts.
class ObjectTextWriter {
  public:
    // Appends the opening brace.
    explicit ObjectTextWriter(std::string& out);
    // Begins a member: the writer that writes its value next, one value.
    JsonTextWriter& member(std::string_view key);
    void member(std::string_view key, const boost::json::value& value);
    // Appends the closing brace.
    void close();

  private:
    JsonTextWriter writer_;
};

// A file replaced whole, written in parts: "<name>.tmp" is created afresh
// (mode 0600, its directory first), and commit() flushes it and renames it over
// the file. Until then the old file stays as it was; a file never committed
// leaves no temporary behind. Throws std::system_error on failure.
class ReplacingFile {
  public:
    explicit ReplacingFile(std::filesystem::path path);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void write(std::string_view text);
    void commit();

  private:
    std::filesystem::path path_;
    std::filesystem::path tmp_;
    FileDescriptor file_;

    [[noreturn]] void _fail(int error, const char* what);
};

// Makes the names in a directory durable (a file created, renamed or
// removed), so that a power cut cannot take them back. Failures are ignored.
void sync_directory(const std::filesystem::path& dir);

// Replaces the file through "<name>.tmp", fsync and rename; creates the
// directory first. The file gets mode 0600. Throws std::system_error on
// failure, leaving the old file in place.
void save_json(const std::filesystem::path& path, const boost::json::value& value);

}  // namespace ondrel
