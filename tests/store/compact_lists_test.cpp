// The compact lists and texts of a stored peer hold exactly what was put in.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "store/compact_lists.hpp"

namespace ondrel {
namespace {

// The lists against a vector of what was put in, across the lengths where
// they leave their word for a block and where a block grows.
TEST(CompactLists, HoldWhatWasPutInInOrder) {
    for (std::size_t length = 0; length <= 40; ++length) {
        SCOPED_TRACE(length);
        TextList texts;
        PortList ports;
        std::vector<std::string> expected_texts;
        std::vector<std::uint16_t> expected_ports;
        for (std::size_t i = 0; i < length; ++i) {
            // "" first and now and then, and ports at both ends of the range.
            expected_texts.push_back(i % 5 == 0 ? "" : "text " + std::to_string(i));
            expected_ports.push_back(static_cast<std::uint16_t>(i % 2 == 0 ? i : 65535 - i));
            texts.push_back(SharedText(expected_texts.back()));
            ports.push_back(expected_ports.back());
        }
        const TextList text_copy = texts;
        const PortList port_copy = ports;
        for (const TextList* list : std::initializer_list<const TextList*>{&texts, &text_copy}) {
            ASSERT_EQ(list->size(), length);
            EXPECT_EQ(list->empty(), length == 0);
            for (std::size_t i = 0; i < length; ++i) {
                EXPECT_EQ((*list)[i].view(), expected_texts[i]);
                EXPECT_TRUE(list->contains(expected_texts[i]));
            }
            EXPECT_FALSE(list->contains("absent"));
        }
        for (const PortList* list : std::initializer_list<const PortList*>{&ports, &port_copy}) {
            ASSERT_EQ(list->size(), length);
            EXPECT_EQ(list->empty(), length == 0);
            for (std::size_t i = 0; i < length; ++i) {
                EXPECT_EQ((*list)[i], expected_ports[i]);
                EXPECT_TRUE(list->contains(expected_ports[i]));
            }
            EXPECT_FALSE(list->contains(30000));
        }
    }
}

TEST(CompactLists, OwnedTextKeepsEveryByte) {
    for (const std::string& text :
         {std::string(), std::string("notes"), std::string("a\0b", 3), std::string(70000, 'x')}) {
        const OwnedText owned(text);
        const OwnedText copy = owned;
        EXPECT_EQ(owned.view(), text);
        EXPECT_EQ(copy.view(), text);
        EXPECT_EQ(owned.empty(), text.empty());
    }
}

}  // namespace
}  // namespace ondrel
