/*
 * Checks how the text of ss and netstat becomes connection records, and which source a scan reads
 * or what failure it reports. The line tests call the parsers directly and compare the results
 * with tables through expect_record, which the ss and netstat tests share. A table row belongs to
 * the fixture line at the same position, so a fixture and its table have to change together. The
 * scan tests run the whole scanner, either with shell scripts standing in for the tools or with
 * functions of a System replaced. One test looks for a socket that it opened itself in the real
 * table.
 */
#include "scan/scanner.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <thread>

#include "os/command.hpp"
#include "scan/classification.hpp"
#include "support/own_system.hpp"
#include "support/test_support.hpp"

namespace ondrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeCommands;
using testing::own_system;
using testing::read_fixture;

using Scanner = ConnectionScanner;

// Keeps blank lines, because the tables are matched to the fixtures by position. "a\n\nb\n" gives
// "a", "" and "b": the final newline ends a line and does not start another.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            // A last line without a newline runs to the end of the text. start then becomes size +
            // 1, which ends the loop.
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// What a line should give; `proto` empty for "no record".
struct Expected {
    std::string proto;
    std::string state;
    std::int64_t recv_q, send_q;
    std::string local_ip;
    std::int64_t local_port;
    std::string remote_ip;
    std::int64_t remote_port;
    std::optional<std::int64_t> pid;
    std::optional<std::string> process;
    std::string classification;
    std::string service_name;
    std::string process_description;
    // The answer looks_i2p should give for this record. FilterKeepsOutputOrder also uses it to
    // work out which rows survive the filter.
    bool passes_filter;
};

// A failed ASSERT in here leaves only this function, so the calling test goes on to its next line.
// The trace adds the context to each failure message.
void expect_record(const std::optional<ConnectionRecord>& record, const Expected& e,
                   const std::string& context) {
    SCOPED_TRACE(context);
    // A row written as {} has an empty proto and demands that the parser give nothing. The other
    // fields are then not looked at.
    if (e.proto.empty()) {
        EXPECT_FALSE(record);
        return;
    }
    ASSERT_TRUE(record);
    const ConnectionRecord& r = *record;
    EXPECT_EQ(r.proto, e.proto);
    EXPECT_EQ(r.state, e.state);
    EXPECT_EQ(r.recv_q, e.recv_q);
    EXPECT_EQ(r.send_q, e.send_q);
    EXPECT_EQ(r.local_ip, e.local_ip);
    EXPECT_EQ(r.local_port, e.local_port);
    EXPECT_EQ(r.remote_ip, e.remote_ip);
    EXPECT_EQ(r.remote_port, e.remote_port);
    EXPECT_EQ(r.pid, e.pid);
    EXPECT_EQ(r.process_name, e.process);
    EXPECT_EQ(r.classification, e.classification);
    EXPECT_EQ(r.service_name, e.service_name);
    EXPECT_EQ(r.process_description, e.process_description);
    EXPECT_EQ(looks_i2p(r), e.passes_filter);
    EXPECT_EQ(r.action, "observe");
    EXPECT_EQ(r.note, "");
    EXPECT_EQ(r.first_seen, "");
    EXPECT_EQ(r.resolved_name, "");
    // The time of reading differs on each run, so the test only asks that it parses as a time and
    // carries an offset from UTC.
    auto observed = parse_iso(r.observed_at.str());
    ASSERT_TRUE(observed) << r.observed_at;
    EXPECT_TRUE(observed->has_offset);
}

const std::optional<std::int64_t> NO_PID;
const std::optional<std::string> NO_NAME;
// The service name when both ends use a known port: 4444 is the local end and 7657 the remote one,
// and the names are joined in that order. It must stand above the tables, which copy it while the
// file's objects are initialised in order.
const std::string PROXY_CONSOLE = "I2P HTTP Proxy / I2P Router Console";

