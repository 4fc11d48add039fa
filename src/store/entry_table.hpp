#pragma once
// An insertion-ordered map from text keys to entries: how the store holds a
// growing map (the connection history) without a JSON value per entry.
//
// Every key gets an id when it is first put, in insertion order, and ids are
// never given twice. Removing an entry moves no other id, so a piece of work
// that walks the table in slices, letting the store lock go in between, can
// keep "the next id" as its place whatever was added or removed meanwhile.
// The order of the table is the order of its ids: a new key goes last, a put
// of a key already there replaces its entry in place (as put_member and
// Boost's reading of a duplicate key do), and removals keep the order of the
// rest. Ids live in memory only; a load gives them anew in file order.
//
// The entries sit in chunks of CHUNK_IDS consecutive ids, each holding only
// the ids still present, in order, so that a removal shifts at most one
// chunk and leaves nothing behind once its chunk has shrunk. A key is held
// once, in a block of its own together with its id, which the index of keys
// points to: key -> id -> entry needs no second map.
//
// Pointers and references to entries stay valid until the next put of a new
// key or the next removal.

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace ondrel {

template <typename Entry>
class EntryTable {
  public:
    using Id = std::uint64_t;
    static constexpr Id CHUNK_IDS = 1024;

    EntryTable() = default;
    EntryTable(EntryTable&&) noexcept = default;
    EntryTable& operator=(EntryTable&&) noexcept = default;

    std::size_t size() const { return index_.size(); }
    bool empty() const { return index_.empty(); }
    // The id the next new key gets: every id given so far is below it.
    Id end_id() const { return next_id_; }

    Entry* find(std::string_view key) {
        const auto found = index_.find(key);
        return found == index_.end() ? nullptr : at(id_in(*found));
    }
    const Entry* find(std::string_view key) const {
        return const_cast<EntryTable*>(this)->find(key);
    }
    std::optional<Id> id_of(std::string_view key) const {
        const auto found = index_.find(key);
        return found == index_.end() ? std::nullopt : std::optional<Id>(id_in(*found));
    }
    // The entry of an id; nullptr for an id removed or never given.
    Entry* at(Id id) {
        Slot* slot = _slot(id);
        return slot == nullptr ? nullptr : &slot->entry;
    }
    const Entry* at(Id id) const { return const_cast<EntryTable*>(this)->at(id); }

    struct Put {
        Id id;
        bool added;  // false when the key was there and its entry replaced
        Entry& entry;
    };
    Put put(std::string_view key, Entry entry) {
        if (const auto found = index_.find(key); found != index_.end()) {
            const Id id = id_in(*found);
            Entry& stored = *at(id);
            stored = std::move(entry);
            return {id, false, stored};
        }
        const Id id = next_id_;
        KeyBlock block = _key_block(key, id);
        Chunk& chunk = _chunk_for_new(id);
        _make_room(chunk);
        chunk.offsets.push_back(static_cast<std::uint16_t>(id % CHUNK_IDS));
        chunk.entries.push_back({std::move(block), std::move(entry)});
        try {
            index_.insert(chunk.entries.back().key.get());
        } catch (...) {
            chunk.offsets.pop_back();
            chunk.entries.pop_back();
            throw;
        }
        ++next_id_;
        return {id, true, chunk.entries.back().entry};
    }

    // Gives whether the key was there. The other entries keep their ids and order.
    bool remove(std::string_view key) {
        const auto found = index_.find(key);
        if (found == index_.end()) {
            return false;
        }
        const Id id = id_in(*found);
        index_.erase(found);
        Chunk& chunk = chunks_[static_cast<std::size_t>(id / CHUNK_IDS - first_chunk_)];
        const std::size_t place = _place(chunk, id);
        chunk.offsets.erase(chunk.offsets.begin() + static_cast<std::ptrdiff_t>(place));
        chunk.entries.erase(chunk.entries.begin() + static_cast<std::ptrdiff_t>(place));
        // A chunk gives its room back as it empties, so that what removals
        // leave behind stays within twice what the entries take.
        if (chunk.entries.size() < chunk.entries.capacity() / 2) {
            chunk.offsets.shrink_to_fit();
            chunk.entries.shrink_to_fit();
        }
        while (!chunks_.empty() && chunks_.front().entries.empty()) {
            chunks_.pop_front();
            ++first_chunk_;
        }
        return true;
    }

    // Calls fn(id, key, entry) for every entry from id `first` on, in order,
    // until fn gives false. Gives the id to go on from: the one after the
    // last entry visited, or end_id() once every entry was.
    template <typename Fn>
    Id visit_from(Id first, Fn&& fn) const {
        if (chunks_.empty()) {
            return next_id_;
        }
        std::size_t c = first / CHUNK_IDS < first_chunk_
                            ? 0
                            : static_cast<std::size_t>(first / CHUNK_IDS - first_chunk_);
        for (; c < chunks_.size(); ++c) {
            const Chunk& chunk = chunks_[c];
            const Id base = (first_chunk_ + c) * CHUNK_IDS;
            std::size_t i = first <= base ? 0 : _place(chunk, first);
            for (; i < chunk.entries.size(); ++i) {
                const Id id = base + chunk.offsets[i];
                const Slot& slot = chunk.entries[i];
                if (!fn(id, key_in(slot.key.get()), std::as_const(slot.entry))) {
                    return id + 1;
                }
            }
        }
        return next_id_;
    }

    // Room for this many keys in the index, which otherwise grows by doubling.
    void reserve(std::size_t entries) { index_.reserve(entries); }
    // Removes every entry. Ids go on from where they were.
    void clear() {
        index_.clear();
        chunks_.clear();
        first_chunk_ = next_id_ / CHUNK_IDS;
    }

  private:
    // [Id][uint32 length][characters]
    using KeyBlock = std::unique_ptr<char[]>;
    static constexpr std::size_t KEY_AT = sizeof(Id) + sizeof(std::uint32_t);

    static Id id_in(const char* block) {
        Id id = 0;
        std::memcpy(&id, block, sizeof id);
        return id;
    }
    static std::string_view key_in(const char* block) {
        std::uint32_t size = 0;
        std::memcpy(&size, block + sizeof(Id), sizeof size);
        return {block + KEY_AT, size};
    }
    static KeyBlock _key_block(std::string_view key, Id id) {
        if (key.size() > UINT32_MAX) {
            throw std::length_error("key too long");
        }
        const auto size = static_cast<std::uint32_t>(key.size());
        KeyBlock block = std::make_unique_for_overwrite<char[]>(KEY_AT + key.size());
        std::memcpy(block.get(), &id, sizeof id);
        std::memcpy(block.get() + sizeof id, &size, sizeof size);
        std::memcpy(block.get() + KEY_AT, key.data(), key.size());
        return block;
    }

    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const noexcept {
            return std::hash<std::string_view>()(key);
        }
        std::size_t operator()(const char* block) const noexcept { return (*this)(key_in(block)); }
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(const char* a, const char* b) const noexcept { return a == b; }
        bool operator()(const char* a, std::string_view b) const noexcept { return key_in(a) == b; }
        bool operator()(std::string_view a, const char* b) const noexcept { return a == key_in(b); }
    };

    struct Slot {
        KeyBlock key;
        Entry entry;
    };
    // The entries of the ids first_chunk_ * CHUNK_IDS + [0, CHUNK_IDS) still
    // present, by id: `offsets` holds each one's id within the chunk.
    struct Chunk {
        std::vector<std::uint16_t> offsets;
        std::vector<Slot> entries;
    };

    // The place in `chunk` of the first id at or after `id`.
    static std::size_t _place(const Chunk& chunk, Id id) {
        const auto offset = static_cast<std::uint16_t>(id % CHUNK_IDS);
        return static_cast<std::size_t>(
            std::lower_bound(chunk.offsets.begin(), chunk.offsets.end(), offset) -
            chunk.offsets.begin());
    }

    Slot* _slot(Id id) {
        if (id >= next_id_ || chunks_.empty() || id / CHUNK_IDS < first_chunk_) {
            return nullptr;
        }
        Chunk& chunk = chunks_[static_cast<std::size_t>(id / CHUNK_IDS - first_chunk_)];
        const std::size_t place = _place(chunk, id);
        if (place == chunk.offsets.size() || chunk.offsets[place] != id % CHUNK_IDS) {
            return nullptr;
        }
        return &chunk.entries[place];
    }

    Chunk& _chunk_for_new(Id id) {
        const Id number = id / CHUNK_IDS;
        if (chunks_.empty()) {
            first_chunk_ = number;
        }
        while (first_chunk_ + chunks_.size() <= number) {
            chunks_.emplace_back();
            chunks_.back().offsets.reserve(CHUNK_IDS);
            chunks_.back().entries.reserve(CHUNK_IDS);
        }
        return chunks_.back();
    }

    // Room for one more entry at the end of a chunk that may have shrunk.
    static void _make_room(Chunk& chunk) {
        if (chunk.entries.size() == chunk.entries.capacity()) {
            const std::size_t room = std::min<std::size_t>(
                CHUNK_IDS, std::max<std::size_t>(16, 2 * chunk.entries.size()));
            chunk.offsets.reserve(room);
            chunk.entries.reserve(room);
        }
    }

    std::deque<Chunk> chunks_;
    Id first_chunk_ = 0;  // the chunk number of chunks_.front()
    Id next_id_ = 0;
    boost::unordered_flat_set<const char*, KeyHash, KeyEqual> index_;
};

}  // namespace ondrel
