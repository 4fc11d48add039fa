/*
 * Checks a string type that keeps equal texts as one shared copy. Contents are compared through
 * its views, conversions and operators, while sharing is shown by comparing data() pointers, since
 * equal contents alone would also hold for separate copies. Empty, very long and concurrently
 * added texts get tests of their own.
 */
#include "core/shared_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ondrel {
namespace {

using namespace std::string_view_literals;

TEST(SharedText, EqualTextsShareOneCopyAndReadBackWhole) {
    // Short texts, texts past the 15 bytes a std::string holds inline, a zero
    // byte inside, UTF-8, and texts that differ only at their end.
    const std::string_view texts[] = {
        "x"sv,
        "ESTAB"sv,
        "ESTAB "sv,
        "ESTA"sv,
        "2024-05-01T10:15:00.123456+00:00"sv,
        "2024-05-01T10:15:00.123457+00:00"sv,
        "a\0b"sv,
        "a"sv,
        "Java process, possibly I2P router \xE2\x80\x94 \xEF\xBF\xBD"sv,
    };
    std::vector<SharedText> first;
    for (std::string_view text : texts) {
        first.emplace_back(text);
    }
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(std::string(texts[i]));
        const SharedText& shared = first[i];
        EXPECT_EQ(shared.view(), texts[i]);
        EXPECT_EQ(shared.size(), texts[i].size());
        EXPECT_EQ(shared.str(), std::string(texts[i]));
        // The terminator sits after the full length; for "a\0b" that is index 3, although a zero
        // byte already stands at index 1.
        EXPECT_EQ(shared.c_str()[shared.size()], '\0');
        EXPECT_FALSE(shared.empty());

        // From each kind of text, built again: the same copy.
        const std::string owned(texts[i]);
        // The owned string lies at another address than the literal, so matching data() pointers
        // must come from lookup by content.
        for (const SharedText& again : {SharedText(texts[i]), SharedText(owned)}) {
            EXPECT_EQ(again, shared);
            EXPECT_EQ(again.data(), shared.data());
        }
        // Each pair is tried in both orders, itself included. "a" against "a\0b" would fail if
        // comparison stopped at the zero byte.
        for (std::size_t j = 0; j < std::size(texts); ++j) {
            EXPECT_EQ(shared == first[j], i == j) << std::string(texts[j]);
            EXPECT_EQ(shared.compare(first[j]) < 0, texts[i] < texts[j]);
            EXPECT_EQ(shared < first[j], texts[i] < texts[j]);
        }
    }
}

TEST(SharedText, EmptyTextNeedsNoCopyAndEqualsEveryEmptyText) {
    // A default std::string_view has a null data pointer, yet c_str() must still give a readable
    // empty string.
    const SharedText empties[] = {SharedText(), SharedText(""), SharedText(std::string()),
                                  SharedText(std::string_view())};
    for (const SharedText& empty : empties) {
        EXPECT_TRUE(empty.empty());
        EXPECT_EQ(empty.size(), 0u);
        EXPECT_EQ(empty.view(), "");
        EXPECT_STREQ(empty.c_str(), "");
        EXPECT_EQ(empty, SharedText());
        EXPECT_EQ(empty, "");
        EXPECT_NE(empty, SharedText(" "));
    }
    SharedText assigned("tcp");
    assigned = "";
    EXPECT_TRUE(assigned.empty());
}

TEST(SharedText, ReadsAsTheTextItHolds) {
    SharedText text;
    text = std::string("udp6");
    EXPECT_EQ(text, "udp6");
    EXPECT_EQ(text, std::string("udp6"));
    EXPECT_EQ(text, "udp6"sv);
    EXPECT_NE(text, "udp");
    EXPECT_TRUE(text.starts_with("udp"));
    // The prefix asked for is longer than the text held, which must give false.
    EXPECT_FALSE(text.starts_with("udp64"));
    EXPECT_EQ("udp6", text);
    const std::string_view view = text;
    EXPECT_EQ(view, "udp6");
    std::string joined = "proto=";
    joined += text;
    EXPECT_EQ(joined, "proto=udp6");
    std::ostringstream printed;
    printed << text;
    EXPECT_EQ(printed.str(), "udp6");
}

TEST(SharedText, TextsLongerThanAPoolBlockAreKeptWhole) {
    std::string long_text(300 * 1024, 'n');
    // A last byte unlike the filling shows whether the end of the 307,200 bytes was copied
    // correctly.
    long_text.back() = 'e';
    const SharedText shared(long_text);
    EXPECT_EQ(shared.view(), long_text);
    EXPECT_EQ(SharedText(long_text).data(), shared.data());
}

TEST(SharedText, TwoThreadsInterningTheSameTextsGetTheSameCopies) {
    // Long enough texts that the pool takes several blocks while both threads
    // add to it, so that a text moved or torn by a racing write would show.
    constexpr int COUNT = 3000;
    auto text_of = [](int i) {
        return "concurrent-" + std::to_string(i) +
               std::string(200, static_cast<char>('a' + i % 26));
    };
    // Both vectors have their full size before the threads start, and each thread writes only its
    // own, so the pool is the only thing they contend for.
    std::vector<SharedText> forward(COUNT);
    std::vector<SharedText> backward(COUNT);
    std::thread first([&] {
        for (int i = 0; i < COUNT; ++i) {
            forward[i] = text_of(i);
        }
    });
    std::thread second([&] {
        // Running the opposite way lets each thread add texts that the other has yet to reach.
        for (int i = COUNT - 1; i >= 0; --i) {
            backward[i] = text_of(i);
        }
    });
    // Both joins must come before the vectors are read, or the checks would race with the writes.
    first.join();
    second.join();
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(forward[i].data(), backward[i].data()) << i;
        ASSERT_EQ(forward[i].view(), text_of(i)) << i;
    }
}

}  // namespace
}  // namespace ondrel