// One entry per line of ss_worked_example.txt.
const Expected SS_EXAMPLE[] = {
    {"tcp", "ESTAB", 0, 0, "192.168.1.20", 51234, "198.51.100.7", 15365, 2211, "java", "i2p_likely",
     "I2P Router Transport", "Java I2P Component", true},
    {"tcp", "LISTEN", 0, 4096, "127.0.0.1", 7657, "0.0.0.0", 0, 2211, "java", "i2p_local",
     "I2P Router Console", "Java I2P Component", true},
    {"udp", "UNCONN", 0, 0, "*", 15365, "*", 0, 2211, "java", "i2p_likely", "I2P Router Transport",
     "Java I2P Component", true},
    {"tcp", "LISTEN", 0, 4096, "::1", 7657, "::", 0, 2211, "java", "i2p_local",
     "I2P Router Console", "Java I2P Component", true},
    {"tcp", "ESTAB", 0, 0, "10.0.0.5", 40022, "203.0.113.9", 4444, NO_PID, NO_NAME, "i2p_likely",
     "I2P HTTP Proxy", "Unknown Process", true},
    {"tcp", "ESTAB", 0, 0, "192.168.1.20", 38512, "198.51.100.33", 23456, 2211, "java",
     "java_network", "Unmapped Port", "Java Runtime / possible I2P component", true},
    {"tcp", "ESTAB", 0, 0, "192.168.1.20", 50000, "198.51.100.40", 443, 3000, "backupd", "unknown",
     "HTTPS", "backupd", false},
    {"tcp", "ESTAB", 0, 0, "127.0.0.1", 4444, "127.0.0.1", 7657, 4000, "job runner", "i2p_local",
     PROXY_CONSOLE, "job runner", true},
    {"tcp", "ESTAB", 0, 0, "127.0.0.1", 4444, "127.0.0.1", 7657, NO_PID, NO_NAME, "i2p_local",
     PROXY_CONSOLE, "Unknown Process", true},
    {},  // four columns after the protocol: no record
    {"tcp", "ESTAB", 0, 0, "127.0.0.1", 4444, "127.0.0.1", 7657, 77, NO_NAME, "i2p_local",
     PROXY_CONSOLE, "Unknown Process", true},
    {"tcp", "ESTAB", 0, 0, "127.0.0.1", 4444, "127.0.0.1", 7657, NO_PID, "x", "i2p_local",
     PROXY_CONSOLE, "x", true},
    {"tcp", "ESTAB", 0, 0, "127.0.0.1", 4444, "127.0.0.1", 7657, 1, "nginx", "i2p_local",
     PROXY_CONSOLE, "Nginx HTTP Server", true},
};

// One entry per line of netstat_worked_example.txt.
const Expected NETSTAT_EXAMPLE[] = {
    {},
    {},
    {"tcp", "LISTEN", 0, 0, "127.0.0.1", 7657, "0.0.0.0", 0, 2211, "java", "i2p_local",
     "I2P Router Console", "Java I2P Component", true},
    {"tcp6", "LISTEN", 0, 0, "::", 15365, "::", 0, 2211, "java", "i2p_likely",
     "I2P Router Transport", "Java I2P Component", true},
    {"tcp", "ESTABLISHED", 0, 0, "192.168.1.20", 51234, "198.51.100.7", 15365, NO_PID, NO_NAME,
     "i2p_likely", "I2P Router Transport", "Unknown Process", true},
    {"tcp", "ESTABLISHED", 0, 0, "127.0.0.1", 4444, "127.0.0.1", 40000, 4000, "job", "i2p_local",
     "I2P HTTP Proxy", "job", true},
};

TEST(SsLines, WorkedExample) {
    const auto lines = lines_of(read_fixture("ss_worked_example.txt"));
    // Fatal, because a fixture with more lines than the table has rows would make the loop read
    // past the table's end.
    ASSERT_EQ(lines.size(), std::size(SS_EXAMPLE));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expect_record(parse_ss_line(lines[i]), SS_EXAMPLE[i], "line " + std::to_string(i + 1));
    }
}

