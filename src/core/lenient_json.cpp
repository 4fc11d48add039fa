/*
 * Reads boost::json values whose kind is not known in advance as integers, truth values or text.
 * member_of returns a pointer that may be null, and the readers that take a pointer accept null,
 * so a lookup can be passed straight to a reader or to another lookup. Numbers and numeric text
 * meet in read_integer, which relies on safe_int for the text; read_count builds on it.
 * object_member is the one function here that changes a document.
 */
#include "core/lenient_json.hpp"

#include <boost/json/serialize.hpp>

#include <cmath>
#include <limits>

#include "core/records.hpp"

namespace ondrel {

namespace {

constexpr auto COUNT_MAX = std::numeric_limits<std::int64_t>::max();
constexpr auto COUNT_MIN = std::numeric_limits<std::int64_t>::min();

// Cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The tests come before the cast because
// converting NaN or a double outside the int64 range is undefined behaviour; infinities are caught
// by the range tests.
std::int64_t truncate_to_count(double number) {
    if (std::isnan(number)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (number >= 9223372036854775808.0) {
        return COUNT_MAX;
    }
    // -2^63 itself fits, so this test is strict while the upper one is not.
    if (number < -9223372036854775808.0) {
        return COUNT_MIN;
    }
    return static_cast<std::int64_t>(std::trunc(number));
}

}  // namespace

const boost::json::value* member_of(const boost::json::value* object, std::string_view key) {
    if (object == nullptr) {
        return nullptr;
    }
    const auto* fields = object->if_object();
    return fields == nullptr ? nullptr : fields->if_contains(key);
}

std::optional<std::int64_t> read_integer(const boost::json::value* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    if (const auto* number = value->if_int64()) {
        return *number;
    }
    if (const auto* number = value->if_uint64()) {
        return *number > static_cast<std::uint64_t>(COUNT_MAX) ? COUNT_MAX
                                                               : static_cast<std::int64_t>(*number);
    }
    if (const auto* number = value->if_double()) {
        return truncate_to_count(*number);
    }
    if (const auto* text = value->if_string()) {
        // safe_int gives its fallback for text that is no integer; only text
        // that is one gives the same answer for two different fallbacks.
        const std::string_view digits(*text);
        // "12" returns at once; "0" gives 0 for both fallbacks and counts as zero; "abc" gives 0
        // and then 1, so it reads as nothing.
        const std::int64_t parsed = safe_int(digits, 0);
        if (parsed != 0 || safe_int(digits, 1) == 0) {
            return parsed;
        }
    }
    return std::nullopt;
}

std::int64_t read_count(const boost::json::value* value) {
    return read_integer(value).value_or(0);
}

std::int64_t count_plus_one(std::int64_t count) {
    return count == COUNT_MAX ? count : count + 1;
}

bool read_truth(const boost::json::value* value, bool when_absent) {
    if (value == nullptr) {
        return when_absent;
    }
    switch (value->kind()) {
        case boost::json::kind::null:
            return false;
        case boost::json::kind::bool_:
            return value->get_bool();
        case boost::json::kind::int64:
            return value->get_int64() != 0;
        case boost::json::kind::uint64:
            return value->get_uint64() != 0;
        case boost::json::kind::double_:
            // Both 0.0 and -0.0 compare equal to zero and are off.
            return value->get_double() != 0.0;
        case boost::json::kind::string:
            return !value->get_string().empty();
        case boost::json::kind::array:
            return !value->get_array().empty();
        case boost::json::kind::object:
            return !value->get_object().empty();
    }
    return false;
}

// The view points into the string held by `value`, so it must not outlive that value or a change
// to it.
std::string_view read_text(const boost::json::value* value) {
    if (value == nullptr) {
        return {};
    }
    const auto* text = value->if_string();
    return text == nullptr ? std::string_view() : std::string_view(*text);
}

boost::json::object& object_member(boost::json::object& object, std::string_view key) {
    boost::json::value* slot = object.if_contains(key);
    if (slot == nullptr) {
        // Inserting can move the members of `object`, so pointers and references to its other
        // members must not be kept across this call.
        slot = &object.emplace(key, boost::json::object()).first->value();
    }
    if (!slot->is_object()) {
        slot->emplace_object();
    }
    return slot->get_object();
}

std::string text_or_json(const boost::json::value& value) {
    if (const boost::json::string* text = value.if_string()) {
        // Returned as it stands, because serialize would add quotes and escapes.
        return std::string(*text);
    }
    return boost::json::serialize(value);
}

}  // namespace ondrel
