/*
 * Gives capture types their text labels, converts points in time to and from RFC 3339 text, and
 * builds default capture metadata. A time is kept as Unix seconds, nanoseconds and a UTC offset.
 * Writing adds the offset to get the civil date, while parsing subtracts the offset it reads and
 * then stores the local zone's offset for that instant. The defaults join the current time, a
 * platform string fixed at compile time and a user name from the environment.
 */
#include "core/capture_metadata.hpp"

#include "core/json/datetime.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace qy::core {

std::string_view label(CaptureType t) {
    switch (t) {
        case CaptureType::Region:
            return "Region";
        case CaptureType::Window:
            return "Window";
        case CaptureType::Fullscreen:
            return "Fullscreen";
        case CaptureType::Scrolling:
            return "Scrolling";
        case CaptureType::Panoramic:
            return "Panoramic";
        case CaptureType::Menu:
            return "Menu";
        case CaptureType::Clipboard:
            return "Clipboard";
        case CaptureType::File:
            return "File";
        case CaptureType::Blank:
            return "New Image";
        case CaptureType::Template:
            return "Template";
        case CaptureType::Webcam:
            return "Webcam";
        case CaptureType::StepCapture:
            return "Step Capture";
        case CaptureType::Video:
            return "Video";
        case CaptureType::VideoFrame:
            return "Video Frame";
        case CaptureType::Combined:
            return "Combined";
    }
    // Reached only by a value outside the listed enumerators, since each case returns.
    return "Region";
}

// [SECTION] Times

namespace {

using json::civil_from_days;
using json::days_from_civil;

// Asks for the offset in force at the given instant, not now, so a summer date gets summer time
// even in winter. A failed conversion counts as UTC.
std::int32_t local_offset_at(std::int64_t unix_seconds) {
    const auto t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// `m` must be 1 to 12, because it indexes the table directly; callers check the month first.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned k[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : k[m - 1];
}

}  // namespace

LocalDateTime LocalDateTime::local(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    return LocalDateTime{unix_seconds, nanoseconds, local_offset_at(unix_seconds)};
}

LocalDateTime LocalDateTime::now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return local(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec));
}

