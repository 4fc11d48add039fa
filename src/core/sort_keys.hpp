#pragma once
// A stable sort of many rows by one key each, laid out for speed at 10^5 rows
// and more.
//
// A key holds the first 24 bytes of its text packed into three big-endian
// words (a number goes into the first word, mapped so that unsigned order is
// signed order), and a view of the whole text for the few keys that tie on
// those bytes. A timestamp or an address differs from the others within its
// first 24 bytes, so nearly every comparison is a few integer compares on one
// contiguous array, and each text is read once, when its key is made. Every
// number sorts before every text, numbers by value, texts by bytes (which is
// character code order for UTF-8).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel {

// A text with its first 24 bytes packed into three big-endian words, so that
// texts that differ within them compare by integer compares alone, without
// reading the text again. A number can take the first word instead.
struct PackedText {
    static constexpr std::size_t WORDS = 3;

    static PackedText of(std::string_view text);
    // Packs `value` but keeps no view of it, for a text that may still move.
    void pack(std::string_view value);
    // Negative, zero or positive as the texts compare by bytes.
    int compare(const PackedText& other) const;

    std::uint64_t words[WORDS] = {};
    std::string_view text;
};

class SortKeys {
  public:
    // Room for `rows` keys, added in row order.
    explicit SortKeys(std::size_t rows);

    void add_number(std::int64_t number);
    // `text` must stay in place until the order is taken.
    void add_text(std::string_view text);
    // Keeps a lower-cased copy of `text`.
    void add_lowered_text(std::string_view text);
    // Keeps a copy of `bytes`, compared as they are: for a key made for its
    // order, such as an address with its port.
    void add_bytes(std::string_view bytes);
    // A table cell: a whole decimal number (blanks and a sign allowed) by its
    // value, any other text by its lower-cased copy.
    void add_cell(std::string_view cell);

    // Row positions in key order; rows with equal keys keep their order, also
    // when descending.
    std::vector<std::size_t> stable_order(bool descending);

  private:
    struct Key {
        PackedText packed;
        std::uint32_t start;
        std::uint32_t length;
        std::uint32_t row;
        bool is_text;
        bool copied;  // the text is in copies_
    };
    // Negative, zero or positive as a sorts before, with or after b.
    static int compare(const Key& a, const Key& b);
    void _add_copy(std::string_view text, bool lower);

    std::vector<Key> keys_;
    std::string copies_;
};

// One cell's key on its own, ordered as SortKeys orders the keys of
// add_number and add_cell: for placing a few rows among many already sorted.
class CellKey {
  public:
    static CellKey of_number(std::int64_t number);
    static CellKey of_cell(std::string_view cell);
    static CellKey of_bytes(std::string_view bytes);

    // Negative, zero or positive as a sorts before, with or after b.
    friend int compare(const CellKey& a, const CellKey& b);

  private:
    bool is_text_ = false;
    std::int64_t number_ = 0;
    std::string text_;  // lower-cased, or bytes as given
};

// Puts `rows` in the given order of their positions.
template <typename Row>
void permute(std::vector<Row>& rows, const std::vector<std::size_t>& order) {
    std::vector<Row> ordered;
    ordered.reserve(rows.size());
    for (std::size_t position : order) {
        ordered.push_back(std::move(rows[position]));
    }
    rows = std::move(ordered);
}

}  // namespace ondrel
