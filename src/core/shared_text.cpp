#include "core/shared_text.hpp"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <vector>

namespace ondrel {

namespace {

std::string_view text_at(const char* text) {
    std::uint32_t size = 0;
    std::memcpy(&size, text - sizeof size, sizeof size);
    return {text, size};
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>()(text);
    }
    std::size_t operator()(const char* text) const noexcept { return (*this)(text_at(text)); }
};

struct TextEqual {
    using is_transparent = void;
    bool operator()(const char* a, const char* b) const noexcept { return a == b; }
    bool operator()(const char* a, std::string_view b) const noexcept { return text_at(a) == b; }
    bool operator()(std::string_view a, const char* b) const noexcept { return a == text_at(b); }
};

// The interned texts, packed one after the other in blocks that are never
// freed or moved: a handle stays valid for the life of the process.
class TextPool {
  public:
    const char* intern(std::string_view text) {
        if (text.size() > UINT32_MAX) {
            throw std::length_error("text too long to share");
        }
        std::lock_guard<std::mutex> hold(mutex_);
        if (auto found = texts_.find(text); found != texts_.end()) {
            return *found;
        }
        char* copy = _place(text);
        texts_.insert(copy);
        return copy;
    }

  private:
    static constexpr std::size_t BLOCK_SIZE = 256 * 1024;

    // Length, characters and a terminating zero at the end of the last block.
    char* _place(std::string_view text) {
        const auto size = static_cast<std::uint32_t>(text.size());
        const std::size_t needed = sizeof size + text.size() + 1;
        if (needed > left_) {
            // A text longer than a block gets a block of its own.
            const std::size_t block_size = std::max(needed, BLOCK_SIZE);
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(block_size));
            free_ = blocks_.back().get();
            left_ = block_size;
        }
        std::memcpy(free_, &size, sizeof size);
        char* copy = free_ + sizeof size;
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        free_ += needed;
        left_ -= needed;
        return copy;
    }

    std::mutex mutex_;
    boost::unordered_flat_set<const char*, TextHash, TextEqual> texts_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
};

TextPool& pool() {
    // Never destroyed: records held by static objects may still read their
    // texts while the program exits.
    static TextPool* const texts = new TextPool;
    return *texts;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const SharedText& text) {
    return out << text.view();
}

const char* SharedText::_intern(std::string_view text) {
    return text.empty() ? nullptr : pool().intern(text);
}

}  // namespace ondrel
