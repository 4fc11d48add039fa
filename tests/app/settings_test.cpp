// Reading the window's settings and the configuration, and writing them back.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "app/application.hpp"
#include "app_test_support.hpp"
#include "core/lenient_json.hpp"
#include "support/app_access.hpp"
#include "support/stored_files.hpp"
#include "support/test_support.hpp"

namespace ondrel::testing {
namespace {

namespace json = boost::json;

// Feeds interval texts, JSON values and whole configurations to the functions that read them, and
// checks both what is accepted and which fallback replaces the rest. The table-driven tests call
// those functions directly, and the layout cases also go back out through store_layout_in_config.
// The tests that need an application write the configuration file into a temporary home first,
// because an OndrelApp takes its settings from that file when it is constructed. They then change
// it through apply_settings or store_layout and read the stored document back.
TEST(IntervalText, IsReadAsApplyingTheSettingsReadsIt) {
    struct Case {
        const char* text;
        std::int64_t interval;
        bool reset_display;
    };
    // Two outcomes must stay apart. A text that is a number but too small is raised to 1 and the
    // display is left alone, while a text that is no number gives 5 and asks for the display to be
    // reset. Fractions are cut off before the lower limit applies: "2.7" gives 2, and "-0.5"
    // becomes 0 and then 1. Spaces around the number are accepted, but trailing text as in "7 s"
    // is not.
    const Case cases[] = {
        {"0", 1, false},
        {"-3", 1, false},
        {"2.7", 2, false},
        {"5000", 5000, false},
        {"abc", 5, true},
        {"", 5, true},
        {" 7 ", 7, false},
        {"+4", 4, false},
        {"-0.5", 1, false},
        {".5", 1, false},
        {"3.", 3, false},
        {"1e3", 1000, false},
        {"2.5e1", 25, false},
        {"1e-400", 1, false},
        {"7 s", 5, true},
        {"nan", 5, true},
        {"inf", 5, true},
        {"1e", 5, true},
        {"+", 5, true},
        {"4.2.1", 5, true},
        // Past the range of a whole number the interval stays at the largest one.
        {"99999999999999999999", 9223372036854775807, false},
        {"1e999999999999", 9223372036854775807, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        IntervalReading reading = read_interval_text(c.text);
        EXPECT_EQ(reading.interval, c.interval);
        EXPECT_EQ(reading.reset_display, c.reset_display);
    }
}

// One JSON value goes through four readers that disagree on purpose. Truth follows emptiness and
// zero, so the text "no" is on and [] is off. Whole numbers are cut towards zero, -7.9 to -7, and
// a text counts only if it holds a whole number: " 12 " gives 12, but "2.5" gives the fallback 5.
// Days of history must lie between 1 and 100000. Anything else becomes 0, so 100001 keeps the
// history forever rather than being cut to the limit.
TEST(ConfigValues, AreConvertedAsAtStartUp) {
    struct Case {
        const char* json_text;
        bool on_off;
        std::int64_t whole;
        // Null where the theme text is not compared for this case.
        const char* theme;
        std::int64_t history_days;
    };
    // Fallbacks used: on/off true, whole number 5, theme "dark". The text
    // form of a fraction is the JSON writer's and is not checked. Days of
    // history: 0 keeps it forever.
    const Case cases[] = {
        {"false", false, 0, "false", 0},
        {"true", true, 1, "true", 0},
        {"null", false, 5, "null", 0},
        {"0", false, 0, "0", 0},
        {"7.9", true, 7, nullptr, 7},
        {"-7.9", true, -7, nullptr, 0},
        {"\"\"", false, 5, "", 0},
        {"\"no\"", true, 5, "no", 0},
        {"\" 12 \"", true, 12, " 12 ", 12},
        {"\"-3\"", true, -3, "-3", 0},
        {"\"2.5\"", true, 5, "2.5", 0},
        {"\"LIGHT\"", true, 5, "light", 0},
        {"[]", false, 5, "[]", 0},
        {"[0]", true, 5, "[0]", 0},
        {"{}", false, 5, "{}", 0},
        {"1e300", true, 9223372036854775807, nullptr, 0},
        {"100000", true, 100000, "100000", 100000},
        {"100001", true, 100001, "100001", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json_text);
        json::value value = json::parse(c.json_text);
        EXPECT_EQ(read_truth(&value, true), c.on_off);
        EXPECT_EQ(config_whole_number(&value, 5), c.whole);
        if (c.theme != nullptr) {
            EXPECT_EQ(config_theme_text(&value, "dark"), c.theme);
        }
        EXPECT_EQ(config_history_days(&value), c.history_days);
    }
    // A null pointer stands for a member that is absent, which differs from a JSON null. The
    // absent member gives the caller's fallback, true here, while the null in the table above
    // reads as false, and as the theme text "null".
    EXPECT_TRUE(read_truth(nullptr, true));
    EXPECT_FALSE(read_truth(nullptr, false));
    EXPECT_EQ(config_whole_number(nullptr, 5), 5);
    EXPECT_EQ(config_theme_text(nullptr, "dark"), "dark");
    EXPECT_EQ(config_history_days(nullptr), 0);
}

TEST(ConfigValues, GiveTheWindowItsStartingSettings) {
    // With no members at all, each setting shows its own fallback. Ending blocked connections is
    // the one switch here that starts off, so a missing member never turns it on.
    WindowSettings empty = settings_from_config(json::object{});
    EXPECT_EQ(empty.interval_text, "5");
    EXPECT_TRUE(empty.only_i2p);
    EXPECT_TRUE(empty.auto_save);
    EXPECT_FALSE(empty.kill_blocked);
    EXPECT_EQ(empty.theme, "dark");
    EXPECT_TRUE(empty.router_aware);

    WindowSettings odd = settings_from_config(json::parse(
        R"({"scan_interval_sec": 7.9, "only_i2p": "no", "auto_save_events": 0,
            "kill_blocked_connections": [1], "theme": "LIGHT", "router_aware": 0})"));
    EXPECT_EQ(odd.interval_text, "7");
    // The text "no" is not empty and therefore counts as on; only_i2p is not parsed as a yes or no
    // word.
    EXPECT_TRUE(odd.only_i2p);
    EXPECT_FALSE(odd.auto_save);
    EXPECT_TRUE(odd.kill_blocked);
    EXPECT_EQ(odd.theme, "light");
    EXPECT_FALSE(odd.router_aware);

    // A configuration of another kind gives every fallback.
    EXPECT_EQ(settings_from_config(json::array{1, 2}).interval_text, "5");
}

// Hand-edited members of the wrong kind, and widths no window gives, are left
// out; whatever else the members hold is kept. Each case gives the members as
// the layout read from it is written back.
TEST(ConfigValues, GiveTheWindowTheUsersLayout) {
    struct Case {
        const char* json_text;
        const char* written;
    };
    // Widths survive only as whole numbers from 1 to 100000: "DURATION" at 100000 stays, "ACTION"
    // at 100001 goes. One bad width costs only itself, whereas a bad number in "pane_split" or
    // "window" drops the whole member. The "column_widths" member is written even when nothing is
    // left in it; the others appear only when they hold something.
    const Case cases[] = {
        {"{}", R"({"column_widths": {}})"},
        {"[1, 2]", R"({"column_widths": {}})"},
        {R"({"column_widths": 5, "pane_split": "wide"})", R"({"column_widths": {}})"},
        {R"({"column_widths": [{"LOCAL": 200}], "pane_split": {"left": 900, "right": 600}})",
         R"({"column_widths": {}})"},
        {R"({"column_widths": {"connections": {"LOCAL": 240, "REMOTE": "300", "NAME": -4,
              "STATE": 0, "PID": 1.5, "SEEN": true, "CLASS": null, "ACTION": 100001,
              "PROTO": 18446744073709551615, "DURATION": 100000},
            "peers": [1], "event_log": {"TIME": 150}, "activity": {}}})",
         R"({"column_widths": {"connections": {"LOCAL": 240, "DURATION": 100000},
             "event_log": {"TIME": 150}}})"},
        {R"({"pane_split": [1000, 500]})", R"({"column_widths": {}, "pane_split": [1000, 500]})"},
        {R"({"pane_split": [1000]})", R"({"column_widths": {}})"},
        {R"({"pane_split": [1000, 500, 20]})", R"({"column_widths": {}})"},
        {R"({"pane_split": ["1000", 500]})", R"({"column_widths": {}})"},
        {R"({"pane_split": [0, 500]})", R"({"column_widths": {}})"},
        {R"({"pane_split": [1000.5, 500]})", R"({"column_widths": {}})"},
        // The window's place: whole pixels, a size of some, on screens left
        // of or above the primary one too; "maximised" false unless true.
        {R"({"window": {"x": -1200, "y": 30, "width": 1400, "height": 820}})",
         R"({"column_widths": {}, "window": {"x": -1200, "y": 30, "width": 1400,
             "height": 820, "maximised": false}})"},
        {R"({"window": {"x": 0, "y": 0, "width": 1400, "height": 820, "maximised": true}})",
         R"({"column_widths": {}, "window": {"x": 0, "y": 0, "width": 1400, "height": 820,
             "maximised": true}})"},
        {R"({"window": {"x": 0, "y": 0, "width": 0, "height": 820}})", R"({"column_widths": {}})"},
        {R"({"window": {"x": "0", "y": 0, "width": 1400, "height": 820}})",
         R"({"column_widths": {}})"},
        {R"({"window": [0, 0, 1400, 820]})", R"({"column_widths": {}})"},
        // Sorts and shown columns: what is of the right kind.
        {R"({"table_sorts": {"connections": {"column": "remote", "descending": true},
              "peers": {"column": 3}, "event_log": 7}})",
         R"({"column_widths": {}, "table_sorts": {"connections": {"column": "remote",
             "descending": true}}})"},
        {R"({"shown_columns": {"connections": {"name": true, "pid": false, "seen": 1},
              "peers": [], "event_log": {}}})",
         R"({"column_widths": {}, "shown_columns": {"connections": {"name": true,
             "pid": false}}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json_text);
        json::object written;
        // Storing into an empty object means that every member compared below came from the layout
        // and none from the input text.
        store_layout_in_config(written, layout_from_config(json::parse(c.json_text)));
        EXPECT_EQ(json::value(written), json::parse(c.written));
    }
}

