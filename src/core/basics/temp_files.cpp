#include "core/basics/temp_files.hpp"

#include "core/basics/log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace qy::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_log_target = "quillotype::util";

bool make_private_folder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) return is_private_folder(folder);
    if (errno != EEXIST) return false;
    return is_private_folder(folder);
}

}  // namespace

fs::path system_temp_dir() {
    const char* env = std::getenv("TMPDIR");
    if (env && env[0] == '/') return fs::path(env);
    return fs::path("/tmp");
}

bool is_private_folder(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

fs::path temp_dir() {
    const fs::path base = system_temp_dir();
    std::error_code ec;
    fs::create_directories(base, ec);

    const fs::path shared_name = base / "quillotype";
    if (make_private_folder(shared_name)) return shared_name;

    const fs::path own_name = base / fmt::format("quillotype-{}", ::geteuid());
    if (make_private_folder(own_name)) return own_name;
    // Our own uid-named folder with a wider mode (made by hand, or under an
    // odd umask) is narrowed; one owned by anybody else is never used.
    struct stat st {};
    if (::lstat(own_name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        ::chmod(own_name.c_str(), 0700) == 0 && is_private_folder(own_name))
        return own_name;
    if (::lstat(own_name.c_str(), &st) != 0)
        return own_name;  // creation failed: writes will say why

    // Both names are taken by someone else: a fresh folder for this process.
    static std::mutex lock;
    static fs::path fallback;
    std::lock_guard guard(lock);
    if (!fallback.empty() && is_private_folder(fallback)) return fallback;
    std::string pattern = (base / fmt::format("quillotype-{}-XXXXXX", ::geteuid())).string();
    if (::mkdtemp(pattern.data()) == nullptr) return own_name;
    fallback = pattern;
    log::warn(k_log_target, "temporary folder {} is not private; using {}", own_name.string(),
              fallback.string());
    return fallback;
}

std::string fresh_uuid_hex() {
    uuid_t id;
    uuid_generate_random(id);
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[static_cast<std::size_t>(2 * i)] = k_hex[id[i] >> 4];
        out[static_cast<std::size_t>(2 * i + 1)] = k_hex[id[i] & 15];
    }
    return out;
}

fs::path temp_file(std::string_view extension) {
    return temp_dir() / fmt::format("{}.{}", fresh_uuid_hex(), extension);
}

Result<TempFile> create_temp_file(std::string_view extension) {
    const fs::path path = temp_file(extension);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail("creating {}: {}", path.string(), std::strerror(errno));
    return TempFile{path, fd};
}

namespace {

bool hex32(std::string_view s) {
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool helper_name(std::string_view name) {
    if (name.ends_with(".json") || name.ends_with(".png")) {
        const std::string_view stem = name.substr(0, name.rfind('.'));
        if (hex32(stem)) return true;
        if (name.ends_with(".png") && stem.starts_with("step-") && stem.size() > 39 &&
            stem[37] == '-' && hex32(stem.substr(5, 32)))
            return stem.substr(38).find_first_not_of("0123456789") == std::string_view::npos;
    }
    return false;
}

}  // namespace

bool is_helper_temp_file(const fs::path& path) {
    const fs::path dir = temp_dir();
    return path.parent_path() == dir && helper_name(path.filename().native());
}

namespace {

// A helper waiting on its request pipe holds a shared lock on it for as
// long as it lives (a pipe's age says nothing: it may wait for days). The
// pipe is opened for reading, which a waiting helper never notices; opening
// it for writing would hand that helper an empty request.
bool pipe_held(const fs::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

}  // namespace

std::size_t sweep_temp_dir(std::int64_t older_than_secs) {
    const fs::path dir = temp_dir();
    if (!is_private_folder(dir)) return 0;
    const std::int64_t now = std::time(nullptr);
    std::size_t removed = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().native();
        struct stat st {};
        if (!helper_name(name) || ::lstat(e.path().c_str(), &st) != 0) continue;
        const bool request_pipe = S_ISFIFO(st.st_mode) && name.ends_with(".json");
        if (!S_ISREG(st.st_mode) && !request_pipe) continue;
        if (now - static_cast<std::int64_t>(st.st_mtime) <= older_than_secs) continue;
        if (request_pipe && pipe_held(e.path())) continue;
        if (::unlink(e.path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace qy::core
