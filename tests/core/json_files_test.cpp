/*
 * Pins down how JSON is turned into text and back and how it reaches the disk. The text tests take
 * to_json_text as the reference layout and hold the member-by-member, call-by-call and one-line
 * writers to it. The loading tests give load_json damaged or odd files and expect its fallback,
 * with read_json_file telling an absent file from an unreadable one. The saving tests look at the
 * temporary beside the target, the file modes and what is left after a failure. Tests that touch
 * files work in temporary directories of their own, so none depends on another's order.
 */
#include "core/json_files.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "support/test_support.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::append_json_array;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Follows links and keeps the set-id and sticky bits with the permissions. If stat fails, the test
// is marked failed and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(JsonText, LayoutOfThePoliciesAndBlocklistFiles) {
    // Boost.JSON reads a braced list as an object when every element is a pair starting with a
    // string, hence the doubled braces around a single member.
    json::value policies = {{"peer_actions", json::object()},
                            {"defaults", {{"unknown", "observe"}}}};
    EXPECT_EQ(to_json_text(policies),
              "{\n"
              "  \"peer_actions\": {},\n"
              "  \"defaults\": {\n"
              "    \"unknown\": \"observe\"\n"
              "  }\n"
              "}");

    // The inner list holds two plain strings, not pairs, so it becomes an array; the outer one
    // holds a single pair and becomes an object.
    json::value blocklist = {{"ips", {"198.51.100.7", "203.0.113.9"}}};
    EXPECT_EQ(to_json_text(blocklist),
              "{\n"
              "  \"ips\": [\n"
              "    \"198.51.100.7\",\n"
              "    \"203.0.113.9\"\n"
              "  ]\n"
              "}");
}

TEST(JsonText, ScalarsNestingAndEmptyContainers) {
    json::object o;
    o["list"] = json::array{1, -2, json::array(), json::object(), nullptr, true, false};
    // The two ends of the 64-bit range: big fits only an unsigned integer and min only a signed
    // one. Passing big through a double would round it to 18446744073709551616.
    o["big"] = std::numeric_limits<std::uint64_t>::max();
    o["min"] = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(to_json_text(o),
              "{\n"
              "  \"list\": [\n"
              "    1,\n"
              "    -2,\n"
              "    [],\n"
              "    {},\n"
              "    null,\n"
              "    true,\n"
              "    false\n"
              "  ],\n"
              "  \"big\": 18446744073709551615,\n"
              "  \"min\": -9223372036854775808\n"
              "}");
    EXPECT_EQ(to_json_text(json::array()), "[]");
    EXPECT_EQ(to_json_text(json::object()), "{}");
    EXPECT_EQ(to_json_text(5), "5");
}

TEST(JsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
    struct Case {
        std::string input;
        std::string written;
    };
    // In the raw literals a backslash is itself, so \n there is the two characters expected in the
    // file, while the ordinary literals beside them supply real bytes. The string starting with a
    // zero byte needs its length given, or it would end at once.
    const Case cases[] = {
        {"line\nbreak\ttab \xC3\xA9", R"("line\nbreak\ttab )"
                                      "\xC3\xA9\""},
        {"\"q\" \\ \r \b \f", R"("\"q\" \\ \r \b \f")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        // Left as they are: slash, DEL, U+2028 and U+2029.
        {"a/b \x7f \xE2\x80\xA8 \xE2\x80\xA9", "\"a/b \x7f \xE2\x80\xA8 \xE2\x80\xA9\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json_text(json::value(c.input)), c.written);
        // Keys go through the same rules.
        json::object o;
        o[c.input] = 1;
        EXPECT_EQ(to_json_text(o), "{\n  " + c.written + ": 1\n}");
        EXPECT_EQ(json::parse(to_json_text(o)), json::value(o));
    }
}

