#pragma once
// The records a scan cycle logs, written as what they carry over from the
// record logged last for the same socket. A socket listed again logs, as a
// rule, the record it logged before but for its time (observed_at and
// last_seen, the same instant) and the duration_seconds that follows from its
// first_seen and that time: such a record is written as the id of its socket,
// its ordinal and its instant, each after the one before it; any other record
// whole, with the id of its socket, and it becomes what the next ones carry.
//
// Ids are given afresh in each journal file, and after a line that could not
// be written, so that a line only ever refers to whole records in lines
// before it in the same file. What replay makes of a line is then the same
// whatever the documents it is applied to, and the same when applied twice.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <boost/unordered/unordered_flat_map.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "store/store_changes.hpp"

namespace ondrel {

// Where a line lists its records written whole with the id of their socket,
// as [ordinal, id, record], and those carried over, as a flat list of
// id, ordinal and instant in microseconds since the epoch: the first three as
// they are, then each ordinal and instant as the difference from the one before.
inline constexpr std::string_view JOURNAL_KEYED_EVENTS = "keyed_events";
inline constexpr std::string_view JOURNAL_CARRIED_EVENTS = "carried_events";

// The writer's side: which socket has which id, and what its next record may
// carry over. Used under the store lock, in the order of the journal's places.
class EventCarrier {
  public:
    // Plans a line's records and takes each one written whole as what the next
    // record of its socket carries over.
    EventPlan plan(const std::vector<LoggedEvent>& events);
    // Gives every id afresh: a new journal file, or a line that was not written.
    void forget();

  private:
    boost::unordered_flat_map<std::string, std::uint64_t, TextHash, std::equal_to<>> ids_;
    std::vector<std::shared_ptr<const boost::json::value>> carried_from_;
};

// Ends a line's logged records as planned (close_journal_line's part for them).
void write_planned_events(std::string& line, const std::vector<LoggedEvent>& events,
                          const EventPlan& plan);

// The replay's side, for one journal file: hands each logged record of a
// line, with its ordinal, to `add`, in the order they were written.
class CarriedEventReader {
  public:
    void read(boost::json::object& line,
              const std::function<void(std::int64_t ordinal, boost::json::value& record)>& add);

  private:
    boost::unordered_flat_map<std::uint64_t, boost::json::value> carried_from_;
};

}  // namespace ondrel
