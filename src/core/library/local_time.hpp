#pragma once
// Calendar fields of a date-time in the offset it carries, and the order of
// instants, for display names, month folders and date filters.

#include "core/model/capture_metadata.hpp"
#include "core/json/datetime.hpp"

#include <cstdint>
#include <tuple>

namespace qy::core::library {

struct LocalFields {
    std::int64_t days = 0;  // local days since 1970-01-01
    std::int64_t year = 0;
    unsigned month = 1;    // 1 ..= 12
    unsigned day = 1;      // 1 ..= 31
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    unsigned weekday = 1;  // Monday = 1 ..= Sunday = 7
};

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

inline LocalFields local_fields(const LocalDateTime& t) {
    LocalFields f;
    const std::int64_t local = t.unix_seconds + t.utc_offset;
    f.days = floor_div(local, 86400);
    const std::int64_t secs = local - f.days * 86400;
    json::civil_from_days(f.days, f.year, f.month, f.day);
    f.hour = static_cast<unsigned>(secs / 3600);
    f.minute = static_cast<unsigned>(secs / 60 % 60);
    f.second = static_cast<unsigned>(secs % 60);
    // 1970-01-01 was a Thursday.
    const std::int64_t from_monday = f.days + 3 - 7 * floor_div(f.days + 3, 7);
    f.weekday = static_cast<unsigned>(from_monday) + 1;
    return f;
}

// Comparison of instants, whatever offsets the two carry.
inline bool instant_less(const LocalDateTime& a, const LocalDateTime& b) {
    return std::tie(a.unix_seconds, a.nanoseconds) < std::tie(b.unix_seconds, b.nanoseconds);
}

}  // namespace qy::core::library