TEST(JsonText, NumbersWithFractionsSurviveReadingAndWriting) {
    TempDir dir;
    const fs::path file = dir.path() / "numbers.json";
    const double inf = std::numeric_limits<double>::infinity();
    // Values at the edges of a double: the smallest one above zero, negative zero, large exponents
    // and both infinities, for which JSON has no literal. The text must still parse, and to an
    // equal number.
    const json::array values = {0.1,  -2.5, 1e300, 5e-324, 1.0, -0.0, 123456789.12345679,
                                1e21, inf,  -inf};
    save_json(file, values);
    const json::value back = load_json(file, nullptr);
    ASSERT_TRUE(back.is_array());
    ASSERT_EQ(back.get_array().size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The type counts as well as the value: if 1.0 were written as 1, it would come back as an
        // integer.
        ASSERT_TRUE(back.get_array()[i].is_double()) << i;
        EXPECT_EQ(back.get_array()[i].get_double(), values[i].get_double()) << i;
    }

    // A hand-edited file keeps its numbers' values across a read and a write.
    write_file(file, R"({"interval": 2.5, "big": 1E+3, "precise": 0.30000000000000004})");
    // 1E+3 is kept as a value, not as a spelling: it is read as the double 1000 and written as
    // 1000.0, which still reads as a double next time.
    save_json(file, load_json(file, nullptr));
    EXPECT_EQ(read_file(file),
              "{\n  \"interval\": 2.5,\n  \"big\": 1000.0,\n"
              "  \"precise\": 0.30000000000000004\n}");

    // NaN cannot come from a file; should one be written, the text stays valid.
    save_json(file, json::array{std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{nullptr}));
}

// A document written member by member, as a compaction writes the large ones,
// and the journal's one-line form: the same values as the whole-file writer.
TEST(JsonText, PiecewiseAndOneLineFormsMatchTheWholeFile) {
    const char* documents[] = {
        "{}",
        R"({"a": 1})",
        R"({"k|1": {"first_seen": "2024-05-01T12:00:00+00:00", "list": [1, 2.5, "x\n"],
            "empty": {}, "none": []}, "é": null, "fraction": 0.1})",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        const json::value document = json::parse(text);
        std::string pieces;
        ObjectTextWriter writer(pieces);
        for (const auto& member : document.as_object()) {
            writer.member(member.key(), member.value());
        }
        // For the empty document no member is written, so close() alone has to produce {}.
        writer.close();
        EXPECT_EQ(pieces, to_json_text(document));

        const std::string line = to_json_line(document);
        // The line break inside "x\n" must stay escaped, or one value would spread over two lines.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto read_back = parse_json_text(line);
        ASSERT_TRUE(read_back.has_value());
        // Texts are compared because Boost.JSON calls two objects equal whatever the order of
        // their members, while the text also shows the order.
        EXPECT_EQ(to_json_text(*read_back), to_json_text(document));
    }
}