// Reads the fixture as one output and expects the surviving rows in their original order. Of the
// 13 rows one gives no record, which leaves 12. The filter then drops the backupd row, which
// leaves 11.
TEST(SsLines, FilterKeepsOutputOrder) {
    const std::string output = read_fixture("ss_worked_example.txt");
    for (bool only_i2p : {true, false}) {
        // Holds positions in SS_EXAMPLE and not copies, so that a failure can still name the
        // fixture line after rows have been left out.
        std::vector<std::size_t> expected_lines;
        for (std::size_t i = 0; i < std::size(SS_EXAMPLE); ++i) {
            if (!SS_EXAMPLE[i].proto.empty() && (!only_i2p || SS_EXAMPLE[i].passes_filter)) {
                expected_lines.push_back(i);
            }
        }
        const auto records = read_ss_output(output, only_i2p);
        ASSERT_EQ(records.size(), expected_lines.size()) << only_i2p;
        for (std::size_t k = 0; k < records.size(); ++k) {
            expect_record(records[k], SS_EXAMPLE[expected_lines[k]],
                          "line " + std::to_string(expected_lines[k] + 1));
        }
    }
}

// A record needs five columns after the optional protocol: state, two queues and two addresses.
// "tcp ESTAB 0 0" has three of them and gives none, and a line without a protocol counts as tcp.
// In the "TCP" row the upper-case word is taken as the state, so ESTAB lands in recv_q and reads
// as 0. The last row shows that "x" also reads as 0, that -3 is kept, and that a trailing carriage
// return counts as blank.
TEST(SsLines, ColumnsAndOddLines) {
    struct Case {
        std::string line;
        std::optional<std::string> proto;  // nothing: no record
        std::string state;
        std::int64_t recv_q = 0;
        std::int64_t send_q = 0;
    };
    const Case cases[] = {
        {"", std::nullopt, ""},
        {"   \t ", std::nullopt, ""},
        {"tcp ESTAB 0 0", std::nullopt, ""},
        {"ESTAB 0 0 1.1.1.1:1", std::nullopt, ""},
        {"udp6 UNCONN 0 0 [::]:5353 [::]:*", "udp6", "UNCONN"},
        {"tcp6 SYN-SENT 1 2 [::]:1 [::]:*", "tcp6", "SYN-SENT", 1, 2},
        {"ESTAB 0 0 1.1.1.1:1 2.2.2.2:2", "tcp", "ESTAB"},
        {"TCP ESTAB 0 1.1.1.1:1 2.2.2.2:2", "tcp", "TCP"},  // no known protocol: all columns shift
        {"  tcp\tESTAB  x  -3 1.1.1.1:1 2.2.2.2:2 \r", "tcp", "ESTAB", 0, -3},
    };
    for (const Case& c : cases) {
        auto record = parse_ss_line(c.line);
        ASSERT_EQ(record.has_value(), c.proto.has_value()) << c.line;
        if (record) {
            EXPECT_EQ(record->proto, *c.proto) << c.line;
            EXPECT_EQ(record->state, c.state) << c.line;
            EXPECT_EQ(record->recv_q, c.recv_q) << c.line;
            EXPECT_EQ(record->send_q, c.send_q) << c.line;
        }
    }
}

