#pragma once
// Lenient reading of single members of stored documents. The files are plain
// JSON that users may edit by hand, so a member can hold a value of the wrong
// kind; these readers turn such values into what the operations expect
// instead of failing.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

// The member `key` of `object`, or nullptr when `object` is not an object or
// lacks the member.
const boost::json::value* member_of(const boost::json::value* object, std::string_view key);

// An integer: a JSON number (fraction cut toward zero, clamped to the integer
// range) or text holding a decimal integer. Anything else, or nothing, gives
// nothing.
std::optional<std::int64_t> read_integer(const boost::json::value* value);

// A count, read as read_integer does; 0 when there is none.
std::int64_t read_count(const boost::json::value* value);

// Adds one without overflowing a count that already sits at the top of the range.
std::int64_t count_plus_one(std::int64_t count);

// A truth value, as an on/off setting of the configuration is read: null,
// false, 0, "", [] and {} are off; every other value is on, so any non-empty
// text is on whatever it says. `when_absent` when there is no value.
bool read_truth(const boost::json::value* value, bool when_absent = false);

// The text of a JSON string; the JSON form of a value of any other kind.
std::string text_or_json(const boost::json::value& value);

// The text of a JSON string; "" for anything else.
std::string_view read_text(const boost::json::value* value);

// The member `key` of `object` made to hold an object: added last when
// missing, replaced in its place when it holds another kind.
boost::json::object& object_member(boost::json::object& object, std::string_view key);

}  // namespace ondrel
