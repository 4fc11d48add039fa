/*
 * Pins down the exact texts that connection and peer records turn into, and the parsing and
 * cleaning of the text that goes into them. Records are built field by field, then checked as a
 * joined key, as a peer address and as serialized JSON whose key order matters. Timestamps are
 * checked in both directions: formatting gives a UTC text that sorts by time, and parsing accepts
 * more forms than formatting writes. The remaining tests feed malformed numbers and bytes, which
 * must give a default or replacement characters.
 */
#include "core/records.hpp"

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <regex>

namespace ondrel {
namespace {

using namespace std::chrono;
namespace json = boost::json;

// Sets only the fields that the key and the peer address are tested on; the others keep their
// defaults, which the JSON test relies on for its empty note and times.
ConnectionRecord make_record(std::string proto, std::string local_ip, std::int64_t local_port,
                             std::string remote_ip, std::int64_t remote_port,
                             std::optional<std::int64_t> pid, std::string state) {
    ConnectionRecord r;
    r.proto = std::move(proto);
    r.local_ip = std::move(local_ip);
    r.local_port = local_port;
    r.remote_ip = std::move(remote_ip);
    r.remote_port = remote_port;
    r.pid = pid;
    r.state = std::move(state);
    return r;
}

TEST(RecordKey, JoinsFieldsWithPidZeroWhenAbsent) {
    struct Case {
        ConnectionRecord record;
        std::string key;
        std::string peer;
    };
    // The key is proto|local ip:port|remote ip:port|pid|state. Addresses are not bracketed, so
    // remote "::" with port 0 reads ":::0". That remote is a wildcard, so the peer becomes the
    // local "::1".
    const Case cases[] = {
        {make_record("tcp", "10.0.0.5", 40022, "203.0.113.9", 4444, std::nullopt, "ESTAB"),
         "tcp|10.0.0.5:40022|203.0.113.9:4444|0|ESTAB", "203.0.113.9"},
        {make_record("tcp", "::1", 7657, "::", 0, 2211, "LISTEN"), "tcp|::1:7657|:::0|2211|LISTEN",
         "::1"},
        {make_record("udp", "*", 15365, "*", 0, 2211, "UNCONN"), "udp|*:15365|*:0|2211|UNCONN",
         "*"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(record_key(c.record), c.key);
        EXPECT_EQ(peer_ip_for_record(c.record), c.peer) << c.key;
    }
}

TEST(PeerIp, UnusableRemoteAddressesGiveTheLocalOne) {
    struct Case {
        std::string remote;
        std::string peer;
    };
    const Case cases[] = {
        {"0.0.0.0", "192.168.1.20"},  {"::", "192.168.1.20"}, {"::0", "192.168.1.20"},
        {"*", "192.168.1.20"},        {"::1", "::1"},         {"127.0.0.1", "127.0.0.1"},
        {"0.0.0.0%lo", "0.0.0.0%lo"}, {"::00", "::00"},       {"", ""},
    };
    for (const Case& c : cases) {
        auto r = make_record("tcp", "192.168.1.20", 1, c.remote, 2, 1, "ESTAB");
        EXPECT_EQ(peer_ip_for_record(r), c.peer) << c.remote;
    }
}

TEST(RecordJson, ConnectionRecordHasTwentyOneKeysInFieldOrder) {
    auto r = make_record("tcp", "10.0.0.5", 40022, "203.0.113.9", 4444, std::nullopt, "ESTAB");
    r.recv_q = 3;
    r.send_q = 4;
    r.observed_at = "2024-05-01T12:00:03.417211+00:00";
    r.classification = "i2p_likely";
    r.action = "observe";
    r.duration_seconds = 7;
    r.reconnect_count = 2;
    r.service_name = "I2P HTTP Proxy";
    r.process_description = "Unknown Process";
    // Comparing the whole serialized text fixes key order as well as values, since a boost::json
    // object keeps insertion order. An absent pid must appear as null, not as the 0 used in the
    // key.
    EXPECT_EQ(json::serialize(to_json(r)),
              R"({"proto":"tcp","recv_q":3,"send_q":4,"local_ip":"10.0.0.5","local_port":40022,)"
              R"("remote_ip":"203.0.113.9","remote_port":4444,"state":"ESTAB","pid":null,)"
              R"("process_name":null,"observed_at":"2024-05-01T12:00:03.417211+00:00",)"
              R"("classification":"i2p_likely","action":"observe","note":"","first_seen":"",)"
              R"("last_seen":"","duration_seconds":7,"reconnect_count":2,)"
              R"("service_name":"I2P HTTP Proxy","process_description":"Unknown Process",)"
              R"("resolved_name":""})");

    r.pid = 2211;
    r.process_name = "java";
    json::object o = to_json(r);
    EXPECT_EQ(o.at("pid"), json::value(2211));
    EXPECT_EQ(o.at("process_name"), json::value("java"));

    // A name read as empty is written as "", an absent one as null.
    r.process_name = "";
    EXPECT_EQ(to_json(r).at("process_name"), json::value(""));
}

TEST(RecordJson, PeerRecordHasFourteenKeysInFieldOrder) {
    PeerRecord p;
    p.ip = "198.51.100.7";
    p.first_seen = "a";
    p.last_seen = "b";
    p.states = {"ESTAB"};
    // Deliberately not in ascending order: the JSON below must list the ports as stored. Lists
    // left empty must come out as [] rather than null or a missing key.
    p.local_ports = {51234, 7657};
    p.processes = {"java"};
    p.hit_count = 3;
    p.reconnect_count = 1;
    p.action = "block";
    p.blocked = true;
    EXPECT_EQ(json::serialize(to_json(p)),
              R"({"ip":"198.51.100.7","first_seen":"a","last_seen":"b","states":["ESTAB"],)"
              R"("local_ports":[51234,7657],"remote_ports":[],"processes":["java"],)"
              R"("classifications":[],"hit_count":3,"reconnect_count":1,"action":"block",)"
              R"("blocked":true,"resolved_name":"","notes":""})");
}

TEST(UtcTimestamp, SixFractionDigitsUnlessTheMicrosecondsAreZero) {
    const sys_days day = 2024y / May / 1;
    EXPECT_EQ(format_utc_iso(day + 12h + 3s + 417211us), "2024-05-01T12:00:03.417211+00:00");
    // The fraction is padded with zeros on the left; 5us written as ".5" would read back as half a
    // second.
    EXPECT_EQ(format_utc_iso(day + 12h + 3s + 5us), "2024-05-01T12:00:03.000005+00:00");
    EXPECT_EQ(format_utc_iso(day + 12h), "2024-05-01T12:00:00+00:00");
    EXPECT_EQ(format_utc_iso(sys_days{1999y / December / 31} + 23h + 59min + 59s),
              "1999-12-31T23:59:59+00:00");

    // Text order is time order, the fractionless second included.
    EXPECT_LT(format_utc_iso(day + 12h), format_utc_iso(day + 12h + 1us));

    const std::string now = utc_now_iso();
    // The fraction is optional in the pattern because the clock may fall exactly on a whole
    // second.
    EXPECT_TRUE(
        std::regex_match(now, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")))
        << now;
    auto parsed = parse_iso(now);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->has_offset);
    EXPECT_LT(abs(parsed->instant - system_clock::now()), 5s);
}

TEST(ParseIso, ReadsOffsetsAndZonelessTimes) {
    const auto noon = sys_days{2024y / May / 1} + 12h;
    struct Case {
        std::string text;
        sys_time<microseconds> instant;
        bool has_offset;
    };
    // Offsets are subtracted to reach UTC: 14:30 at +02:30 and 07:00 at -05:00 are both 12:00. A
    // short fraction is scaled, so .5 means 500000us. Text without an offset is taken as UTC, and
    // has_offset is the only sign of the difference.
    const Case cases[] = {
        {"2024-05-01T12:00:00+00:00", noon, true},
        {"2024-05-01T12:00:00Z", noon, true},
        {"2024-05-01T14:30:00+02:30", noon, true},
        {"2024-05-01T07:00:00-05:00", noon, true},
        {"2024-05-01T12:00:00.417211+00:00", noon + 417211us, true},
        {"2024-05-01T12:00:00.5+00:00", noon + 500000us, true},
        {"2024-05-01T12:00:00", noon, false},
        {"2024-05-01 12:00", noon, false},
        {"2024-05-01", sys_days{2024y / May / 1}, false},
    };
    for (const Case& c : cases) {
        auto parsed = parse_iso(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->instant, c.instant) << c.text;
        EXPECT_EQ(parsed->has_offset, c.has_offset) << c.text;
    }
}

TEST(ParseIso, UnreadableInputGivesNothing) {
    // Besides impossible dates and hours, these cover an offset cut short, trailing text, a point
    // without digits and a month and day without leading zeros.
    for (const char* text :
         {"", "garbage", "2024-13-01", "2024-02-30", "2024-05-01T25:00:00", "2024-05-01T12:00:00+0",
          "2024-05-01T12:00:00 junk", "2024-05-01T12:00:00.", "2024-5-1"}) {
        EXPECT_FALSE(parse_iso(text)) << text;
    }
    const json::value number = 5;
    const json::value text = "2024-05-01T12:00:00Z";
    // The cast selects the overload for a JSON value pointer, where null can stand for a missing
    // member, as if_contains returns it.
    EXPECT_FALSE(parse_iso(static_cast<const json::value*>(nullptr)));
    EXPECT_FALSE(parse_iso(&number));
    EXPECT_TRUE(parse_iso(&text));
}

TEST(SafeInt, DecimalWithSignAndBlanksElseTheDefault) {
    struct Case {
        std::string text;
        std::int64_t expected;
    };
    // The default -9 is the result of no valid text here, so a fallback cannot pass for a parsed
    // number. Twenty nines exceed 64 bits and give the default instead of being clamped.
    const Case cases[] = {
        {" 42 ", 42}, {"-1", -1},  {"+7", 7},   {"4096", 4096}, {"007", 7},
        {"*", -9},    {"", -9},    {"-", -9},   {"+", -9},      {"0x10", -9},
        {"1.5", -9},  {"4 2", -9}, {"+-1", -9}, {"--1", -9},    {"99999999999999999999", -9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(safe_int(c.text, -9), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(safe_int("*"), 0);
    EXPECT_EQ(safe_int(std::nullopt, 3), 3);
}

TEST(ValidUtf8, InvalidSequencesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
    };
    // A sequence cut short is replaced once as a whole, because E2 82 is a valid beginning. In E0
    // 80 AF the 80 may not follow E0, so E0 is replaced alone and each leftover continuation byte
    // after it, giving three. The "a\xFF" literal is split because a following b would be read as
    // another hex digit of the escape.
    const Case cases[] = {
        {"plain java", "plain java"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},                        // overlong "/"
        {"\xE0\x80\xAF", fffd + fffd + fffd},             // overlong, three bytes
        {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate U+D800
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x82", fffd},                               // cut short at the end
        {"\xE2\x82x", fffd + "x"},                        // cut short before ASCII
        {"\x80", fffd},                                   // stray continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_valid_utf8(c.input), c.expected);
    }
}

}  // namespace
}  // namespace ondrel
