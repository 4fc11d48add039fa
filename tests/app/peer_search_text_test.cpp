// The peer table's search text of a compact peer entry is the text its JSON
// form gives, for entries in the written form and in every other form.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "app/peer_filter.hpp"
#include "store/peer_entry.hpp"
#include "store/peer_entry_cases.hpp"

namespace ondrel {
namespace {

TEST(PeerSearchText, OfACompactEntryIsThatOfItsJsonForm) {
    for (const testing::PeerEntryCase& c : testing::peer_entry_cases()) {
        SCOPED_TRACE(c.name);
        const PeerEntry entry =
            PeerEntry::from_json(boost::json::value(c.value), testing::PEER_CASE_KEY);
        std::string typed;
        append_peer_search_text(typed, entry, testing::PEER_CASE_KEY);
        std::string expected;
        append_peer_search_text(expected,
                                c.value.is_object() ? c.value.get_object() : boost::json::object{},
                                testing::PEER_CASE_KEY);
        EXPECT_EQ(typed, expected);
    }
}

}  // namespace
}  // namespace ondrel
