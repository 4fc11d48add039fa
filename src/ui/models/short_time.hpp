#pragma once
// Stored times as the tables show them: in local time and short. The stored
// text itself, in UTC, is what the cell's tooltip shows.

#include <ctime>
#include <string>

#include "core/time_text.hpp"

namespace ondrel {

// "00:38:19" for a time on the local day of `now`, "4 Jan 23:10" for another
// day of the same year, "4 Jan 2025" for another year. A text that is no
// time is given back as it is.
std::string short_time_text(const TimeText& stored, std::time_t now);

}  // namespace ondrel
