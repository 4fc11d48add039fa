#pragma once
// One entry of peers.json held compactly. An entry in the written form of a
// PeerRecord of its key (core/records.hpp: the fourteen members in their
// order and of their kinds, then the two byte counts when it has any, "ip"
// equal to the key, every port in 0..65535) is held as typed fields; any
// other value (a hand edit, a member no operation knows, a value of another
// kind) is kept aside whole as JSON. Either way the entry reads and writes
// exactly as its JSON value does: the same bytes in both layouts, and the
// same readings as read_peer and read_peer_listing.

#include <boost/json/value.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json_files.hpp"
#include "core/records.hpp"
#include "core/shared_text.hpp"
#include "core/time_text.hpp"
#include "store/aside_value.hpp"
#include "store/compact_lists.hpp"

namespace ondrel {

class PeerEntry {
  public:
    // The entry stored under `key`: typed when `value` is in the written
    // form, `value` itself otherwise.
    static PeerEntry from_json(boost::json::value&& value, std::string_view key);
    // The written form of `peer` stored under `key`; nothing when it has no
    // typed form (its address is not the key, or a port is outside 0..65535).
    static std::optional<PeerEntry> from_record(const PeerRecord& peer, std::string_view key);

    bool is_typed() const noexcept { return aside_.get() == nullptr; }
    // Typed, or an object kept aside: what the operations read as a peer.
    bool is_object() const noexcept { return is_typed() || aside_.get()->is_object(); }
    // The value kept aside; nullptr for a typed entry.
    const boost::json::value* aside() const noexcept { return aside_.get(); }

    // The value, as to_json_text / to_json_line would write its JSON form.
    void write(JsonTextWriter& out, std::string_view key) const;
    boost::json::value to_json(std::string_view key) const;

    // As read_peer and read_peer_listing read the JSON form. A value kept
    // aside that is no object reads as an object with no members.
    PeerRecord read(std::string_view key) const;
    PeerListing listing(std::string_view key) const;

    // The last sighting, for a time that reads as one (see instant_of).
    std::optional<TimeText::Instant> last_seen_instant() const;
    // Whether the user wrote notes on the peer, as read() reads them.
    bool has_notes(std::string_view key) const;

    // Set a member as assigning it on the JSON form would: on a typed entry
    // the field; on an object kept aside the member in its place, or last
    // when it has none, after which an object that has come into the written
    // form is held typed. A value kept aside that is no object stays as it is.
    void set_notes(std::string_view key, std::string_view notes);
    void set_resolved_name(std::string_view key, std::string_view name);
    void set_action(std::string_view key, std::string_view action, bool blocked);

    // What a journal line says of a peer seen again since it wrote `from`
    // whole: how many more hits it counts, and the instant of its last
    // sighting. Nothing unless both are typed and differ in nothing else.
    struct Carried {
        std::int64_t more_sightings = 0;
        std::int64_t last_seen_micros = 0;
    };
    std::optional<Carried> carried_from(const PeerEntry& from) const;
    // The entry that gave `carried` from `from`.
    static PeerEntry carry(const PeerEntry& from, const Carried& carried);

    // The typed fields (meaningful only for a typed entry).
    const TextList& processes() const noexcept { return processes_; }
    std::string_view action() const noexcept { return action_.view(); }
    std::string_view resolved_name() const noexcept { return resolved_name_.view(); }
    std::string_view notes() const noexcept { return notes_.view(); }
    std::optional<ByteCounts> traffic() const noexcept {
        return has_traffic_ ? std::optional<ByteCounts>(ByteCounts{bytes_in_, bytes_out_})
                            : std::nullopt;
    }

  private:
    // A scan cycle's sighting changes the typed fields in place.
    friend class PeerEntries;

    PeerEntry() = default;
    // Assigns the members to the object kept aside, then holds it typed when
    // it is in the written form.
    void _set_aside_members(
        std::string_view key,
        std::initializer_list<std::pair<PeerField, boost::json::value>> members);
    void _set_traffic(const ByteCounts& traffic);

    TimeText first_seen_;
    TimeText last_seen_;
    TextList states_;
    TextList processes_;
    TextList classifications_;
    PortList local_ports_;
    PortList remote_ports_;
    std::int64_t hit_count_ = 0;
    std::int64_t reconnect_count_ = 0;
    // A handful of texts across all peers.
    SharedText action_;
    // Names are looked up on request only, and rarely change.
    SharedText resolved_name_;
    // The user's text, changed at every save: freed when replaced.
    OwnedText notes_;
    AsideValue aside_;
    // Bytes over all time, once traffic was counted for the peer.
    std::int64_t bytes_in_ = 0;
    std::int64_t bytes_out_ = 0;
    bool blocked_ = false;
    bool has_traffic_ = false;
};

}  // namespace ondrel