// The name and the pid are judged apart: pid=0 or a number too large for 64 bits drops the pid but
// keeps the name. An entry that does not fit is skipped and the search goes on, so the one with
// "pid=," gives way to "b" with pid 9. Digits are read as decimal, which makes 08 an 8.
TEST(SsLines, OwnerFromTheProcessColumn) {
    struct Case {
        std::string column;
        std::optional<std::int64_t> pid;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"users:((\"java\",pid=2211,fd=187))", 2211, "java"},
        {"users:((\"job  runner\",pid=4000,fd=12))", 4000, "job  runner"},  // inner blanks kept
        {"users:((,pid=77,fd=6))", 77, NO_NAME},
        {"users:((\"x\",pid=0,fd=6))", NO_PID, "x"},
        {"users:((\"a\",pid=1,fd=6),(\"b\",pid=2,fd=6))", 1, "a"},
        {"users:((\"\",pid=5,fd=6))", NO_PID, NO_NAME},  // empty quoted name: no match
        {"users:((\"a\",pid=,fd=6)) users:((\"b\",pid=9))", 9, "b"},
        {"users:((\"a\"x,pid=1)) users:((,pid=5", 5, NO_NAME},
        {"ino:123 sk:1 users:((\"tor\",pid=08))", 8, "tor"},
        {"users:((\"x\",pid=99999999999999999999))", NO_PID, "x"},
        {"users:(\"java\",pid=1)", NO_PID, NO_NAME},
        {"timer:(keepalive,1min,0)", NO_PID, NO_NAME},
    };
    for (const Case& c : cases) {
        // The first six columns are fixed and complete, so a record must come out whatever the
        // process column holds. A column that cannot be read costs the owner and not the record.
        auto record = parse_ss_line("tcp ESTAB 0 0 1.1.1.1:1 2.2.2.2:2 " + c.column);
        ASSERT_TRUE(record) << c.column;
        EXPECT_EQ(record->pid, c.pid) << c.column;
        EXPECT_EQ(record->process_name, c.name) << c.column;
    }
}

// The owner search must agree with the pattern it stands for on any text,
// including texts with false starts before the real entry.
TEST(SsLines, OwnerSearchAgreesWithThePattern) {
    // The name is optional but may not be empty, and one digit after "pid=" is enough. Closing
    // brackets are not asked for, so a column cut off at "users:((,pid=5" still matches. The raw
    // string needs its own delimiter because the pattern itself contains a bracket followed by a
    // quote.
    const std::regex pattern(R"re(users:\(\((?:"([^"]+)")?,pid=(\d+))re");
    // Fragments of the pattern cut at awkward places. Joined at random they give whole entries,
    // entries broken off halfway, and a broken one followed by a good one.
    const std::string pieces[] = {"users:((", "users:((\"", "\"java\"", "\"a b\"", "\"",
                                  ",pid=",    ",pid=1",     "0",        "12",      ",fd=3)",
                                  ")",        "x",          ",",        "users:("};
    // The fixed seed gives the same columns on every run. The numbers are reduced with % and not
    // with a standard distribution, whose results may differ between libraries.
    std::mt19937 random(12345);
    // The generator must reach the interesting cases.
    int named_matches = 0;
    int unnamed_matches = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string column;
        const int count = 1 + static_cast<int>(random() % 10);
        for (int i = 0; i < count; ++i) {
            column += pieces[random() % std::size(pieces)];
        }
        std::optional<std::int64_t> pid;
        std::optional<std::string> name;
        std::smatch match;
        // regex_search takes the leftmost match, so the parser too must report the first entry
        // that fits and not a later one.
        if (std::regex_search(column, match, pattern)) {
            // Tells an entry without a name from one with a name. Without this check the missing
            // group would read as an empty string, where the record is expected to have no name at
            // all.
            if (match[1].matched) {
                name = match[1].str();
                ++named_matches;
            } else {
                ++unnamed_matches;
            }
            // stoll cannot overflow here. "users:((" and ",pid=1" followed by eight times "12" use
            // up the ten pieces and make 17 digits, which fits in 64 bits.
            const std::int64_t value = std::stoll(match[2].str());
            if (value != 0) {
                pid = value;
            }
        }
        // The random column may hold blanks and stray quotes, and the line must still give a
        // record because the columns before it are complete.
        auto record = parse_ss_line("tcp ESTAB 0 0 1.1.1.1:1 2.2.2.2:2 " + column);
        ASSERT_TRUE(record) << column;
        ASSERT_EQ(record->pid, pid) << column;
        ASSERT_EQ(record->process_name, name) << column;
    }
    // Guards the test itself: if a change to the pieces made matches rare, the comparison would
    // mostly be of columns without an owner, and pass while proving little.
    EXPECT_GT(named_matches, 100);
    EXPECT_GT(unnamed_matches, 100);
}

