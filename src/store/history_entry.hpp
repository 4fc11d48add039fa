#pragma once
// One entry of the connection history, held compactly.
//
// The program writes every entry in one form: exactly the members
// first_seen, last_seen (texts), seen_count, reconnect_count (integers) and
// was_active (a truth value), in that order, then bytes_in and bytes_out
// (integers) for a connection whose traffic was known when it was last seen.
// An entry in that form is held as those values, its times as TimeText, so
// that it reads back with the same text. Anything else a hand edit can leave
// (a member of another kind, one missing or unknown, another order, a value
// that is no object) is kept aside whole as its JSON value, and the
// operations treat it exactly as they treat such a value: leniently, changing
// only the members they set. An entry kept aside that comes into the written
// form is held compactly again.
//
// Either way write() lays out the same text as the entry's JSON value would.

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>

#include "core/json_files.hpp"
#include "core/time_text.hpp"
#include "core/traffic.hpp"
#include "store/aside_value.hpp"

namespace ondrel {

class HistoryEntry {
  public:
    // What one sighting of the connection gives its record.
    struct Sighting {
        bool reconnected = false;
        std::int64_t reconnect_count = 0;
        // The stored first sighting, or the new one when none is stored as text.
        TimeText first_seen;
        // From the first to the last sighting, never negative.
        std::int64_t duration_seconds = 0;
        // What the connection moved since the entry's last reading of its
        // bytes (see moved_since); nothing when the sighting gave no bytes.
        std::optional<ByteCounts> moved;
    };

    // The entry a value stands for; `value` may be left moved from.
    static HistoryEntry from_json(boost::json::value&& value);
    static HistoryEntry from_json(const boost::json::value& value);
    // A connection's first sighting: first and last seen `now`, no counts yet,
    // not active; see() then counts the sighting.
    static HistoryEntry fresh(const TimeText& now);

    // Whether the entry is in the written form, held as its values.
    bool is_compact() const { return aside_ == nullptr; }

    // Counts a sighting at `now`. A connection in an active state counts as
    // reconnected when the entry was not active, the connection was not
    // listed by the previous scan and it had been seen before. An entry that
    // is no object is first replaced by a fresh one. Bytes, where known, are
    // kept as the entry's last reading.
    Sighting see(const TimeText& now, bool active, bool listed_last_scan,
                 const std::optional<ByteCounts>& bytes = std::nullopt);
    // Marks the entry as not active. Gives false, changing nothing, for an
    // entry that is no object.
    bool mark_inactive();
    // Whether mark_inactive could still change the entry: a mark that is
    // missing, true, or of another kind. An entry that is no object is not.
    bool may_be_active() const;
    // The first and last sighting, for a time stored as readable text.
    std::optional<TimeText::Instant> first_seen_instant() const;
    std::optional<TimeText::Instant> last_seen_instant() const;

    // What a journal line says of an entry seen again since it wrote `from`
    // whole: how many more sightings it counts, and the instant of the last
    // one. Nothing unless both are held compactly and differ in nothing else.
    struct Carried {
        std::int64_t more_sightings = 0;
        std::int64_t last_seen_micros = 0;
    };
    std::optional<Carried> carried_from(const HistoryEntry& from) const;
    // The entry that gave `carried` from `from`.
    static HistoryEntry carry(const HistoryEntry& from, const Carried& carried);

    // Lays the entry out as its JSON value.
    void write(JsonTextWriter& out) const;
    boost::json::value to_json() const;

  private:
    TimeText first_seen_;
    TimeText last_seen_;
    std::int64_t seen_count_ = 0;
    std::int64_t reconnect_count_ = 0;
    // The bytes when last seen, for has_bytes_.
    std::int64_t bytes_in_ = 0;
    std::int64_t bytes_out_ = 0;
    // The whole value of an entry not in the written form; null when it is.
    AsideValue aside_;
    bool was_active_ = false;
    bool has_bytes_ = false;

    // Holds an entry kept aside compactly once it is in the written form.
    void _compact_if_written_form();
    static bool _take_written_form(const boost::json::value& value, HistoryEntry& entry);
};

}  // namespace ondrel