// Names match whatever their case, so "SS" selects ss. An unknown name or a value that is not text
// falls back to automatic instead of failing.
TEST(ConfigValues, ChooseTheSocketSource) {
    const std::pair<const char*, SocketSourceChoice> cases[] = {
        {"{}", SocketSourceChoice::automatic},
        {R"({"socket_source": "auto"})", SocketSourceChoice::automatic},
        {R"({"socket_source": "netlink"})", SocketSourceChoice::netlink},
        {R"({"socket_source": "SS"})", SocketSourceChoice::ss},
        {R"({"socket_source": "netstat"})", SocketSourceChoice::netstat},
        {R"({"socket_source": "ip"})", SocketSourceChoice::automatic},
        {R"({"socket_source": 2})", SocketSourceChoice::automatic},
    };
    for (const auto& [json_text, choice] : cases) {
        SCOPED_TRACE(json_text);
        EXPECT_EQ(read_stored_settings(json::parse(json_text)).socket_source, choice);
        // Each case gets its own home, and the file must exist before the application is
        // constructed: the scanner's source is checked straight afterwards, with no start-up or
        // scan in between.
        TempDir home;
        const DataPaths paths = DataPaths::for_home(home.path());
        write_file(paths.config_path, json_text);
        OndrelApp app(paths, own_system());
        EXPECT_EQ(AppAccess::scanner(app).source(), choice);
    }
}

