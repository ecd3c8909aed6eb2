#pragma once
// The process-wide log: level-tagged records with a target (the module path,
// "quillotype::capture::x11"), filtered per target prefix and written one
// line per record. Until a sink is installed (the app's shell::init)
// every record is dropped, so libraries and tests may log freely.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::log {

// Ordered by verbosity: a filter at Info lets Error, Warn and Info through.
enum class Level : std::uint8_t { Off = 0, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);
// Case-insensitive "off", "error", "warn", "info", "debug", "trace".
std::optional<Level> parse_level(std::string_view text);

// A comma-separated list of directives, each a bare level (the default for
// every target) or "prefix=level"; the longest matching prefix wins.
// Directives that do not parse are skipped.
class Filter {
public:
    static Filter parse(std::string_view text);

    Level level_for(std::string_view target) const;
    // The most verbose level any target can reach.
    Level max_level() const;

private:
    struct Directive {
        std::string prefix;
        Level level = Level::Info;
    };
    Level m_default = Level::Error;
    std::vector<Directive> m_directives;
};

// One record as a line: "[2025-03-01T14:05:09Z INFO  target] message\n",
// every line break in the message followed by four spaces. With colour the
// level name is wrapped in ANSI escape codes.
std::string format_record(std::time_t utc_seconds, Level level, std::string_view target,
                          std::string_view message, bool color);

// "2025-03-01T14:05:09Z". Async-signal-safe: writes into out (at least 21
// bytes) and returns the length.
std::size_t format_utc(std::time_t utc_seconds, char* out);

// Where formatted lines go once installed.
struct SinkConfig {
    Filter filter;
    // The log file, owned by the logger from now on, or -1 for standard
    // error alone.
    int file_fd = -1;
    bool color = false;
};

// Installs the process-wide sink. A second call is a programming error.
void install(SinkConfig config);
bool installed();

// The installed log file descriptor, or -1. For the crash reporter, which
// must write without locks or allocation.
int file_fd();

// Writes bytes to the log file (all of them, retrying interrupted writes),
// then to standard error, ignoring the latter's failures. A file error is
// returned as an errno value and the bytes are then not written to standard
// error either. Without a file, only standard error is written.
int write_bytes(const char* data, std::size_t size);

bool enabled(Level level, std::string_view target);
// Formats and writes one record, whole, under the sink's lock.
void record(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format,
          Args&&... args) {
    if (!enabled(level, target)) return;
    record(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::Trace, target, format, std::forward<Args>(args)...);
}

}  // namespace qy::log
