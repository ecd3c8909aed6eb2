/*
 * Turns a level, a target and a message into one line of text and writes it to the log file and
 * standard error. Callers ask enabled() first, which compares the level with the filter parsed
 * from a directive list; record() then formats and writes without consulting the filter again. The
 * configuration, the cached maximum level and the lock live in one heap object that install()
 * publishes once through an atomic pointer. While that pointer is null, enabled() refuses and
 * record() returns at once.
 */
#include "core/basics/log.hpp"

#include "core/basics/error.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

namespace qy::log {

namespace {

struct Sink {
    SinkConfig config;
    // The filter's most verbose level, worked out once so that enabled() can turn down most
    // verbose records without scanning the directives.
    Level max_level = Level::Off;
    // Guards the writing of a record; the other members are not changed after install().
    std::mutex lock;
};

// Never freed: detached threads may log while the process exits, so the sink
// must outlive every static destructor.
std::atomic<Sink*> g_sink{nullptr};

// Changes A to Z only, so the result does not depend on the locale.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string_view color_code(Level level) {
    switch (level) {
        case Level::Off:
            return "";
        case Level::Error:
            return "\x1b[31m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Trace:
            return "\x1b[35m";
    }
    return "";
}

// Writes everything or returns the errno of the failure (EIO for a write
// that accepted nothing).
int write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        // write() may accept only part of the data, so the next round continues after the bytes
        // already taken.
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Off:
            return "OFF";
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "OFF";
}

std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : trim(text)) lower += ascii_lower(c);
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

// "info,gpu=debug" sets the default to Info and adds one directive, so target "gpu::x" passes
// Debug while "ui" stops at Info. When several bare levels appear, the last one stands.
Filter Filter::parse(std::string_view text) {
    Filter f;
    while (true) {
        const auto comma = text.find(',');
        // Without a comma the position is npos, and substr then takes the whole remaining text as
        // the last item.
        const std::string_view item = trim(text.substr(0, comma));
        if (!item.empty()) {
            const auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                if (auto level = parse_level(item))
                    f.m_default = *level;
                else
                    // A bare target name enables everything under it.
                    f.m_directives.push_back({std::string(item), Level::Trace});
            } else if (auto level = parse_level(item.substr(eq + 1))) {
                const std::string_view prefix = trim(item.substr(0, eq));
                // An item such as "=debug" has no prefix and is dropped; it does not change the
                // default.
                if (!prefix.empty()) f.m_directives.push_back({std::string(prefix), *level});
            }
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return f;
}

Level Filter::level_for(std::string_view target) const {
    Level level = m_default;
    std::size_t best = 0;
    bool matched = false;
    for (const auto& d : m_directives) {
        // Plain text comparison, not by path segment: the prefix "app::cap" also matches the
        // target "app::capture".
        if (!target.starts_with(d.prefix)) continue;
        // A later directive with the same prefix overrides an earlier one.
        if (!matched || d.prefix.size() >= best) {
            best = d.prefix.size();
            level = d.level;
            matched = true;
        }
    }
    return level;
}

Level Filter::max_level() const {
    // Starts from the default, since targets without a directive use it even when each directive
    // is quieter.
    Level level = m_default;
    for (const auto& d : m_directives) level = std::max(level, d.level);
    return level;
}

std::size_t format_utc(std::time_t utc_seconds, char* out) {
    // Days since the epoch to a civil date (Hinnant's algorithm), so no
    // locale or time zone code runs, which a signal handler cannot afford.
    long long secs = static_cast<long long>(utc_seconds);
    long long days = secs / 86400;
    long long rem = secs % 86400;
    // Division truncates toward zero, so times before 1970 need the remainder moved into 0..86399.
    // Second -1 becomes day -1 with remainder 86399, which is 1969-12-31T23:59:59Z.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Moves day 0 to 1 March of year 0, so a leap day falls at the end of the counted year. For
    // 2025-03-01, 20148 becomes 739616: era 5, day 9131 of the era, year 25 of it, day 0 of that
    // year, hence month 3, day 1.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long year = yoe + era * 400;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the counted year that began the previous March, so they belong to
    // the next calendar year.
    if (month <= 2) year += 1;
    // Keeps the year to four digits, which the fixed field positions below rely on.
    if (year < 0) year = 0;
    if (year > 9999) year = 9999;

    // Fills a zero-padded field from its last digit backwards; v must not be negative.
    auto put = [&](std::size_t at, long long v, int width) {
        for (int i = width - 1; i >= 0; --i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
    };
    put(0, year, 4);
    out[4] = '-';
    put(5, month, 2);
    out[7] = '-';
    put(8, day, 2);
    out[10] = 'T';
    put(11, rem / 3600, 2);
    out[13] = ':';
    put(14, rem / 60 % 60, 2);
    out[16] = ':';
    put(17, rem % 60, 2);
    out[19] = 'Z';
    out[20] = '\0';
    return 20;
}

std::string format_record(std::time_t utc_seconds, Level level, std::string_view target,
                          std::string_view message, bool color) {
    std::string line;
    line.reserve(40 + target.size() + message.size());
    char stamp[24];
    line += '[';
    line.append(stamp, format_utc(utc_seconds, stamp));
    line += ' ';
    const std::string_view name = level_name(level);
    if (color) line += color_code(level);
    line += name;
    if (color) line += "\x1b[0m";
    // Pads to five columns by the name's own length, after the colour reset, so the escape codes
    // do not disturb the alignment.
    for (std::size_t i = name.size(); i < 5; ++i) line += ' ';
    if (!target.empty()) {
        line += ' ';
        line += target;
    }
    line += "] ";
    for (char c : message) {
        line += c;
        if (c == '\n') line += "    ";
    }
    line += '\n';
    return line;
}

void install(SinkConfig config) {
    auto* sink = new Sink;
    // Must be read before the next line moves the filter away.
    sink->max_level = config.filter.max_level();
    sink->config = std::move(config);
    Sink* expected = nullptr;
    // The sink is complete before the exchange makes it visible to other threads. If one is
    // already in place the exchange fails and leaves it there.
    if (!g_sink.compare_exchange_strong(expected, sink))
        panic_with("log::install", "a logger is already installed", __FILE__, __LINE__);
}

bool installed() { return g_sink.load(std::memory_order_acquire) != nullptr; }

int file_fd() {
    const Sink* sink = g_sink.load(std::memory_order_acquire);
    return sink ? sink->config.file_fd : -1;
}

int write_bytes(const char* data, std::size_t size) {
    const int fd = file_fd();
    if (fd >= 0) {
        if (const int err = write_all(fd, data, size)) return err;
    }
    (void)write_all(STDERR_FILENO, data, size);
    return 0;
}

bool enabled(Level level, std::string_view target) {
    // Off is the lowest value and would pass the comparisons below, so it has to be refused here.
    if (level == Level::Off) return false;
    const Sink* sink = g_sink.load(std::memory_order_acquire);
    if (!sink || level > sink->max_level) return false;
    return level <= sink->config.filter.level_for(target);
}

void record(Level level, std::string_view target, std::string_view message) {
    Sink* sink = g_sink.load(std::memory_order_acquire);
    if (!sink) return;
    // Formatted before the lock is taken, so threads wait for one another only during the write.
    const std::string line =
        format_record(std::time(nullptr), level, target, message, sink->config.color);
    // write_bytes() takes no lock itself; this one keeps records from different threads from
    // mixing when a write is split.
    std::lock_guard guard(sink->lock);
    // A failed file write loses this record; later ones are tried again.
    (void)write_bytes(line.data(), line.size());
}

}  // namespace qy::log