// The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, written EF BF BD, and the rest of
// the name is kept. The description shows the same text because a process that is not recognised
// is described by its own name.
TEST(SsLines, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    const auto records = read_ss_output(
        "tcp ESTAB 0 0 1.1.1.1:1 2.2.2.2:2 users:((\"ja\xff va\",pid=3,fd=1))\n", false);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].process_name, "ja\xEF\xBF\xBD va");
    EXPECT_EQ(records[0].process_description, "ja\xEF\xBF\xBD va");
}

TEST(NetstatLines, WorkedExample) {
    const auto lines = lines_of(read_fixture("netstat_worked_example.txt"));
    ASSERT_EQ(lines.size(), std::size(NETSTAT_EXAMPLE));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expect_record(parse_netstat_line(lines[i]), NETSTAT_EXAMPLE[i],
                      "line " + std::to_string(i + 1));
    }
    // Two of the six lines give no record, and the other four all pass the filter.
    EXPECT_EQ(read_netstat_output(read_fixture("netstat_worked_example.txt"), true).size(), 4u);
}

// The owner is split at its first slash, so "12/a/b" is pid 12 with the name "a/b". "2211/" gives
// a name that is present but empty, while "-" or a missing column gives none. The state column is
// required: a line that ends after the addresses is no record, and neither is the udp line,
// although it has all the columns.
TEST(NetstatLines, OwnerColumn) {
    struct Case {
        std::string line;
        bool record;
        std::optional<std::int64_t> pid;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN 2211/", true, 2211, ""},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN /java", true, NO_PID, "java"},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN 0/java", true, NO_PID, "java"},
        // No process has a number below 1; such a pid must not reach kill(),
        // where it would name a process group.
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN -4422/java", true, NO_PID, "java"},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN -1/java", true, NO_PID, "java"},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN 12/a/b", true, 12, "a/b"},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN -", true, NO_PID, NO_NAME},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN", true, NO_PID, NO_NAME},
        {"tcp 0 0 127.0.0.1:7657 0.0.0.0:*", false, NO_PID, NO_NAME},
        {"udp 0 0 127.0.0.1:7657 0.0.0.0:* LISTEN 1/x", false, NO_PID, NO_NAME},
        {"", false, NO_PID, NO_NAME},
    };
    for (const Case& c : cases) {
        auto record = parse_netstat_line(c.line);
        ASSERT_EQ(record.has_value(), c.record) << c.line;
        if (record) {
            EXPECT_EQ(record->pid, c.pid) << c.line;
            EXPECT_EQ(record->process_name, c.name) << c.line;
        }
    }
}

// The port follows the last colon, which is what makes unbracketed IPv6 readable: ":::15365" is
// "::" with port 15365, and "::1:7657" is "::1" with port 7657. A "*" as port reads as 0, and text
// without a colon is all host. Brackets and outer blanks go, but a zone such as %eth0 stays part
// of the host.
TEST(SplitAddr, AddressTable) {
    struct Case {
        std::string column;
        std::string host;
        std::int64_t port;
    };
    const Case cases[] = {
        {"*:*", "*", 0},
        {"*", "*", 0},
        {"[::1]:7657", "::1", 7657},
        {"[::]:*", "::", 0},
        {":::*", "::", 0},
        {":::15365", "::", 15365},
        {"::1:7657", "::1", 7657},
        {"0.0.0.0:*", "0.0.0.0", 0},
        {"127.0.0.1:4444", "127.0.0.1", 4444},
        {"*:7657", "*", 7657},
        {"127.0.0.53%lo:53", "127.0.0.53%lo", 53},
        {"[fe80::1%eth0]:546", "fe80::1%eth0", 546},
        {" 10.0.0.1:22 ", "10.0.0.1", 22},
        {"hostonly", "hostonly", 0},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_address(c.column), std::make_pair(c.host, c.port)) << c.column;
    }
}

// A scan directory with fake tools that note their arguments.
class FakeToolsTest : public ::testing::Test {
  protected:
    FakeCommands fakes;

