// Reading a file's top-level object member by member: the same verdict and the
// same members as reading the whole document, however the reads split it.

#include <gtest/gtest.h>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/json_files.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::TempDir;
using testing::write_file;

using Members = std::vector<std::pair<std::string, json::value>>;

const std::size_t CHUNK_SIZES[] = {1, 2, 3, 4, 5, 6, 7, std::size_t{1} << 20};

struct Streamed {
    StreamStatus status;
    Members members;
};

Streamed stream(const fs::path& path, std::size_t chunk_size) {
    Streamed result;
    StreamControl control;
    control.chunk_size = chunk_size;
    result.status = read_json_object_members(
        path,
        [&](std::string_view key, json::value& value) {
            // Key and value are both copied, because the key is only a view and the value belongs
            // to the reader. The empty storage pointer makes the copy allocate from the default
            // memory resource, so it doesn't depend on the one behind `value`.
            result.members.emplace_back(std::string(key), json::value(value, {}));
        },
        control);
    return result;
}

// What the whole-document read makes of the file, in the streamed form: a
// valid document of another kind than an object is unreadable too.
StreamStatus whole_status(const LoadResult& whole) {
    switch (whole.status) {
        case LoadResult::Status::ok:
            return whole.value.is_object() ? StreamStatus::ok : StreamStatus::unreadable;
        case LoadResult::Status::absent:
            return StreamStatus::absent;
        case LoadResult::Status::unreadable:
            break;
    }
    return StreamStatus::unreadable;
}

// The members as the whole-document read keeps them: a key that comes again
// takes the first one's place with the last value.
std::string as_whole_object(const Members& members) {
    json::object object;
    for (const auto& [key, value] : members) {
        // The lookup is needed because `emplace` leaves an existing key's value alone: for `"k":
        // 1, "k": {...}` it would keep the 1.
        if (json::value* slot = object.if_contains(key)) {
            *slot = value;
        } else {
            object.emplace(key, value);
        }
    }
    return to_json_line(object);
}

// `nested(2)` is `[[]]`: `depth` arrays, one inside the other, with the innermost empty.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(ReadJsonObjectMembers, AgreesWithTheWholeDocumentReadForEveryChunkSize) {
    // Collects what a split read could get wrong: escapes and multi-byte characters in keys and
    // values, an empty key, keys repeated at the top and below it, and numbers at the edges.
    // 18446744073709551615 is the largest unsigned 64-bit integer, -9223372036854775808 the
    // smallest signed one, 5e-324 the smallest double above zero, and 1e999 lies beyond the range
    // of a double.
    const std::string valid =
        R"({"tcp|1.2.3.4:5|6.7.8.9:10|0|ESTAB": {"first_seen": "2024-05-01T12:00:00+00:00",)"
        R"( "seen_count": 18446744073709551615, "was_active": true, "x": [[], {}, null]},)"
        " \"h\\u00e9te \\\"q\\\" \xF0\x9F\x99\x82\": \"line\\nnext \\u0001 \xE2\x80\xA8\","
        R"( "numbers": [0.1, 1.3927926388013963e-143, 1e300, -0.0, 5e-324, 1e999, 0.30000000000000004, 1E5, -9223372036854775808],)"
        R"( "": 5, "deep": )" +
        nested(998) + R"(, "k": 1, "k": {"k": 2, "k": 3}, "last": "x"})";
    // The depth cases sit on either side of a limit of 1000 levels, with the enclosing object
    // counted: 999 arrays inside it are read, 1000 are refused. Texts holding a NUL are joined
    // from `std::string` parts, since a plain C string would end there.
    const struct {
        const char* name;
        std::string text;
        bool readable;
    } cases[] = {
        {"valid", valid, true},
        {"empty object", "{}", true},
        {"white space around", " \n\t{ \"a\" : 1 } \r\n ", true},
        {"trailing garbage", R"({"a": 1} x)", false},
        {"a second document", R"({"a": 1}{})", false},
        {"trailing NUL", std::string(R"({"a": 1})") + '\0', false},
        {"NUL in a key", std::string(R"({"a)") + '\0' + R"(": 1})", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"invalid UTF-8 in a key", "{\"\xC3\": 1}", false},
        {"invalid UTF-8 in a value", "{\"a\": \"\xFF\"}", false},
        {"deepest allowed", R"({"a": )" + nested(999) + "}", true},
        {"too deep", R"({"a": )" + nested(1000) + "}", false},
        {"top-level array", "[1]", false},
        {"top-level text", R"("x")", false},
        {"top-level number", "5", false},
        {"top-level null", "null", false},
        {"empty file", "", false},
        {"only white space", "  \n", false},
        {"comment", R"({"a": 1 /* no */})", false},
    };
    TempDir dir;
    const fs::path file = dir.path() / "members.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(file, c.text);
        const LoadResult whole = read_json_file(file);
        // The whole-document verdict is first held against the table, so the two readers can't
        // pass by agreeing on a wrong answer.
        ASSERT_EQ(whole_status(whole), c.readable ? StreamStatus::ok : StreamStatus::unreadable);
        for (const std::size_t chunk_size : CHUNK_SIZES) {
            SCOPED_TRACE(chunk_size);
            const Streamed streamed = stream(file, chunk_size);
            ASSERT_EQ(streamed.status, whole_status(whole));
            // Members are compared only for a readable file. With `{"a": 1} x` the fault comes
            // after a complete member, which may already have been handed on.
            if (streamed.status == StreamStatus::ok) {
                EXPECT_EQ(as_whole_object(streamed.members), to_json_line(whole.value));
            }
        }
    }
}