class ApplySettingsTest : public ::testing::Test {
  protected:
    TempDir home;
    // Initialised from home, so it has to stay declared after it. GoogleTest builds a new fixture
    // for each test, which gives every test an empty directory of its own.
    DataPaths paths = DataPaths::for_home(home.path());
};

TEST_F(ApplySettingsTest, WritesTheSixMembersInOrderAndSetsTheFilter) {
    write_file(paths.config_path, R"({"theme": "dark", "extra": [1], "only_i2p": true})");
    OndrelApp app(paths, own_system());
    EXPECT_EQ(app.initial_settings().interval_text, "5");

    WindowSettings settings;
    // Not a number, so the interval stored below is 5 and the caller is told to reset the display.
    settings.interval_text = "abc";
    settings.only_i2p = false;
    settings.auto_save = false;
    settings.kill_blocked = true;
    settings.theme = "Light";
    settings.router_aware = false;
    IntervalReading reading = app.apply_settings(settings).reading;
    EXPECT_EQ(reading.interval, 5);
    EXPECT_TRUE(reading.reset_display);
    // The running scanner takes on the new filter at once, without a restart or a scan cycle.
    EXPECT_FALSE(AppAccess::scanner(app).only_i2p());
    EXPECT_FALSE(AppAccess::scanner(app).router_aware());

    json::value config = stored(paths, Document::config);
    EXPECT_EQ(config, json::parse(R"({"theme": "light", "extra": [1], "only_i2p": false,
        "scan_interval_sec": 5, "auto_save_events": false, "kill_blocked_connections": true,
        "router_aware": false})"));
    // Comparing JSON objects ignores the order of their members, so the order needs this check of
    // its own. Members already in the file keep their places, "extra" included, and new ones
    // follow at the end.
    EXPECT_EQ(
        keys_of(config),
        (std::vector<std::string>{"theme", "extra", "only_i2p", "scan_interval_sec",
                                  "auto_save_events", "kill_blocked_connections", "router_aware"}));
}