    fs::path file(const std::string& name) const { return fakes.dir() / name; }

    // The script writes its arguments to NAME.args, prints the fixture and exits with the given
    // status. The arguments file appears only when the tool has run, so its absence proves that a
    // tool was left alone. cat is called by its full path so that the script does not depend on
    // what PATH holds.
    void add_tool(const std::string& name, const std::string& fixture, int status = 0) {
        const fs::path output = file(name + ".out");
        testing::write_file(output, fixture.empty() ? "" : read_fixture(fixture));
        fakes.add_script(name, "echo \"$@\" > '" + file(name + ".args").string() + "'\n" +
                                   "/bin/cat '" + output.string() + "'\nexit " +
                                   std::to_string(status));
    }
};

TEST_F(FakeToolsTest, SsIsUsedWhenFound) {
    fakes.isolate();
    add_tool("ss", "ss_worked_example.txt");
    add_tool("netstat", "netstat_worked_example.txt");
    // The counts are those of SS_EXAMPLE: 12 rows with a record, 11 of which pass the filter.
    EXPECT_EQ(Scanner(own_system(), true).scan().records.size(), 11u);
    EXPECT_EQ(Scanner(own_system(), false).scan().records.size(), 12u);
    // Each run overwrites this file, so it shows the arguments of the second scan. They carry no
    // trace of the filter, which is applied to the output afterwards.
    EXPECT_EQ(testing::read_file(file("ss.args")), "-H -tupan\n");
    EXPECT_FALSE(fs::exists(file("netstat.args")));
}

TEST_F(FakeToolsTest, NetstatIsUsedWithoutSs) {
    fakes.isolate();
    // The status of 1 is deliberate: the scan has to weigh a failing exit against the socket lines
    // that were printed.
    add_tool("netstat", "netstat_worked_example.txt", 1);
    // Not executable, so not found: netstat takes over.
    testing::write_file(file("ss"), "#!/bin/sh\necho ss was run\n");
    const ScanResult scan = Scanner(own_system(), true).scan();
    // It failed, but only after printing its table: that is a reading.
    EXPECT_FALSE(scan.failed()) << scan.failure;
    ASSERT_EQ(scan.records.size(), 4u);
    // Position 1 is the fourth row of NETSTAT_EXAMPLE, because the first two rows give no record.
    EXPECT_EQ(scan.records[1].proto, "tcp6");
    EXPECT_EQ(scan.records[3].process_name, "job");
    EXPECT_EQ(testing::read_file(file("netstat.args")), "-antp\n");
}

