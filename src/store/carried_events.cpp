/*
 * Shrinks journal lines by writing a record that differs from its socket's last whole record only
 * in time as three numbers, and rebuilds it on replay. EventCarrier::plan decides for each event,
 * using carries, and write_planned_events turns that plan into text. CarriedEventReader::read goes
 * the other way, keeping whole records by id and passing them through carried_over. Writer and
 * reader must update their carried_from_ alike: a whole record replaces the one under its id, a
 * carried one changes nothing.
 */
#include "store/carried_events.hpp"

#include "store/carried_entries.hpp"

#include <boost/json/array.hpp>
#include <boost/json/string.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "core/json_files.hpp"
#include "core/lenient_json.hpp"
#include "core/records.hpp"

namespace ondrel {

namespace json = boost::json;

namespace {

constexpr std::string_view OBSERVED_AT = "observed_at";
constexpr std::string_view LAST_SEEN = "last_seen";
constexpr std::string_view DURATION = "duration_seconds";
// Compared like an ordinary member, so the earlier record's value also serves for the later one
// when the duration is computed.
constexpr std::string_view FIRST_SEEN = "first_seen";

// The duration a cycle gives a record first seen at `first` and seen at `last`.
std::int64_t duration_seconds(TimeText::Instant first, TimeText::Instant last) {
    // Fractions of a second are dropped, so 90.7 seconds give 90, and a last sighting before the
    // first gives 0. The writer checks durations with this and replay recomputes them with it, so
    // a change here alters what existing journals replay to.
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(last - first).count());
}

// The record `from` seen again at `micros`: its time and duration changed.
// Nothing when its first sighting is no time.
std::optional<json::object> carried_over(const json::object& from, std::int64_t micros) {
    const std::optional<TimeText::Instant> first = instant_of(from.if_contains(FIRST_SEEN));
    if (!first) {
        return std::nullopt;
    }
    const TimeText::Instant seen{std::chrono::microseconds(micros)};
    TimeText::Buffer buffer;
    const std::string_view text = TimeText(seen).view(buffer);
    // Copying first keeps the member order: assigning to a key that is already there leaves it in
    // place, and carries only accepts records that have the same keys in the same order.
    json::object record = from;
    record[OBSERVED_AT] = text;
    record[LAST_SEEN] = text;
    record[DURATION] = duration_seconds(*first, seen);
    return record;
}

// The instant of `record` when it is `from` seen again then: every member the
// same, in the same order, but its time (in the written form, the same in
// observed_at and last_seen) and the duration that follows from it.
std::optional<std::int64_t> carries(const json::value& from, const json::value& record) {
    const json::object* before = from.if_object();
    const json::object* now = record.if_object();
    // Equal sizes also let the loop below index both objects with one counter.
    if (before == nullptr || now == nullptr || before->size() != now->size()) {
        return std::nullopt;
    }
    const json::value* observed = now->if_contains(OBSERVED_AT);
    const json::value* last = now->if_contains(LAST_SEEN);
    // A carried entry has room for one instant, so a record whose two times differ has to be
    // written whole.
    if (observed == nullptr || !observed->is_string() || last == nullptr || *last != *observed) {
        return std::nullopt;
    }
    const json::string& text = observed->get_string();
    const TimeText time(std::string_view(text.data(), text.size()));
    if (!time.is_instant()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < now->size(); ++i) {
        const json::key_value_pair& a = before->begin()[i];
        const json::key_value_pair& b = now->begin()[i];
        if (a.key() != b.key()) {
            return std::nullopt;
        }
        // These three members may differ because carried_over sets them anew; a difference in any
        // other would be lost on replay.
        if (a.key() != OBSERVED_AT && a.key() != LAST_SEEN && a.key() != DURATION &&
            a.value() != b.value()) {
            return std::nullopt;
        }
    }
    const std::optional<TimeText::Instant> first = instant_of(before->if_contains(FIRST_SEEN));
    const json::value* duration = now->if_contains(DURATION);
    const TimeText::Instant seen{std::chrono::microseconds(time.micros_since_epoch())};
    // The duration isn't stored, so it must be exactly what replay will compute, in integer type
    // too. With 90.7 seconds between the sightings, 90 is carried, while 91 or 90.0 makes the
    // record go whole.
    if (!first || duration == nullptr || !duration->is_int64() ||
        duration->get_int64() != duration_seconds(*first, seen)) {
        return std::nullopt;
    }
    return time.micros_since_epoch();
}

// Expects the line to begin with its opening brace already: a size of 1 means no member precedes
// this one, so no comma is due.
void open_member(std::string& line, std::string_view name) {
    if (line.size() > 1) {
        line += ',';
    }
    line += to_json_line(json::string(name));
    line += ':';
}

}  // namespace

