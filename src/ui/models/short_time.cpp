#include "ui/models/short_time.hpp"

#include <chrono>
#include <cstdio>

#include "core/records.hpp"

namespace ondrel {

namespace {

constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string short_time_text(const TimeText& stored, std::time_t now) {
    const auto instant = instant_of(stored);
    if (!instant) {
        return stored.str();
    }
    const std::time_t seconds = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(instant->time_since_epoch()).count());
    std::tm at{};
    std::tm today{};
    if (localtime_r(&seconds, &at) == nullptr || localtime_r(&now, &today) == nullptr) {
        return stored.str();
    }
    char text[32];
    if (at.tm_year == today.tm_year && at.tm_yday == today.tm_yday) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", at.tm_hour, at.tm_min, at.tm_sec);
    } else if (at.tm_year == today.tm_year) {
        std::snprintf(text, sizeof text, "%d %s %02d:%02d", at.tm_mday, MONTHS[at.tm_mon],
                      at.tm_hour, at.tm_min);
    } else {
        std::snprintf(text, sizeof text, "%d %s %d", at.tm_mday, MONTHS[at.tm_mon],
                      at.tm_year + 1900);
    }
    return text;
}

}  // namespace ondrel
