#include "store/history_entry.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <string_view>
#include <utility>

#include "core/lenient_json.hpp"
#include "core/records.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

constexpr std::array<std::string_view, 7> MEMBER_NAMES = {
    "first_seen", "last_seen", "seen_count", "reconnect_count",
    "was_active", "bytes_in",  "bytes_out"};
constexpr std::array<json::kind, 7> MEMBER_KINDS = {
    json::kind::string, json::kind::string, json::kind::int64, json::kind::int64,
    json::kind::bool_,  json::kind::int64,  json::kind::int64};
// Every entry has the first five; the byte counts follow where they were known.
constexpr std::size_t REQUIRED_MEMBERS = 5;

std::int64_t seconds_between(std::optional<TimeText::Instant> first_seen,
                             std::optional<TimeText::Instant> last_seen) {
    // Without a first time the clock stands in; without a last time the span is 0. A last time
    // before the first, say 5 seconds earlier after a clock change, gives -5 and is raised to 0.
    // Fractions are cut off: 1.9 seconds count as 1.
    const auto first = first_seen.value_or(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    const auto last = last_seen.value_or(first);
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(last - first).count());
}

}  // namespace

bool HistoryEntry::_take_written_form(const json::value& value, HistoryEntry& entry) {
    const json::object* members = value.if_object();
    if (members == nullptr ||
        (members->size() != REQUIRED_MEMBERS && members->size() != MEMBER_NAMES.size())) {
        return false;
    }
    for (std::size_t i = 0; i < members->size(); ++i) {
        const json::key_value_pair& member = members->begin()[i];
        if (member.key() != MEMBER_NAMES[i] || member.value().kind() != MEMBER_KINDS[i]) {
            return false;
        }
    }
    const bool has_bytes = members->size() == MEMBER_NAMES.size();
    if (has_bytes && (members->begin()[5].value().get_int64() < 0 ||
                      members->begin()[6].value().get_int64() < 0)) {
        return false;
    }
    auto text = [members](std::size_t i) {
        const json::string& s = members->begin()[i].value().get_string();
        return std::string_view(s.data(), s.size());
    };
    entry.first_seen_ = TimeText(text(0));
    entry.last_seen_ = TimeText(text(1));
    entry.seen_count_ = members->begin()[2].value().get_int64();
    entry.reconnect_count_ = members->begin()[3].value().get_int64();
    entry.was_active_ = members->begin()[4].value().get_bool();
    entry.has_bytes_ = has_bytes;
    entry.bytes_in_ = has_bytes ? members->begin()[5].value().get_int64() : 0;
    entry.bytes_out_ = has_bytes ? members->begin()[6].value().get_int64() : 0;
    entry.aside_.reset();
    return true;
}

HistoryEntry HistoryEntry::from_json(json::value&& value) {
    HistoryEntry entry;
    if (!_take_written_form(value, entry)) {
        // The failed attempt only read `value`, so it is still whole to be moved.
        entry.aside_ = AsideValue(std::move(value));
    }
    return entry;
}

HistoryEntry HistoryEntry::from_json(const json::value& value) {
    HistoryEntry entry;
    if (!_take_written_form(value, entry)) {
        entry.aside_ = AsideValue(value);
    }
    return entry;
}

HistoryEntry HistoryEntry::fresh(const TimeText& now) {
    HistoryEntry entry;
    entry.first_seen_ = now;
    entry.last_seen_ = now;
    return entry;
}

void HistoryEntry::_compact_if_written_form() {
    if (aside_ != nullptr) {
        _take_written_form(*aside_, *this);
    }
}

HistoryEntry::Sighting HistoryEntry::see(const TimeText& now, bool active, bool listed_last_scan,
                                         const std::optional<ByteCounts>& bytes) {
    if (aside_ != nullptr && !aside_->is_object()) {
        *this = fresh(now);
    }
    Sighting sighting;
    if (aside_ == nullptr) {
        sighting.reconnected = active && !was_active_ && !listed_last_scan && seen_count_ > 0;
        if (sighting.reconnected) {
            reconnect_count_ = count_plus_one(reconnect_count_);
        }
        last_seen_ = now;
        seen_count_ = count_plus_one(seen_count_);
        was_active_ = active;
        sighting.reconnect_count = reconnect_count_;
        sighting.first_seen = first_seen_;
        sighting.duration_seconds =
            seconds_between(instant_of(first_seen_), instant_of(last_seen_));
        if (bytes) {
            sighting.moved = moved_since(
                has_bytes_ ? std::optional<ByteCounts>(ByteCounts{bytes_in_, bytes_out_})
                           : std::nullopt,
                *bytes);
            bytes_in_ = bytes->bytes_in;
            bytes_out_ = bytes->bytes_out;
            has_bytes_ = true;
        }
        return sighting;
    }

    // Kept aside: only the members a sighting sets change, each in its place
    // or added last, and the others are read leniently.
    json::object& entry = aside_->get_object();
    const bool was_active = read_truth(entry.if_contains("was_active"));
    const std::int64_t seen_count = read_count(entry.if_contains("seen_count"));
    std::int64_t reconnect_count = read_count(entry.if_contains("reconnect_count"));
    sighting.reconnected = active && !was_active && !listed_last_scan && seen_count > 0;
    if (sighting.reconnected) {
        reconnect_count = count_plus_one(reconnect_count);
        entry["reconnect_count"] = reconnect_count;
    }
    TimeText::Buffer now_buffer;
    entry["last_seen"] = now.view(now_buffer);
    entry["seen_count"] = count_plus_one(seen_count);
    entry["was_active"] = active;
    sighting.reconnect_count = reconnect_count;

    const json::value* stored_first = entry.if_contains("first_seen");
    const json::string* first_text = stored_first == nullptr ? nullptr : stored_first->if_string();
    sighting.first_seen = first_text == nullptr
                              ? now
                              : TimeText(std::string_view(first_text->data(), first_text->size()));
    sighting.duration_seconds =
        seconds_between(instant_of(stored_first), instant_of(entry.if_contains("last_seen")));
    if (bytes) {
        const json::value* stored_in = entry.if_contains("bytes_in");
        const json::value* stored_out = entry.if_contains("bytes_out");
        std::optional<ByteCounts> last;
        if (stored_in != nullptr || stored_out != nullptr) {
            last = ByteCounts{std::max<std::int64_t>(read_count(stored_in), 0),
                              std::max<std::int64_t>(read_count(stored_out), 0)};
        }
        sighting.moved = moved_since(last, *bytes);
        entry["bytes_in"] = bytes->bytes_in;
        entry["bytes_out"] = bytes->bytes_out;
    }
    _compact_if_written_form();
    return sighting;
}

