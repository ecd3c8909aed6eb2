#pragma once
// Date-times of records (capture metadata, library items): an instant with
// the UTC offset it is shown in, written as RFC 3339 in the local zone.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/basics/error.hpp"
#include "core/json/codec.hpp"

namespace qy::json {

struct DateTime {
    std::int64_t unix_seconds = 0;
    // 0 ..= 999'999'999; a leap second is second 59 with 1'000'000'000 added.
    std::uint32_t nanoseconds = 0;
    std::int32_t utc_offset = 0;  // seconds east of UTC

    // Now, to the clock's full precision, in the local zone.
    static DateTime now();
    // The instant in this machine's local zone.
    static DateTime local(std::int64_t unix_seconds, std::uint32_t nanoseconds);

    bool operator==(const DateTime&) const = default;
};

// "2024-05-06T09:08:09.250+02:00": the fraction only when not zero, as 3, 6
// or 9 digits; "Z" for offset zero.
std::string format_rfc3339(const DateTime& t);
// Any offset, 'T', 't' or a blank between date and time; the result is in
// the local zone. Fails with "premature end of input", "input contains
// invalid characters", "input is out of range" or "trailing input".
Result<DateTime> parse_rfc3339(std::string_view text);

template <>
struct Codec<DateTime> : StringCodec<DateTime> {
    static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
    static std::string to_string(const DateTime& t) { return format_rfc3339(t); }
    static Result<DateTime> from_string(std::string_view s) { return parse_rfc3339(s); }
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back (valid far
// beyond the four-digit years RFC 3339 allows).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d);
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d);

}  // namespace qy::json