TEST(ReadJsonObjectMembers, EveryCutShortDocumentIsUnreadable) {
    const std::string text = R"({"k\u00e9": {"a": [1, 2.5, "x"]}, "b": true})";
    TempDir dir;
    const fs::path file = dir.path() / "members.json";
    for (std::size_t length = 0; length < text.size(); ++length) {
        SCOPED_TRACE(length);
        write_file(file, text.substr(0, length));
        for (const std::size_t chunk_size :
             {std::size_t{1}, std::size_t{3}, std::size_t{1} << 20}) {
            EXPECT_EQ(stream(file, chunk_size).status, StreamStatus::unreadable);
        }
    }
}

TEST(ReadJsonObjectMembers, HandsOnEveryMemberInFileOrder) {
    TempDir dir;
    const fs::path file = dir.path() / "members.json";
    write_file(file, R"({"a": 1, "b": {"c": [2]}, "a": "again"})");
    for (const std::size_t chunk_size : CHUNK_SIZES) {
        const Streamed streamed = stream(file, chunk_size);
        ASSERT_EQ(streamed.status, StreamStatus::ok);
        // Two distinct keys give three calls: a repeated key is not merged by the reader, so a
        // caller that wants one value per key must do that itself, as `as_whole_object` does. The
        // count is asserted because the lines below index into the vector.
        ASSERT_EQ(streamed.members.size(), 3u);
        EXPECT_EQ(streamed.members[0].first, "a");
        EXPECT_EQ(to_json_line(streamed.members[0].second), "1");
        EXPECT_EQ(streamed.members[1].first, "b");
        EXPECT_EQ(to_json_line(streamed.members[1].second), R"({"c":[2]})");
        EXPECT_EQ(streamed.members[2].first, "a");
        EXPECT_EQ(to_json_line(streamed.members[2].second), R"("again")");
    }
}

// A missing parent directory counts as absent, just like a missing file; something that exists but
// can't be read as a file is unreadable.
TEST(ReadJsonObjectMembers, PlacesThatAreNoReadableFile) {
    TempDir dir;
    EXPECT_EQ(stream(dir.path() / "missing.json", 7).status, StreamStatus::absent);
    EXPECT_EQ(stream(dir.path() / "missing" / "below.json", 7).status, StreamStatus::absent);
    EXPECT_EQ(stream(dir.path(), 7).status, StreamStatus::unreadable);  // a directory
}

TEST(ReadJsonObjectMembers, CountsTheBytesReadAndStopsWhenAsked) {
    TempDir dir;
    const fs::path file = dir.path() / "members.json";
    const std::string text = R"({"a": 1, "b": 2, "c": 3, "d": 4})";
    write_file(file, text);

    std::uint64_t done = 0;
    StreamControl control;
    // `on_read` is told the bytes of one read, not a running total. The text has 32 bytes, so full
    // reads of four add up to 32, where running totals would add up to 144.
    control.on_read = [&done](std::uint64_t bytes) { done += bytes; };
    control.chunk_size = 4;
    std::size_t taken = 0;
    auto count = [&](std::string_view, json::value&) { ++taken; };
    EXPECT_EQ(read_json_object_members(file, count, control), StreamStatus::ok);
    EXPECT_EQ(done, text.size());
    EXPECT_EQ(taken, 4u);

    // A stop asked for while the second member is taken ends the read at the
    // next chunk, before the document ends.
    std::stop_source source;
    // The chunk size of 4 still applies and matters here. Counting bytes from 0, the second
    // member's number ends at the comma in byte 15, the last of its chunk, and the third's only at
    // byte 23. With the whole text in one chunk, the later members would already be in memory when
    // the stop is asked for.
    control.stop = source.get_token();
    control.on_read = nullptr;
    taken = 0;
    auto stop_at_second = [&](std::string_view, json::value&) {
        if (++taken == 2) {
            source.request_stop();
        }
    };
    EXPECT_EQ(read_json_object_members(file, stop_at_second, control), StreamStatus::stopped);
    EXPECT_EQ(taken, 2u);

    // Asked for before the read, nothing is read at all.
    taken = 0;
    // A stop request can't be withdrawn, so the token still in `control` is already stopped when
    // this read begins.
    EXPECT_EQ(read_json_object_members(file, count, control), StreamStatus::stopped);
    EXPECT_EQ(taken, 0u);
}

// A peers file of busy peers: every member larger than the parser's own
// buffer. Each one is read as it stands, however many came before it.
TEST(JsonMembers, ManyMembersLargerThanTheBufferAreAllRead) {
    TempDir dir;
    const fs::path file = dir.path() / "peers.json";
    std::string text = "{";
    constexpr int MEMBERS = 200;
    for (int member = 0; member < MEMBERS; ++member) {
        text += (member == 0 ? "" : ",") + std::string("\"198.51.100.") + std::to_string(member) +
                "\": {\"local_ports\": [";
        // The 3000 ports have five digits each, which with 2999 commas makes 17,999 bytes per list
        // and over 3.5 MB for the 200 members.
        for (int port = 0; port < 3000; ++port) {
            text += (port == 0 ? "" : ",") + std::to_string(20000 + port);
        }
        text += "]}";
    }
    text += "}";
    write_file(file, text);

    std::size_t taken = 0;
    auto count = [&](std::string_view, json::value& value) {
        // Only a member with its full list is counted, so a shortened one leaves `taken` below
        // 200. A missing list, or a value that isn't an array, throws instead.
        taken += value.at("local_ports").as_array().size() == 3000 ? 1 : 0;
    };
    EXPECT_EQ(read_json_object_members(file, count), StreamStatus::ok);
    EXPECT_EQ(taken, static_cast<std::size_t>(MEMBERS));
}

}  // namespace
}  // namespace ondrel