// A value written call by call, as a value held in memory in another form
// writes itself, has the layout of the same JSON value written whole: on its
// own, on one line, and as a member of a document written in parts.
TEST(JsonText, CallByCallGivesTheLayoutOfTheWholeValue) {
    using Layout = JsonTextWriter::Layout;
    const struct {
        const char* json;
        std::function<void(JsonTextWriter&)> write;
    } cases[] = {
        {R"({"first_seen": "t", "seen_count": 3, "was_active": false})",
         [](JsonTextWriter& out) {
             out.begin_object();
             out.key("first_seen");
             out.string("t");
             out.key("seen_count");
             out.integer(3);
             out.key("was_active");
             out.boolean(false);
             out.end_object();
         }},
        {R"({"states": [], "ports": [1, 65535], "notes": "q\"\\\n\u0001é", "none": null,
             "kept": {"x": [{}, [2.5]]}, "after": {}})",
         [](JsonTextWriter& out) {
             out.begin_object();
             out.key("states");
             out.begin_array();
             out.end_array();
             out.key("ports");
             out.begin_array();
             out.integer(1);
             out.integer(65535);
             out.end_array();
             out.key("notes");
             out.string("q\"\\\n\x01é");
             out.key("none");
             out.null();
             out.key("kept");
             // A ready-made value dropped in among the calls must take its indentation from the
             // depth already open.
             out.value(json::parse(R"({"x": [{}, [2.5]]})"));
             out.key("after");
             out.begin_object();
             out.end_object();
             out.end_object();
         }},
        {R"([[], [18446744073709551615, -9223372036854775808], 0.5, "s"])",
         [](JsonTextWriter& out) {
             out.begin_array();
             out.begin_array();
             out.end_array();
             out.begin_array();
             out.unsigned_integer(18446744073709551615u);
             out.integer(std::numeric_limits<std::int64_t>::min());
             out.end_array();
             out.real(0.5);
             out.string("s");
             out.end_array();
         }},
        {R"("just a text")", [](JsonTextWriter& out) { out.string("just a text"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const json::value value = json::parse(c.json);
        for (const Layout layout : {Layout::indented, Layout::one_line}) {
            // Text already in the string must stay, and must not shift the layout: the writer only
            // appends.
            std::string text = "before ";
            JsonTextWriter out(text, layout);
            c.write(out);
            EXPECT_EQ(text, "before " + (layout == Layout::indented ? to_json_text(value)
                                                                    : to_json_line(value)));
        }
        std::string pieces;
        ObjectTextWriter document(pieces);
        document.member("first", json::value(1));
        // member(key) without a value hands back a writer for that member's value. The members on
        // either side show that the commas still fall in the right places once the value is
        // finished.
        c.write(document.member("k"));
        document.member("last", json::array{json::object{}});
        document.close();
        EXPECT_EQ(pieces, to_json_text(json::object{
                              {"first", 1}, {"k", value}, {"last", json::array{json::object{}}}}));
    }
}

TEST(LoadJson, UnreadableFilesGiveTheDefault) {
    TempDir dir;
    const json::value fallback = {{"default", true}};
    struct Case {
        const char* name;
        std::string content;
    };
    // The invalid bytes are spelled out: E9 opens a three-byte sequence that the closing quote
    // cuts off, and C0 AF is a slash stretched over two bytes, which UTF-8 forbids.
    const Case cases[] = {
        {"cut short", "[1, 2"},
        {"empty", ""},
        {"only blanks", "  \n"},
        {"byte-order mark", "\xEF\xBB\xBF{}"},
        {"not UTF-8 in a string", "[\"caf\xE9\"]"},
        {"overlong UTF-8", "[\"\xC0\xAF\"]"},
        {"trailing text", "{} {}"},
        {"trailing comma", "[1,]"},
        {"NaN literal", "[NaN]"},
    };
    for (const Case& c : cases) {
        const fs::path file = dir.path() / "bad.json";
        write_file(file, c.content);
        EXPECT_EQ(load_json(file, fallback), fallback) << c.name;
        EXPECT_EQ(read_json_file(file).status, LoadResult::Status::unreadable) << c.name;
        // Reading leaves the file alone.
        EXPECT_EQ(read_file(file), c.content) << c.name;
    }

    EXPECT_EQ(load_json(dir.path() / "missing.json", fallback), fallback);
    // The fallback alone does not tell a missing file from a damaged one; the status does.
    EXPECT_EQ(read_json_file(dir.path() / "missing.json").status, LoadResult::Status::absent);

    fs::create_directory(dir.path() / "dir.json");
    // Opening a FIFO for reading blocks until someone opens it for writing, so a loader that
    // opened it plainly would hang here rather than fail.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
    for (const char* name : {"dir.json", "fifo.json"}) {
        EXPECT_EQ(load_json(dir.path() / name, fallback), fallback) << name;
        EXPECT_EQ(read_json_file(dir.path() / name).status, LoadResult::Status::unreadable) << name;
    }
}

TEST(LoadJson, UnreadableWithoutPermissionGivesTheDefault) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop root";
    }
    TempDir dir;
    const fs::path file = dir.path() / "secret.json";
    write_file(file, "[1]");
    ::chmod(file.c_str(), 0);
    EXPECT_EQ(load_json(file, "fallback"), json::value("fallback"));
    EXPECT_EQ(read_json_file(file).status, LoadResult::Status::unreadable);
}