std::string LocalDateTime::to_rfc3339() const {
    const std::int64_t local_seconds = unix_seconds + utc_offset;
    std::int64_t days = local_seconds / 86400, rem = local_seconds % 86400;
    // Division truncates toward zero, so times before 1970 need flooring. For -1 it gives day 0
    // and remainder -1, corrected to day -1 and 86399, which is 1969-12-31T23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, rem / 3600,
                                  rem / 60 % 60, rem % 60);
    // The fraction takes the shortest of three, six or nine digits that loses nothing: 500'000'000
    // gives ".500" and 1'500 gives ".000001500", as it is not a whole number of microseconds.
    if (nanoseconds != 0) {
        if (nanoseconds % 1'000'000 == 0)
            out += fmt::format(".{:03}", nanoseconds / 1'000'000);
        else if (nanoseconds % 1'000 == 0)
            out += fmt::format(".{:06}", nanoseconds / 1'000);
        else
            out += fmt::format(".{:09}", nanoseconds);
    }
    if (utc_offset == 0) return out + "Z";
    const std::int32_t off = utc_offset < 0 ? -utc_offset : utc_offset;
    out += fmt::format("{}{:02}:{:02}", utc_offset < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    return out;
}

// Reads strictly from left to right, with `i` as the shared position of both helpers. On failure
// `error` holds the reason and `out` is left untouched, since it is assigned only at the end.
bool LocalDateTime::parse_rfc3339(std::string_view s, LocalDateTime& out, std::string& error) {
    std::size_t i = 0;
    auto digits = [&](std::size_t n, unsigned& v) {
        // `i` never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (s.size() - i < n) {
            error = "premature end of input";
            return false;
        }
        v = 0;
        for (std::size_t k = 0; k < n; ++k, ++i) {
            const char c = s[i];
            if (c < '0' || c > '9') {
                error = "input contains invalid characters";
                return false;
            }
            v = v * 10 + static_cast<unsigned>(c - '0');
        }
        return true;
    };
    auto expect = [&](std::string_view allowed) {
        if (i >= s.size()) {
            error = "premature end of input";
            return false;
        }
        if (allowed.find(s[i]) == std::string_view::npos) {
            error = "input contains invalid characters";
            return false;
        }
        ++i;
        return true;
    };
    unsigned year, month, day, hour, minute, second;
    if (!digits(4, year) || !expect("-") || !digits(2, month) || !expect("-") || !digits(2, day) ||
        !expect("Tt ") || !digits(2, hour) || !expect(":") || !digits(2, minute) || !expect(":") ||
        !digits(2, second))
        return false;
    std::uint32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t count = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits after the ninth are read but dropped without rounding, which also keeps the
            // value within 32 bits.
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0');
            ++count;
            ++i;
        }
        if (count == 0) {
            error = i < s.size() ? "input contains invalid characters" : "premature end of input";
            return false;
        }
        // Scales short fractions up to nanoseconds: ".25" has count 2, so 25 is multiplied by ten
        // seven times to 250'000'000.
        for (std::size_t k = count; k < 9; ++k) nanos *= 10;
    }
    std::int32_t offset = 0;
    if (i >= s.size()) {
        error = "premature end of input";
        return false;
    }
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        const bool negative = s[i] == '-';
        ++i;
        unsigned oh, om;
        if (!digits(2, oh) || !expect(":") || !digits(2, om)) return false;
        if (oh > 23 || om > 59) {
            error = "input is out of range";
            return false;
        }
        offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (negative ? -1 : 1);
    } else {
        error = "input contains invalid characters";
        return false;
    }
    if (i != s.size()) {
        error = "trailing input";
        return false;
    }
    // The month test must come before the day test, which uses the month as a table index. Second
    // 60 is let through here for the leap-second step below.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 60) {
        error = "input is out of range";
        return false;
    }
    // A leap second is held as the last nanoseconds of the second before.
    if (second == 60) {
        second = 59;
        nanos = 999'999'999;
    }
    // The offset is subtracted to reach UTC: 1970-01-01T01:00:00+01:00 gives 3600 - 3600 = 0.
    const std::int64_t unix =
        days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    // The offset from the text only served to find the instant, so writing the value out again may
    // show another offset than the input had.
    out = local(unix, nanos);
    return true;
}

// [SECTION] Defaults

namespace {

// Strict check that rejects stray or missing continuation bytes, overlong forms, surrogates and
// values past U+10FFFF. Empty text is valid.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80         ? 1
                        : (c >> 5) == 6  ? 2
                        : (c >> 4) == 14 ? 3
                        : (c >> 3) == 30 ? 4
                                         : 0;
        if (n == 0 || i + n > s.size()) return false;
        // The shift strips the length marker from the lead byte: the mask is 0x1F for two bytes,
        // 0x0F for three and 0x07 for four.
        std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc >> 6) != 2) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Smallest code point that needs each length, indexed by `n`. The bytes C0 80 decode to 0,
        // below 0x80, and are refused as overlong.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Gives nothing when the variable is unset or not valid UTF-8; one set to empty text still counts
// as present.
std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::string default_os_name() {
#if defined(__x86_64__)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* arch = "aarch64";
#elif defined(__i386__)
    constexpr const char* arch = "x86";
#elif defined(__arm__)
    constexpr const char* arch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    constexpr const char* arch = "riscv64";
#elif defined(__powerpc64__)
    constexpr const char* arch = "powerpc64";
#else
    constexpr const char* arch = "unknown";
#endif
    return fmt::format("Linux ({})", arch);
}

CaptureMetadata CaptureMetadata::make_default() {
    CaptureMetadata m;
    m.created = LocalDateTime::now();
    m.os = default_os_name();
    m.user = env_text("USER");
    // Tried when USER is unset or malformed, but not when it is empty. If neither variable is
    // usable, the user stays without a value.
    if (!m.user) m.user = env_text("USERNAME");
    return m;
}

}  // namespace qy::core