bool HistoryEntry::mark_inactive() {
    if (aside_ == nullptr) {
        was_active_ = false;
        return true;
    }
    json::object* entry = aside_->if_object();
    if (entry == nullptr) {
        return false;
    }
    if (json::value* mark = entry->if_contains("was_active")) {
        *mark = false;
    } else {
        // Added last, which is its place in the written form: an entry lacking just this member
        // becomes compact below.
        entry->emplace("was_active", false);
    }
    _compact_if_written_form();
    return true;
}

bool HistoryEntry::may_be_active() const {
    if (aside_ == nullptr) {
        return was_active_;
    }
    const json::object* entry = aside_->if_object();
    if (entry == nullptr) {
        return false;
    }
    const json::value* mark = entry->if_contains("was_active");
    // Only a stored false rules the entry out, which is what mark_inactive leaves behind.
    return mark == nullptr || !mark->is_bool() || mark->get_bool();
}

std::optional<TimeText::Instant> HistoryEntry::first_seen_instant() const {
    return aside_ == nullptr ? instant_of(first_seen_)
                             : instant_of(member_of(aside_.get(), "first_seen"));
}

std::optional<TimeText::Instant> HistoryEntry::last_seen_instant() const {
    return aside_ == nullptr ? instant_of(last_seen_)
                             : instant_of(member_of(aside_.get(), "last_seen"));
}

std::optional<HistoryEntry::Carried> HistoryEntry::carried_from(const HistoryEntry& from) const {
    if (aside_ != nullptr || from.aside_ != nullptr || !last_seen_.is_instant() ||
        first_seen_ != from.first_seen_ || reconnect_count_ != from.reconnect_count_ ||
        was_active_ != from.was_active_ || seen_count_ < from.seen_count_ ||
        has_bytes_ != from.has_bytes_ || bytes_in_ != from.bytes_in_ ||
        bytes_out_ != from.bytes_out_) {
        return std::nullopt;
    }
    return Carried{seen_count_ - from.seen_count_, last_seen_.micros_since_epoch()};
}

HistoryEntry HistoryEntry::carry(const HistoryEntry& from, const Carried& carried) {
    HistoryEntry entry = from;
    if (entry.aside_ != nullptr) {
        return entry;
    }
    entry.last_seen_ =
        TimeText(TimeText::Instant(std::chrono::microseconds(carried.last_seen_micros)));
    // More sightings are never negative; the sum stops at the largest count.
    entry.seen_count_ = carried.more_sightings > std::numeric_limits<std::int64_t>::max() -
                                                     std::max<std::int64_t>(entry.seen_count_, 0)
                            ? std::numeric_limits<std::int64_t>::max()
                            : entry.seen_count_ + carried.more_sightings;
    return entry;
}

void HistoryEntry::write(JsonTextWriter& out) const {
    if (aside_ != nullptr) {
        out.value(*aside_);
        return;
    }
    TimeText::Buffer buffer;
    out.begin_object();
    out.key(MEMBER_NAMES[0]);
    out.string(first_seen_.view(buffer));
    out.key(MEMBER_NAMES[1]);
    out.string(last_seen_.view(buffer));
    out.key(MEMBER_NAMES[2]);
    out.integer(seen_count_);
    out.key(MEMBER_NAMES[3]);
    out.integer(reconnect_count_);
    out.key(MEMBER_NAMES[4]);
    out.boolean(was_active_);
    if (has_bytes_) {
        out.key(MEMBER_NAMES[5]);
        out.integer(bytes_in_);
        out.key(MEMBER_NAMES[6]);
        out.integer(bytes_out_);
    }
    out.end_object();
}

json::value HistoryEntry::to_json() const {
    if (aside_ != nullptr) {
        return *aside_;
    }
    TimeText::Buffer first;
    TimeText::Buffer last;
    json::object entry{
        {MEMBER_NAMES[0], first_seen_.view(first)},
        {MEMBER_NAMES[1], last_seen_.view(last)},
        {MEMBER_NAMES[2], seen_count_},
        {MEMBER_NAMES[3], reconnect_count_},
        {MEMBER_NAMES[4], was_active_},
    };
    if (has_bytes_) {
        entry.emplace(MEMBER_NAMES[5], bytes_in_);
        entry.emplace(MEMBER_NAMES[6], bytes_out_);
    }
    return entry;
}

}  // namespace ondrel
