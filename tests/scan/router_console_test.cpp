// The router console's pages as two versions of i2pd write them (saved from
// the private test network of tools/i2p-testnet), and pages no console writes.

#include "scan/router_console.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace ondrel {
namespace {

std::string console_page(const std::string& name) {
    return testing::read_fixture("router/console/" + name);
}

// The byte counts come in the page's order, sent before received, so "[5:6]" is 5 sent and 6
// received.
ConsoleSession session(std::string transport, std::string hash, std::string address,
                       std::int64_t port, bool outgoing, std::uint64_t sent,
                       std::uint64_t received) {
    return {
        std::move(transport), std::move(hash), std::move(address), port, outgoing, sent, received};
}

// The sessions are listed in the order of the page, since whole vectors are compared.
struct PageCase {
    const char* file;
    std::vector<ConsoleSession> sessions;
};

TEST(RouterConsolePage, ReadsEverySessionOfBothVersions) {
    const PageCase cases[] = {
        // 2.56: a session the peer opened has the arrow after the address.
        {"r1-2.56.0-transports.html",
         {session("NTCP2", "wWYA", "10.77.0.2", 58254, false, 57354, 50663),
          session("NTCP2", "OOC6", "10.77.0.4", 54940, false, 33656, 23111),
          session("NTCP2", "VQQ0", "10.77.0.5", 34564, false, 21759, 24353),
          session("SSU2", "9qxm", "10.77.0.3", 19003, false, 92271, 80480)}},
        // One it opened has it before the hash.
        {"r3-2.56.0-transports.html",
         {session("SSU2", "Aqng", "10.77.0.1", 19001, true, 80480, 92271)}},
        // 2.45.1 writes it before the hash.
        {"r4-2.45.1-transports.html",
         {session("NTCP2", "Aqng", "10.77.0.1", 19001, true, 23111, 33656),
          session("NTCP2", "wWYA", "10.77.0.2", 19002, true, 17780, 12437)}},
    };
    for (const PageCase& page : cases) {
        SCOPED_TRACE(page.file);
        const auto sessions = read_transports_page(console_page(page.file));
        ASSERT_TRUE(sessions.has_value());
        EXPECT_EQ(*sessions, page.sessions);
    }
}

// A page built the way i2pd builds its transports page.
std::string transports_page(const std::string& items, const std::string& slide = "slide_ssu2") {
    // Only the id of the slide varies. The label says SSU2 and a count of 1 whatever the items
    // are, so the tests also show that the reader goes by the id and relies on neither the label
    // nor the count.
    return "<html><head><title>Purple I2P Webconsole</title></head><body>"
           "<div class=\"menu\"><a href=\"/?page=transports\">Transports</a></div>"
           "<div class=\"content\"><b>Transports:</b><br>\r\n<div class='slide'><label for='" +
           slide + "'><b>SSU2</b> ( 1 )</label>\r\n<input type=\"checkbox\" id=\"" + slide +
           "\" />\r\n<div class=\"slidecontent list\">" + items +
           "</div>\r\n</div>\r\n</div></body></html>\r\n";
}

// The text goes in unescaped, so a test writes the arrow as the page does, as the entity &#8658;.
std::string item(const std::string& text) {
    return "<div class=\"listitem\">\r\n" + text + "</div>\r\n";
}

TEST(RouterConsolePage, ReadsTheFormsASessionLineTakes) {
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::vector<ConsoleSession>> sessions;
    };
    // An empty list and nullopt mean different things here. A page without sessions, or with a
    // list of another kind, reads as no sessions; a single session line that cannot be read makes
    // the whole page unreadable, so that no incomplete list passes for the full one. Further marks
    // in brackets after the byte counts are accepted, loose words are not.
    const Case cases[] = {
        {"IPv6, with relay tag, queue and slow marks",
         transports_page(
             item("Zz~9: [2001:db8::7]:19001 &#8658;  [5:6] [itag:77] [queue:3] [slow]"),
             "slide_ssu2v6"),
         std::vector{session("SSU2", "Zz~9", "2001:db8::7", 19001, false, 5, 6)}},
        {"no sessions", transports_page(""), std::vector<ConsoleSession>{}},
        {"no arrow", transports_page(item("Zz~9: 10.0.0.1:19001 [5:6]")), std::nullopt},
        {"two arrows", transports_page(item(" &#8658; Zz~9: 10.0.0.1:19001 &#8658; [5:6]")),
         std::nullopt},
        {"no address", transports_page(item("Zz~9: router:19001 &#8658; [5:6]")), std::nullopt},
        {"port 0", transports_page(item("Zz~9: 10.0.0.1:0 &#8658; [5:6]")), std::nullopt},
        {"bytes no number", transports_page(item("Zz~9: 10.0.0.1:1 &#8658; [5:x]")), std::nullopt},
        {"bytes too large",
         transports_page(item("Zz~9: 10.0.0.1:1 &#8658; [5:99999999999999999999999]")),
         std::nullopt},
        {"words after", transports_page(item("Zz~9: 10.0.0.1:1 &#8658; [5:6] more")), std::nullopt},
        // Latin-1 where UTF-8 is said: the hash does not read.
        {"wrong encoding", transports_page(item("Z\xe9z9: 10.0.0.1:1 &#8658; [5:6]")),
         std::nullopt},
        {"a list of another kind", transports_page(item("anything at all"), "slide_tunnels"),
         std::vector<ConsoleSession>{}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(read_transports_page(test.page), test.sessions);
    }
}

TEST(RouterConsolePage, RefusesWhatIsNoWholeConsolePage) {
    const std::string real = console_page("r1-2.56.0-transports.html");
    // Cut right after a complete session line: the parser alone would read
    // the sessions before the cut as all there are.
    const std::size_t after_first = real.find("</div>", real.find("wWYA")) + 6;
    // A byte order mark and then a zero after every byte, which is how little-endian UTF-16 writes
    // ASCII text.
    std::string utf16 = "\xff\xfe";
    for (const char c : real) {
        utf16 += c;
        utf16 += '\0';
    }
    // Each page must be refused by both readers. The other server's page is complete HTML, so a
    // proper ending is not enough to be accepted. The huge one exceeds the size limit by its
    // padding alone and still ends in closing tags.
    const std::pair<const char*, std::string> pages[] = {
        {"empty", ""},
        {"cut short", real.substr(0, after_first)},
        {"cut in a line", real.substr(0, real.find("wWYA") + 10)},
        {"not HTML", "{\"sessions\": []}"},
        {"binary", std::string("\0\x01\x02\xff</html>", 9)},
        {"another server's page", "<html><body><h1>It works</h1></body></html>"},
        {"UTF-16", utf16},
        {"huge", real.substr(0, real.size() - 20) + std::string(MAX_CONSOLE_PAGE_BYTES, ' ') +
                     "</body></html>"},
    };
    for (const auto& [name, page] : pages) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_transports_page(page), std::nullopt);
        EXPECT_EQ(read_main_page(page), std::nullopt);
    }
}

