// A socket-table command whose output is anything but tidy: megabytes of it,
// very long lines, NUL bytes, bytes that are not UTF-8, no final line break,
// an answer that comes late. Whatever can be read is read, and every record
// can be written and read back.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <functional>

#include "core/json_files.hpp"
#include "scan/scanner.hpp"
#include "support/own_system.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

using testing::FakeCommands;
using testing::own_system;

// Joining std::string values keeps NUL bytes in the arguments. An empty process column leaves a
// line that ends in blanks.
std::string line(const std::string& local, const std::string& process_column) {
    return "tcp   ESTAB  0      0      " + local + "    198.51.100.7:15365  " + process_column +
           "\n";
}

// The text must already be valid UTF-8, which shows in to_valid_utf8 changing nothing, and must
// parse back to an equal value.
void expect_sound(const ConnectionRecord& record) {
    const boost::json::value form = to_json(record);
    const std::string text = to_json_text(form);
    EXPECT_EQ(to_valid_utf8(text), text) << record_key(record);
    std::error_code ec;
    boost::json::parse_options deep;
    EXPECT_EQ(boost::json::parse(text, ec, {}, deep), form) << record_key(record);
    EXPECT_FALSE(ec) << record_key(record);
}

TEST(HostileSocketTable, WhatCanBeReadIsRead) {
    struct Case {
        const char* name;
        std::string output;
        // This is put directly in front of the cat command, so a command given here must end with
        // its own line break.
        const char* before;  // shell commands before the output is printed
        std::size_t records;
        std::function<void(const std::vector<ConnectionRecord>&)> check;
    };
    std::string megabytes;
    // The counter is both port and descriptor and runs to 119999, past 65535, so a port must come
    // through without wrapping at 16 bits.
    for (int i = 0; i < 120000; ++i) {
        megabytes += line("192.168.1.20:" + std::to_string(i),
                          "users:((\"java\",pid=2211,fd=" + std::to_string(i) + "))");
    }
    const std::string long_name(8 << 20, 'x');
    const Case cases[] = {
        {"ten megabytes", megabytes, "", 120000,
         [](const auto& records) {
             // The last record matching the last line shows that the order is kept and the end is
             // not cut off.
             EXPECT_EQ(records.back().local_port, 119999);
             EXPECT_EQ(records.back().pid, 2211);
         }},
        {"a process column of eight megabytes",
         line("10.0.0.1:1", "users:((\"" + long_name + "\",pid=9,fd=1))") + line("10.0.0.1:2", ""),
         "", 2,
         [&](const auto& records) {
             EXPECT_EQ(records[0].process_name, long_name);
             EXPECT_EQ(records[0].pid, 9);
             // Reading has to resume at the line break after the huge column for this second
             // record to be right.
             EXPECT_EQ(records[1].local_port, 2);
         }},
        {"a line of four megabytes without a blank",
         std::string(4 << 20, 'y') + "\n" + line("10.0.0.1:3", ""), "", 1,
         [](const auto& records) { EXPECT_EQ(records[0].local_port, 3); }},
        {"NUL bytes inside a name and a state",
         line("10.0.0.1:4", std::string("users:((\"ja\0va\",pid=7,fd=1))", 28)) +
             std::string("tcp ES\0TAB 0 0 10.0.0.1:5 198.51.100.7:15365\n", 44),
         "", 2,
         [](const auto& records) {
             // The length is given because the literal alone would end at the NUL, after two of
             // the five bytes.
             EXPECT_EQ(records[0].process_name, std::string("ja\0va", 5));
             EXPECT_EQ(records[0].pid, 7);
             EXPECT_EQ(records[1].state, std::string("ES\0TAB", 6));
         }},
        {"bytes that are not UTF-8",
         line("10.0.0.1:6", "users:((\"\xff\xc3(\",pid=8,fd=1))") + line("10.0.0.1:7\xe2\x82", ""),
         "", 2,
         [](const auto& records) {
             // The byte ff cannot start a sequence, and c3 needs a continuation byte, which the
             // bracket is not. Each becomes one U+FFFD, encoded as EF BF BD, and the bracket
             // stays.
             EXPECT_EQ(records[0].process_name, "\xEF\xBF\xBD\xEF\xBF\xBD(");
             EXPECT_EQ(records[0].pid, 8);
             // The bytes e2 82 after the port begin a three-byte sequence that never ends; the
             // address in front of them must be unharmed.
             EXPECT_EQ(records[1].local_ip, "10.0.0.1");
         }},
        {"no line break after the last line",
         line("10.0.0.1:8", "") + "tcp ESTAB 0 0 10.0.0.1:9 198.51.100.7:15365", "", 2,
         [](const auto& records) { EXPECT_EQ(records[1].local_port, 9); }},
        {"an answer after two seconds", line("10.0.0.1:10", ""), "/bin/sleep 2\n", 1,
         [](const auto& records) { EXPECT_EQ(records[0].local_port, 10); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommands commands;
        commands.isolate();
        // The output goes through a file that the script prints, so it needs no shell quoting and
        // NUL bytes arrive unchanged.
        testing::write_file(commands.dir() / "ss.out", c.output);
        commands.add_script("ss", std::string(c.before) + "/bin/cat '" +
                                      (commands.dir() / "ss.out").string() + "'");
        const std::vector<ConnectionRecord> records =
            ConnectionScanner(own_system(), false).scan().records;
        // This has to be fatal, since the checks index the records without looking at the size.
        ASSERT_EQ(records.size(), c.records);
        c.check(records);
        // Every record of a small output, and a sample of the large one.
        for (std::size_t i = 0; i<records.size(); i += records.size()> 100 ? 997 : 1) {
            expect_sound(records[i]);
        }
    }
}

}  // namespace
}  // namespace ondrel