TEST(LoadJson, AnyTopLevelValueKeepsItsOrder) {
    TempDir dir;
    const fs::path file = dir.path() / "x.json";
    write_file(file, "5");
    EXPECT_EQ(load_json(file, nullptr), json::value(5));

    // The same letter is given once as raw bytes and once as an escape; both come out as raw
    // bytes. The keys are out of alphabetical order, so any sorting would show.
    write_file(file, "{\"z\": 1, \"a\": [true, null], \"m\": \"\xC3\xA9\\u00e9\"}");
    const json::value loaded = load_json(file, nullptr);
    EXPECT_EQ(to_json_text(loaded),
              "{\n  \"z\": 1,\n  \"a\": [\n    true,\n    null\n  ],\n"
              "  \"m\": \"\xC3\xA9\xC3\xA9\"\n}");

    // Hand-edited files may nest deeper than a parser's usual default.
    write_file(file, std::string(100, '[') + std::string(100, ']'));
    // A hundred levels is past Boost.JSON's default limit of 32, so this fails unless the loader
    // raises it.
    EXPECT_TRUE(load_json(file, nullptr).is_array());
}

TEST(SaveJson, WritesThroughATemporaryIntoPrivateFiles) {
    TempDir dir;
    const fs::path file = dir.path() / "new" / "deeper" / "peers.json";
    const json::value value = {{"ips", json::array()}};
    save_json(file, value);
    EXPECT_EQ(read_file(file), "{\n  \"ips\": []\n}");
    EXPECT_EQ(mode_of(file), 0600);
    EXPECT_FALSE(fs::exists(dir.path() / "new" / "deeper" / "peers.json.tmp"));

    // A stale temporary from an interrupted write is replaced.
    write_file(file.string() + ".tmp", "stale garbage that is longer than the new content");
    // The new text is shorter than the stale one, so writing over it without emptying the file
    // would leave a tail behind.
    save_json(file, json::array{1});
    EXPECT_EQ(read_file(file), "[\n  1\n]");
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{1}));
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST(SaveJson, ALinkAtTheTemporaryPathIsNotWrittenThrough) {
    TempDir dir;
    const fs::path victim = dir.path() / "victim.txt";
    write_file(victim, "keep me");
    const fs::path file = dir.path() / "snapshot.json";
    fs::create_symlink(victim, file.string() + ".tmp");

    // Opening the temporary through the link would empty the victim, and renaming the link into
    // place would leave the target a link. The checks below rule out both.
    save_json(file, json::array{1});
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(read_file(file), "[\n  1\n]");
    EXPECT_FALSE(fs::is_symlink(file));
}

TEST(SaveJson, FailureKeepsTheOldFileAndReachesTheCaller) {
    TempDir dir;
    const fs::path file = dir.path() / "blocklist.json";
    save_json(file, json::array{"old"});
    const std::string old_text = read_file(file);

    // A directory at the temporary path stops the write even for root.
    fs::create_directories(file.string() + ".tmp/inside");
    // The directory is not empty, so neither unlinking nor a plain rmdir can clear the path, and
    // the save must give up before it reaches the old file.
    EXPECT_THROW(save_json(file, json::array{"new"}), std::system_error);
    EXPECT_EQ(read_file(file), old_text);
    EXPECT_TRUE(fs::is_directory(file.string() + ".tmp/inside"));

    // A regular file where the directory should be.
    write_file(dir.path() / "plain", "x");
    // Caught by hand instead of with EXPECT_THROW so that the message can be read: it has to name
    // the path that failed.
    try {
        save_json(dir.path() / "plain" / "a.json", json::array());
        ADD_FAILURE() << "no exception";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("plain"), std::string::npos) << error.what();
    }

    // A directory standing at the target itself.
    fs::create_directory(dir.path() / "target.json");
    // Here the temporary can be written and only the rename onto the directory fails, so the save
    // must also clear up after itself.
    EXPECT_THROW(save_json(dir.path() / "target.json", json::array()), std::system_error);
    EXPECT_FALSE(fs::exists(dir.path() / "target.json.tmp"));
}

