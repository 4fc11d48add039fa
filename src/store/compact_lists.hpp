#pragma once
// The lists and texts of a stored peer, each in one word.
//
// A peer of a busy router has one state, one process, one class and a few
// ports, and 10^5 peers hold them for the whole run. As JSON arrays each list
// costs a container and a value per element. Here a list of texts holds its
// one text in its own word, a list of ports holds up to three ports there,
// and only a longer list takes a block on the heap: [size][capacity][items].
// TextList's texts are SharedTexts (a peer's list texts repeat across peers);
// OwnedText is for a text that changes often and must be freed when replaced,
// which the shared pool never does.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "core/shared_text.hpp"

namespace ondrel {

namespace compact_detail {

// The top bit of a list's word marks a heap block: user-space addresses have
// it clear.
inline constexpr std::uint64_t BLOCK_TAG = std::uint64_t{1} << 63;

// [size][capacity] followed by the items, which are trivially copyable.
template <typename Item>
struct ListBlock {
    std::uint32_t size;
    std::uint32_t capacity;

    Item* items() noexcept { return reinterpret_cast<Item*>(this + 1); }
    const Item* items() const noexcept { return reinterpret_cast<const Item*>(this + 1); }

    // A block with room for `capacity` items holding the first `size` of `items`.
    static ListBlock* make(std::uint32_t capacity, const Item* items, std::uint32_t size) {
        auto* block = static_cast<ListBlock*>(
            ::operator new (sizeof(ListBlock) + std::size_t{capacity} * sizeof(Item)));
        block->size = size;
        block->capacity = capacity;
        if (size != 0) {
            std::memcpy(static_cast<void*>(block->items()), items, size * sizeof(Item));
        }
        return block;
    }
    static void free(ListBlock* block) noexcept { ::operator delete(block); }

    static ListBlock* from_word(std::uint64_t word) noexcept {
        return reinterpret_cast<ListBlock*>(static_cast<std::uintptr_t>(word & ~BLOCK_TAG));
    }
    std::uint64_t word() const noexcept {
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this)) | BLOCK_TAG;
    }
};
static_assert(sizeof(ListBlock<SharedText>) == 8 && alignof(SharedText) <= 8);

// The word of a copy of a list: a word that holds its items is copied as it
// is, a block is copied whole.
template <typename Item>
std::uint64_t copied_block_word(std::uint64_t word) {
    if ((word & BLOCK_TAG) == 0) {
        return word;
    }
    const ListBlock<Item>* block = ListBlock<Item>::from_word(word);
    return ListBlock<Item>::make(block->capacity, block->items(), block->size)->word();
}

// Appends to a list in a block, moving it to a block twice as large when full.
template <typename Item>
std::uint64_t appended_to_block(std::uint64_t word, Item item) {
    ListBlock<Item>* block = ListBlock<Item>::from_word(word);
    if (block->size == block->capacity) {
        ListBlock<Item>* grown =
            ListBlock<Item>::make(block->capacity * 2, block->items(), block->size);
        ListBlock<Item>::free(block);
        block = grown;
    }
    block->items()[block->size++] = item;
    return block->word();
}

}  // namespace compact_detail

