#pragma once
// Shared pieces of the library tests: a temporary folder, a time-zone
// guard, file helpers, date-times and items.

#include "core/json/datetime.hpp"
#include "core/library/item.hpp"
#include "core/basics/log.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace library_test {

namespace fs = std::filesystem;
using qy::core::library::LibraryItem;
using qy::json::DateTime;

struct TempDir {
    fs::path path;
    TempDir() {
        static int counter = 0;
        path = fs::temp_directory_path() /
               ("qy-library-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    std::optional<std::string> m_old;
};

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A date-time as written in RFC 3339, keeping the written offset (unlike
// the reader, which moves it to the local zone).
inline DateTime at(std::string_view rfc3339) {
    DateTime t = QY_MUST(qy::json::parse_rfc3339(rfc3339));
    int offset = 0;
    if (!rfc3339.ends_with('Z') && !rfc3339.ends_with('z')) {
        const std::string_view o = rfc3339.substr(rfc3339.size() - 6);
        offset = ((o[1] - '0') * 10 + (o[2] - '0')) * 3600 + ((o[4] - '0') * 10 + (o[5] - '0')) * 60;
        if (o[0] == '-') offset = -offset;
    }
    t.utc_offset = offset;
    return t;
}

// A plain image item as the store makes it.
inline LibraryItem item(std::string id, std::string_view created) {
    LibraryItem it;
    it.file = "Captures/" + std::string(created.substr(0, 7)) + "/" + id + ".qyproj";
    it.id = std::move(id);
    it.created = at(created);
    it.modified = it.created;
    it.width = 640;
    it.height = 480;
    return it;
}

// Runs `body` in a forked child whose log goes to a file at `log_path`, and
// returns the log. The test binary itself never installs a log sink.
inline std::string log_of_child(const fs::path& log_path, const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) std::_Exit(2);
        if (!std::freopen("/dev/null", "w", stderr)) std::_Exit(2);
        qy::log::SinkConfig config;
        config.filter = qy::log::Filter::parse("info");
        config.file_fd = fd;
        qy::log::install(std::move(config));
        body();
        std::_Exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return read_file(log_path);
}

}  // namespace library_test