TEST(RouterConsolePage, ReadsManySessions) {
    std::string items;
    for (int i = 0; i < 5000; ++i) {
        // The third number of the address is i / 250 and the last i % 250 + 1, so all addresses
        // are valid and differ. The last session, i = 4999, gets 19 and 250. The hashes repeat
        // after ten, so sessions with the same hash must stay separate.
        items += item("Ab" + std::to_string(i % 10) + "d: 10.1." + std::to_string(i / 250) + "." +
                      std::to_string(i % 250 + 1) + ":19001 &#8658;  [1:2]");
    }
    const auto sessions = read_transports_page(transports_page(items));
    ASSERT_TRUE(sessions.has_value());
    ASSERT_EQ(sessions->size(), 5000u);
    EXPECT_EQ(sessions->back().address, "10.1.19.250");
}

TEST(RouterConsolePage, ReadsTheMainPageOfBothVersions) {
    ConsoleStatus new_router;
    new_router.network_status = "Unknown";
    new_router.received_rate = "4.20 KiB/s";
    new_router.sent_rate = "4.75 KiB/s";
    new_router.routers = 5;
    new_router.floodfills = 2;
    new_router.client_tunnels = 13;
    new_router.transit_tunnels = 84;
    // A copy, so what is not set again below, the 2 floodfills, is expected of both routers.
    ConsoleStatus old_router = new_router;
    old_router.network_status = "Testing";
    old_router.received_rate = "1.90 KiB/s";
    old_router.sent_rate = "1.55 KiB/s";
    old_router.routers = 4;
    old_router.client_tunnels = 22;
    old_router.transit_tunnels = 11;

    EXPECT_EQ(read_main_page(console_page("r1-2.56.0-main.html")), new_router);
    EXPECT_EQ(read_main_page(console_page("r4-2.45.1-main.html")), old_router);
    // The text leaves out the floodfills, though they are read from the page.
    EXPECT_EQ(console_status_text(new_router),
              "network Unknown, in 4.20 KiB/s, out 4.75 KiB/s, 5 routers, 13 client and 84 "
              "transit tunnels");
    // The transports page is no main page, nor the other way round.
    EXPECT_EQ(read_main_page(console_page("r1-2.56.0-transports.html")), std::nullopt);
    // Here the result is an empty list and not nullopt: the main page is a whole console page that
    // merely holds no list of sessions.
    EXPECT_EQ(read_transports_page(console_page("r1-2.56.0-main.html")),
              std::vector<ConsoleSession>{});
}

}  // namespace
}  // namespace ondrel