// A list of texts in insertion order: empty (0), one text held in the word
// (a SharedText handle, never 0), or a heap block for more, and for a single
// "" (whose handle would read as empty).
class TextList {
  public:
    TextList() noexcept = default;
    TextList(const TextList& other)
        : word_(compact_detail::copied_block_word<SharedText>(other.word_)) {}
    TextList(TextList&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    TextList& operator=(TextList other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~TextList() {
        if (_in_block()) {
            Block::free(Block::from_word(word_));
        }
    }

    bool empty() const noexcept { return word_ == 0; }
    std::size_t size() const noexcept {
        return word_ == 0 ? 0 : _in_block() ? Block::from_word(word_)->size : 1;
    }
    SharedText operator[](std::size_t i) const noexcept {
        return _in_block() ? Block::from_word(word_)->items()[i] : std::bit_cast<SharedText>(word_);
    }
    bool contains(std::string_view text) const noexcept {
        for (std::size_t i = 0, n = size(); i < n; ++i) {
            if ((*this)[i] == text) {
                return true;
            }
        }
        return false;
    }
    void push_back(SharedText text) {
        if (word_ == 0 && !text.empty()) {
            word_ = std::bit_cast<std::uint64_t>(text);
        } else if (_in_block()) {
            word_ = compact_detail::appended_to_block(word_, text);
        } else {
            const SharedText held[] = {std::bit_cast<SharedText>(word_), text};
            const std::uint32_t size = word_ == 0 ? 1 : 2;
            word_ = Block::make(4, held + (2 - size), size)->word();
        }
    }

  private:
    using Block = compact_detail::ListBlock<SharedText>;
    bool _in_block() const noexcept { return (word_ & compact_detail::BLOCK_TAG) != 0; }

    std::uint64_t word_ = 0;
};

// A list of ports (0..65535) in insertion order: up to three in the word
// (bits 0-47, their count in bits 48-49), more in a heap block.
class PortList {
  public:
    PortList() noexcept = default;
    PortList(const PortList& other)
        : word_(compact_detail::copied_block_word<std::uint16_t>(other.word_)) {}
    PortList(PortList&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
    PortList& operator=(PortList other) noexcept {
        std::swap(word_, other.word_);
        return *this;
    }
    ~PortList() {
        if (_in_block()) {
            Block::free(Block::from_word(word_));
        }
    }

    bool empty() const noexcept { return word_ == 0; }
    std::size_t size() const noexcept {
        return _in_block() ? Block::from_word(word_)->size : static_cast<std::size_t>(word_ >> 48);
    }
    std::uint16_t operator[](std::size_t i) const noexcept {
        return _in_block() ? Block::from_word(word_)->items()[i]
                           : static_cast<std::uint16_t>(word_ >> (16 * i));
    }
    bool contains(std::uint16_t port) const noexcept {
        for (std::size_t i = 0, n = size(); i < n; ++i) {
            if ((*this)[i] == port) {
                return true;
            }
        }
        return false;
    }
    void push_back(std::uint16_t port) {
        if (_in_block()) {
            word_ = compact_detail::appended_to_block(word_, port);
            return;
        }
        const std::size_t held = size();
        if (held < INLINE_PORTS) {
            word_ = (word_ & ((std::uint64_t{1} << (16 * held)) - 1)) |
                    (std::uint64_t{port} << (16 * held)) | (std::uint64_t{held + 1} << 48);
            return;
        }
        std::uint16_t ports[INLINE_PORTS + 1];
        for (std::size_t i = 0; i < INLINE_PORTS; ++i) {
            ports[i] = (*this)[i];
        }
        ports[INLINE_PORTS] = port;
        word_ = Block::make(8, ports, INLINE_PORTS + 1)->word();
    }

  private:
    using Block = compact_detail::ListBlock<std::uint16_t>;
    static constexpr std::size_t INLINE_PORTS = 3;
    bool _in_block() const noexcept { return (word_ & compact_detail::BLOCK_TAG) != 0; }

    std::uint64_t word_ = 0;
};

// A text of its own on the heap, [size][characters], freed with it; null for "".
class OwnedText {
  public:
    OwnedText() noexcept = default;
    explicit OwnedText(std::string_view text) : block_(_make(text)) {}
    OwnedText(const OwnedText& other) : block_(_make(other.view())) {}
    OwnedText(OwnedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    OwnedText& operator=(OwnedText other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~OwnedText() { ::operator delete(block_); }

    bool empty() const noexcept { return block_ == nullptr; }
    std::string_view view() const noexcept {
        if (block_ == nullptr) {
            return {};
        }
        std::uint32_t size = 0;
        std::memcpy(&size, block_, sizeof size);
        return {block_ + sizeof size, size};
    }

  private:
    static char* _make(std::string_view text) {
        if (text.empty()) {
            return nullptr;
        }
        const auto size = static_cast<std::uint32_t>(text.size());
        auto* block = static_cast<char*>(::operator new(sizeof size + text.size()));
        std::memcpy(block, &size, sizeof size);
        std::memcpy(block + sizeof size, text.data(), text.size());
        return block;
    }

    char* block_ = nullptr;
};

}  // namespace ondrel