// Entries match events index for index, which write_planned_events relies on. Both checks cover
// the whole list before any entry is planned, since a late repeat or a falling ordinal affects
// earlier events too: ordinals 5, 8, 7 make every record go whole.
EventPlan EventCarrier::plan(const std::vector<LoggedEvent>& events) {
    EventPlan plan;
    plan.entries.reserve(events.size());
    // A socket logged twice in one line is written whole each time, and only
    // ordinals that grow keep their order once carried records are listed
    // apart from whole ones.
    KeySet seen_in_line;
    KeySet twice;
    bool growing = true;
    for (std::size_t i = 0; i < events.size(); ++i) {
        growing = growing && (i == 0 || events[i].ordinal > events[i - 1].ordinal);
        if (!seen_in_line.insert(events[i].key).second) {
            twice.insert(events[i].key);
        }
    }
    for (const LoggedEvent& event : events) {
        const auto found = ids_.find(event.key);
        if (growing && found != ids_.end() && !twice.contains(event.key)) {
            if (std::optional<std::int64_t> micros =
                    carries(*carried_from_[found->second], *event.record)) {
                plan.entries.push_back({found->second, true, *micros});
                continue;
            }
        }
        // Ids are indexes into carried_from_, so the next free one is its size. An event with an
        // empty key never enters ids_, so it gets a new id each time and is never carried.
        std::uint64_t id = carried_from_.size();
        if (found != ids_.end()) {
            id = found->second;
            // Only whole records are kept here. After a carried one the base stays the same, as it
            // does in the reader.
            carried_from_[id] = event.record;
        } else {
            carried_from_.push_back(event.record);
            if (!event.key.empty()) {
                ids_.emplace(event.key, id);
            }
        }
        plan.entries.push_back({id, false, 0});
    }
    return plan;
}

// Both are cleared together because ids_ holds indexes into carried_from_. Ids then start at 0
// again, and a reused id first appears with a whole record, which replaces the reader's old one.
void EventCarrier::forget() {
    ids_.clear();
    carried_from_.clear();
}

// Needs the plan made from these same events. A list with no entries is left out entirely.
void write_planned_events(std::string& line, const std::vector<LoggedEvent>& events,
                          const EventPlan& plan) {
    bool any_whole = false;
    bool any_carried = false;
    for (const EventPlan::Entry& entry : plan.entries) {
        (entry.carried ? any_carried : any_whole) = true;
    }
    if (any_whole) {
        open_member(line, JOURNAL_KEYED_EVENTS);
        line += '[';
        bool first = true;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (plan.entries[i].carried) {
                continue;
            }
            line += first ? "[" : ",[";
            first = false;
            line += std::to_string(events[i].ordinal);
            line += ',';
            line += std::to_string(plan.entries[i].id);
            line += ',';
            line += to_json_line(*events[i].record);
            line += ']';
        }
        line += ']';
    }
    if (any_carried) {
        open_member(line, JOURNAL_CARRIED_EVENTS);
        line += '[';
        const EventPlan::Entry* previous = nullptr;
        std::int64_t previous_ordinal = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            const EventPlan::Entry& entry = plan.entries[i];
            if (!entry.carried) {
                continue;
            }
            if (previous != nullptr) {
                line += ',';
            }
            line += std::to_string(entry.id);
            line += ',';
            // Differences run between carried entries only, passing over whole ones. Ids 0 and 3
            // with ordinals 5 and 8 and instants 1000 and 1600 give 0,5,1000,3,3,600. An instant's
            // difference may be negative, as nothing requires times to grow.
            line += std::to_string(events[i].ordinal - (previous ? previous_ordinal : 0));
            line += ',';
            line += std::to_string(entry.micros - (previous ? previous->micros : 0));
            previous = &entry;
            previous_ordinal = events[i].ordinal;
        }
        line += ']';
    }
}

void CarriedEventReader::read(json::object& line,
                              const std::function<void(std::int64_t, json::value&)>& add) {
    if (json::value* keyed = line.if_contains(JOURNAL_KEYED_EVENTS); keyed && keyed->is_array()) {
        for (json::value& event : keyed->get_array()) {
            json::array* triple = event.if_array();
            if (triple == nullptr || triple->size() != 3 || !(*triple)[2].is_object()) {
                continue;
            }
            const std::optional<std::int64_t> ordinal = read_integer(&(*triple)[0]);
            const std::optional<std::int64_t> id = read_integer(&(*triple)[1]);
            // A negative id would turn into a huge key in the unsigned cast below.
            if (!ordinal || !id || *id < 0) {
                continue;
            }
            // Copied before the call, because add receives a mutable reference and may change or
            // empty the record.
            carried_from_[static_cast<std::uint64_t>(*id)] = (*triple)[2];
            add(*ordinal, (*triple)[2]);
        }
    }
    const json::value* carried = line.if_contains(JOURNAL_CARRIED_EVENTS);
    if (carried == nullptr || !carried->is_array()) {
        return;
    }
    const json::array& numbers = carried->get_array();
    std::int64_t ordinal = 0;
    std::int64_t micros = 0;
    // Numbers left over at the end that don't make up three are ignored: seven numbers give two
    // entries.
    for (std::size_t i = 0; i + 2 < numbers.size(); i += 3) {
        const std::optional<std::int64_t> id = read_integer(&numbers[i]);
        const std::optional<std::int64_t> ordinal_step = read_integer(&numbers[i + 1]);
        const std::optional<std::int64_t> micros_step = read_integer(&numbers[i + 2]);
        if (!id || !ordinal_step || !micros_step) {
            return;  // the steps after it would be counted from the wrong place
        }
        // The totals move on before the entry can be skipped below, so one with an unknown id
        // still counts towards the ordinals and instants after it.
        ordinal = step_on(ordinal, *ordinal_step);
        micros = step_on(micros, *micros_step);
        const auto from = carried_from_.find(static_cast<std::uint64_t>(*id));
        if (from == carried_from_.end() || !from->second.is_object() || !written_instant(micros)) {
            continue;
        }
        if (std::optional<json::object> record = carried_over(from->second.get_object(), micros)) {
            json::value value(std::move(*record));
            add(ordinal, value);
        }
    }
}

}  // namespace ondrel