// A command that could not run, or failed without printing a socket line, is
// a failed scan and says why; one that printed socket lines, or none with
// success, is a reading of the table. netstat is never tried once ss is found.
TEST(ScanFailures, SayWhy) {
    struct Case {
        const char* name;
        const char* ss_body;  // nullptr: no ss at all
        std::string failure;  // empty: a reading
        std::size_t records;
    };
    // The exit status alone does not decide. Status 1 is a failure with no output or with just a
    // heading, but a reading once one line parses as a socket. Success with no output is an empty
    // table and not a failure. In the signal case the shell kills itself, so there is no exit
    // status to report and the message names the signal.
    const Case cases[] = {
        {"neither tool", nullptr, "neither ss nor netstat was found", 0},
        {"exit 1 without output", "exit 1", "ss -H -tupan exited with status 1", 0},
        {"exit 1 after a heading only", "echo 'State Recv-Q'; exit 1",
         "ss -H -tupan exited with status 1", 0},
        {"killed by a signal", "kill -9 $$", "ss -H -tupan was ended by signal 9 (Killed)", 0},
        {"exit 1 with socket lines", "echo 'tcp ESTAB 0 0 10.0.0.1:1 198.51.100.7:15365'; exit 1",
         "", 1},
        {"no sockets at all", "exit 0", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommands commands;
        commands.isolate();
        // Without a body no script is added, so neither tool can be found and the message names
        // both.
        if (c.ss_body != nullptr) {
            commands.add_script("ss", c.ss_body);
        }
        const ScanResult scan = Scanner(own_system(), false).scan();
        EXPECT_EQ(scan.failure, c.failure);
        EXPECT_EQ(scan.records.size(), c.records);
    }
}

TEST_F(FakeToolsTest, AnSsThatCannotStartIsAFailureAndNetstatIsNotTried) {
    fakes.isolate();
    add_tool("netstat", "netstat_worked_example.txt");
    // Found on PATH, but the kernel cannot run it.
    fakes.add_script("ss", "");
    // Replaces the text of the script just added and counts on the file staying executable. The
    // interpreter it names does not exist, so the kernel answers "No such file or directory" even
    // though ss itself is there.
    testing::write_file(file("ss"), "#!/nonexistent/shell\n");
    const ScanResult scan = Scanner(own_system(), false).scan();
    EXPECT_EQ(scan.failure, "ss -H -tupan could not be started: No such file or directory");
    EXPECT_TRUE(scan.records.empty());
    // netstat would have given records. The missing arguments file shows that it was not started
    // to cover for the broken ss.
    EXPECT_FALSE(fs::exists(file("netstat.args")));
}

TEST_F(FakeToolsTest, ScansFromSeveralThreadsAtOnce) {
    fakes.isolate();
    add_tool("ss", "ss_worked_example.txt");
    // One const scanner is shared by all the threads, so scan() must not depend on unguarded state
    // that a call changes.
    const Scanner scanner(own_system(), true);
    // Sized before the threads start and not resized afterwards. Each thread writes an element of
    // its own, so no lock is needed.
    std::vector<std::size_t> counts(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // i is captured by value because the loop changes it while the threads run. counts and
        // scanner are captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, i] { counts[i] = scanner.scan().records.size(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counts, std::vector<std::size_t>(4, 11u));
}

TEST(RealSs, FindsAListeningSocketOfThisProcess) {
    if (!which("ss")) {
        GTEST_SKIP() << "ss is not installed";
    }
    // SOCK_CLOEXEC keeps the descriptor out of any program the scan starts. Such a program would
    // otherwise hold the same socket and could be listed as an owner beside this process.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Until listen is called the socket is not in the LISTEN state that the search below asks for.
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t length = sizeof address;
    // Port 0 let the kernel choose a port, and this call is how the test learns which one. The
    // port comes back in network byte order, hence ntohs on the next line.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::int64_t port = ntohs(address.sin_port);

    // The scan must run while the socket is still open, since closing it takes it out of the
    // table.
    const auto records = Scanner(own_system(), false).scan().records;
    ::close(fd);
    bool found = false;
    for (const ConnectionRecord& r : records) {
        // The table also holds the sockets of other programs, so the record is picked out by port,
        // address, state and pid together.
        if (r.local_port == port && r.local_ip == "127.0.0.1" && r.state == "LISTEN" &&
            r.pid == ::getpid()) {
            found = true;
            EXPECT_EQ(r.proto, "tcp");
            EXPECT_TRUE(r.process_name.has_value());
        }
    }
    EXPECT_TRUE(found) << "no LISTEN record for port " << port << " among " << records.size();
}

// Which source a scan reads, by the choice and by what the machine offers: an
// ss the user put first on PATH counts as a choice of its own, and in "auto"
// a kernel that does not answer over netlink hands over to ss, then netstat.
TEST(SocketSources, AreChosenAsConfigured) {
    if (!fs::exists("/usr/bin/ss") && !fs::exists("/bin/ss")) {
        GTEST_SKIP() << "the system's ss is not installed";
    }
    const std::string system_ss = fs::exists("/usr/bin/ss") ? "/usr/bin/ss" : "/bin/ss";
    struct Case {
        const char* name;
        SocketSourceChoice choice;
        std::optional<std::string> ss;  // where PATH finds ss
        bool kernel_answers;
        std::string local_ip;  // of the one record: names the source that gave it
        std::string failure;
    };
    const std::string wrapper = "/opt/wrapped/bin/ss";
    // Only the automatic choice moves on from a silent kernel. With netlink chosen the scan fails
    // and says why, although an ss is on offer. With ss chosen but not installed the scan goes to
    // netstat and not to the kernel, which would have answered in that case.
    const Case cases[] = {
        {"auto, system ss", SocketSourceChoice::automatic, system_ss, true, "10.0.0.2", ""},
        {"auto, kernel silent", SocketSourceChoice::automatic, system_ss, false, "10.0.0.1", ""},
        {"auto, a wrapped ss", SocketSourceChoice::automatic, wrapper, true, "10.0.0.1", ""},
        {"auto, nothing but netstat", SocketSourceChoice::automatic, std::nullopt, false,
         "10.0.0.3", ""},
        {"netlink", SocketSourceChoice::netlink, wrapper, true, "10.0.0.2", ""},
        {"netlink, kernel silent", SocketSourceChoice::netlink, wrapper, false, "",
         "netlink socket diagnostics failed: Protocol not supported"},
        {"ss", SocketSourceChoice::ss, system_ss, true, "10.0.0.1", ""},
        {"ss, none installed", SocketSourceChoice::ss, std::nullopt, true, "10.0.0.3", ""},
        {"netstat", SocketSourceChoice::netstat, system_ss, true, "10.0.0.3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh real system and replaces the three functions that decide
        // the source, so nothing carries over from the case before.
        System system = real_system();
        // Names other than "ss" are answered with a netstat path, so netstat counts as installed
        // in every case.
        system.find_program = [&c](const std::string& name) -> std::optional<std::string> {
            return name == "ss" ? c.ss : std::optional<std::string>("/usr/bin/netstat");
        };
        // Answers by the program name in argv[0] and runs nothing. The two lines follow different
        // layouts, as each must suit the parser of its own tool: ss puts the state first, netstat
        // after the addresses.
        system.run_command = [](const std::vector<std::string>& argv, const CommandLimit&) {
            return CommandResult{argv[0] == "ss"
                                     ? "tcp ESTAB 0 0 10.0.0.1:1 198.51.100.7:15365\n"
                                     : "tcp 0 0 10.0.0.3:3 198.51.100.7:15365 ESTABLISHED -\n"};
        };
        system.dump_sockets = [&c] {
            SocketDump dump;
            if (!c.kernel_answers) {
                // This error number is the source of the words "Protocol not supported" in the
                // failure expected above.
                dump.error = EPROTONOSUPPORT;
                return dump;
            }
            DiagSocket socket;
            socket.tcp = true;
            socket.state = 1;
            socket.local = {10, 0, 0, 2};
            socket.remote = {198, 51, 100, 7};
            socket.local_port = 2;
            // Port 15365 counts as I2P traffic in the tables above. The scan below filters for
            // that, so another port could leave it with no record.
            socket.remote_port = 15365;
            socket.counters = DiagSocket::Counters{300, 200, 1500};
            dump.sockets.push_back(socket);
            return dump;
        };
        const ScanResult scan = Scanner(system, true, true, c.choice).scan();
        EXPECT_EQ(scan.failure, c.failure);
        if (c.local_ip.empty()) {
            EXPECT_TRUE(scan.records.empty());
            // The failed case has no record, so the checks on the first one must be skipped.
            continue;
        }
        ASSERT_EQ(scan.records.size(), 1u);
        const ConnectionRecord& record = scan.records.front();
        EXPECT_EQ(record.local_ip, c.local_ip);
        // Only the kernel counts bytes.
        EXPECT_EQ(record.traffic.has_value(), c.local_ip == "10.0.0.2");
        if (record.traffic) {
            // All three counters must arrive unchanged and in the order in which the fake kernel
            // gave them.
            EXPECT_EQ(*record.traffic, (SocketTraffic{300, 200, 1500}));
        }
    }
}

}  // namespace
}  // namespace ondrel