TEST_F(ApplySettingsTest, ConfigurationOfAnotherKindIsReplacedByTheDefaults) {
    // Valid JSON, but an array has no members to update. The defaults take its place before the
    // settings are applied, which is why "app_name" appears although no setting supplies it, next
    // to the chosen interval of 9.
    write_file(paths.config_path, "[1, 2]");
    OndrelApp app(paths, own_system());
    WindowSettings settings;
    settings.interval_text = "9";
    app.apply_settings(settings);
    json::value config = stored(paths, Document::config);
    EXPECT_EQ(config.at("app_name"), "Ondrel");
    EXPECT_EQ(config.at("scan_interval_sec"), 9);
}

// The layout goes into the members in their places, with every other member
// kept, and a later start reads it back.
TEST_F(ApplySettingsTest, LayoutIsStoredInPlaceAndReadBack) {
    write_file(paths.config_path,
               R"({"theme": "dark", "column_widths": "old", "extra": [1], "only_i2p": true})");
    const WindowLayout layout{
        {{"connections", {{"LOCAL", 230}, {"SEEN", 40}}}, {"peers", {{"IP", 130}}}},
        std::pair(1010, 514)};
    {
        // The inner block destroys this application before the file is examined and before another
        // one opens the same home.
        OndrelApp app(paths, own_system());
        app.store_layout(layout);
        // Without a split of the user's, the stored one stays as it is.
        app.store_layout(WindowLayout{layout.column_widths, std::nullopt});
    }
    json::value config = stored(paths, Document::config);
    // "column_widths" keeps its second place although its old value was a text of the wrong kind,
    // while "pane_split" is new and goes last. The parts of the layout that were left unset add no
    // members.
    EXPECT_EQ(keys_of(config), (std::vector<std::string>{"theme", "column_widths", "extra",
                                                         "only_i2p", "pane_split"}));
    EXPECT_EQ(config.at("column_widths"),
              json::parse(R"({"connections": {"LOCAL": 230, "SEEN": 40}, "peers": {"IP": 130}})"));
    EXPECT_EQ(config.at("pane_split"), json::parse("[1010, 514]"));
    // A second application on the same home must return an equal layout, split included, even
    // though the last store_layout call carried none.
    EXPECT_EQ(OndrelApp(paths, own_system()).initial_layout(), layout);
}

}  // namespace
}  // namespace ondrel::testing
