/*
 * Converts between instants and RFC 3339 text, with the calendar arithmetic both directions need.
 * Writing shifts the instant by its offset, splits it into a day number and a second of the day,
 * and turns the day into a date with civil_from_days(). Parsing goes the other way through
 * days_from_civil(), takes the text's offset off, and passes the result to DateTime::local(),
 * which attaches this machine's offset for that instant. A leap second travels through both as
 * second 59 with an extra 1'000'000'000 nanoseconds.
 */
#include "core/json/datetime.hpp"

#include <fmt/format.h>

#include <ctime>

namespace qy::json {

// Counts years from March, so the leap day falls at the end and the month lengths follow one
// formula. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
// 135080 - 719468 gives day 0.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first; yoe then stays within
    // 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reverses days_from_civil(). Day 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, which is
// January 1; January and February then add one to the year, making 1970.
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

namespace {

// Rounds down, so instants before 1970 land on the earlier day: second -1 gives day -1 and leaves
// 86399, or 23:59:59.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

std::int32_t local_offset(std::int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    // If the conversion fails, the offset is 0 and the time is shown as UTC.
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

// Needs m in 1..12, as it indexes the table with m - 1.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : k_days[m - 1];
}

}  // namespace

DateTime DateTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return local(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

DateTime DateTime::local(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    return DateTime{unix_seconds, nanoseconds, local_offset(unix_seconds)};
}

std::string format_rfc3339(const DateTime& t) {
    std::uint32_t ns = t.nanoseconds;
    bool leap = false;
    if (ns >= 1'000'000'000u) {
        leap = true;
        ns = ns % 1'000'000'000u;
    }
    // The date and clock fields are computed from the shifted value, while the instant itself
    // stays in UTC.
    const std::int64_t local = t.unix_seconds + t.utc_offset;
    const std::int64_t days = floor_div(local, 86400);
    const std::int64_t secs = local - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string out;
    if (y >= 0 && y <= 9999)
        out = fmt::format("{:04}", y);
    else
        out = fmt::format("{:+05}", y);
    out += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", m, d, secs / 3600, secs / 60 % 60,
                       secs % 60 + (leap ? 1 : 0));
    // Uses the shortest of three widths that loses nothing: 250'000'000 gives ".250" and 1'500'000
    // gives ".001500".
    if (ns != 0) {
        if (ns % 1'000'000 == 0)
            out += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1000 == 0)
            out += fmt::format(".{:06}", ns / 1000);
        else
            out += fmt::format(".{:09}", ns);
    }
    if (t.utc_offset == 0) return out + "Z";
    // The sign is written separately, so the divisions below must work on a positive value.
    const std::int32_t off = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
    out += fmt::format("{}{:02}:{:02}", t.utc_offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    return out;
}

Result<DateTime> parse_rfc3339(std::string_view s) {
    std::size_t i = 0;
    // Set when the text ends too soon; failure() picks its message by it.
    bool short_input = false;
    // Reads exactly n digits.
    auto digits = [&](int n, int& out) {
        out = 0;
        for (int k = 0; k < n; ++k, ++i) {
            if (i >= s.size()) {
                short_input = true;
                return false;
            }
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    auto expect = [&](auto pred) {
        if (i >= s.size()) {
            short_input = true;
            return false;
        }
        if (!pred(s[i])) return false;
        ++i;
        return true;
    };
    auto failure = [&]() -> Result<DateTime> {
        return fail(error(std::string(short_input ? "premature end of input"
                                                  : "input contains invalid characters")));
    };
    int year, month, day, hour, minute, second;
    if (!digits(4, year) || !expect([](char c) { return c == '-'; }) || !digits(2, month) ||
        !expect([](char c) { return c == '-'; }) || !digits(2, day) ||
        !expect([](char c) { return c == 'T' || c == 't' || c == ' '; }) || !digits(2, hour) ||
        !expect([](char c) { return c == ':'; }) || !digits(2, minute) ||
        !expect([](char c) { return c == ':'; }) || !digits(2, second))
        return failure();
    std::uint32_t ns = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int n = 0;
        std::uint32_t scale = 100'000'000;
        // After nine digits scale reaches 0, so further digits are consumed but add nothing.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            ns += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
            ++n;
        }
        if (n == 0) {
            short_input = i >= s.size();
            return failure();
        }
    }
    std::int32_t offset = 0;
    if (i >= s.size()) {
        short_input = true;
        return failure();
    }
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        const bool negative = s[i] == '-';
        ++i;
        int oh, om;
        if (!digits(2, oh) || !expect([](char c) { return c == ':'; }) || !digits(2, om))
            return failure();
        if (oh > 23 || om > 59) return fail("input is out of range");
        offset = (oh * 3600 + om * 60) * (negative ? -1 : 1);
    } else {
        return failure();
    }
    // Checked before the date and clock ranges, so extra text is reported ahead of a bad month.
    if (i != s.size()) return fail("trailing input");
    // The month test must come first, since days_in_month() relies on it.
    if (month < 1 || month > 12 || day < 1 ||
        static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 60)
        return fail("input is out of range");
    const bool leap = second == 60;
    // Kept as second 59, because a plain 60 would become second 0 of the next minute.
    if (leap) {
        second = 59;
        ns += 1'000'000'000u;
    }
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // Local time minus offset is UTC: 09:08:09+02:00 becomes 07:08:09.
    const std::int64_t unix_seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    DateTime t = DateTime::local(unix_seconds, ns);
    return t;
}

}  // namespace qy::json