TEST(SaveJson, ReadOnlyDirectoryKeepsTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permission bits do not stop root";
    }
    TempDir dir;
    const fs::path file = dir.path() / "config.json";
    save_json(file, json::array{"old"});
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_THROW(save_json(file, json::array{"new"}), std::system_error);
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{"old"}));
}

TEST(EnsureDirs, CreatesPrivateDirectoriesAndLeavesExistingOnes) {
    TempDir home;
    const DataPaths paths = DataPaths::for_home(home.path());
    EXPECT_EQ(paths.base_dir, home.path() / ".local/share/ondrel");
    EXPECT_EQ(paths.config_path, paths.base_dir / "config.json");
    EXPECT_EQ(paths.peers_path, paths.base_dir / "data/peers.json");
    EXPECT_EQ(paths.connection_history_path, paths.base_dir / "data/connection_history.json");
    EXPECT_EQ(paths.events_path, paths.base_dir / "logs/events.json");
    EXPECT_EQ(paths.export_dir, paths.base_dir / "exports");

    fs::create_directories(paths.base_dir);
    ::chmod(paths.base_dir.c_str(), 0755);
    // With the umask cleared, the directories get exactly the mode ensure_dirs asks for, so 0700
    // must come from the code and not from the user's settings. The umask belongs to the whole
    // process and is put back at once.
    const mode_t old_umask = ::umask(0);
    ensure_dirs(paths);
    ::umask(old_umask);

    EXPECT_EQ(mode_of(paths.base_dir), 0755);  // existed before: untouched
    for (const fs::path& dir : {paths.data_dir, paths.log_dir, paths.export_dir}) {
        EXPECT_EQ(mode_of(dir), 0700) << dir;
    }
    ensure_dirs(paths);  // a second run changes nothing and does not fail

    TempDir other;
    write_file(other.path() / ".local", "a file where a directory belongs");
    EXPECT_THROW(ensure_dirs(DataPaths::for_home(other.path())), std::system_error);
}

TEST(HomeDirectory, ComesFromHomeElseTheAccountRecord) {
    {
        testing::ScopedEnv home("HOME", "/some/where");
        EXPECT_EQ(home_directory(), fs::path("/some/where"));
    }
    // An empty HOME counts as none. What the account record holds depends on the machine, so only
    // an absolute path is asked for.
    testing::ScopedEnv home("HOME", "");
    EXPECT_FALSE(home_directory().empty());
    EXPECT_TRUE(home_directory().is_absolute());
}

TEST(AppendJsonArray, KeepsTheNewestItemsUpToTheCap) {
    TempDir dir;
    const fs::path file = dir.path() / "logs" / "events.json";
    append_json_array(file, 1);
    append_json_array(file, 2);
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{1, 2}));

    for (int i = 3; i <= 5; ++i) {
        // Each append drops from the front once the cap is passed: 1 2 3, then 2 3 4, then 3 4 5.
        append_json_array(file, i, 3);
    }
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{3, 4, 5}));

    append_json_array(file, 6, std::nullopt);
    EXPECT_EQ(load_json(file, nullptr).get_array().size(), 4u);

    // Content that is not an array is replaced by a fresh one.
    save_json(file, json::object{{"not", "an array"}});
    append_json_array(file, "item");
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{"item"}));
    write_file(file, "[1, 2");
    append_json_array(file, "again");
    EXPECT_EQ(load_json(file, nullptr), json::value(json::array{"again"}));
}

TEST(AppendJsonArray, DefaultCapIsTwentyThousand) {
    TempDir dir;
    const fs::path file = dir.path() / "events.json";
    json::array full;
    // Fills the file exactly to the cap with 0, 1, 2 and so on, so a single append must push out 0
    // and leave 1 in front.
    for (std::size_t i = 0; i < EVENTS_MAX_ITEMS; ++i) {
        full.emplace_back(i);
    }
    save_json(file, full);
    append_json_array(file, "newest");
    const json::array after = load_json(file, nullptr).get_array();
    ASSERT_EQ(after.size(), EVENTS_MAX_ITEMS);
    EXPECT_EQ(after.front(), json::value(1));
    EXPECT_EQ(after.back(), json::value("newest"));
}

}  // namespace
}  // namespace ondrel
