// [SECTION] Helpers
// [SECTION] Temporary names
// [SECTION] Replacing
// [SECTION] Reading
#include "core/basics/file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace qy::core::file {

namespace fs = std::filesystem;

// [SECTION] Helpers

int Fd::close() {
    // The member becomes -1 before the system call because Linux releases the descriptor even when
    // close reports an error. Closing the same number again could hit a file another thread has
    // opened meanwhile. After this, `reset` and the destructor find nothing to do.
    const int fd = std::exchange(m_fd, -1);
    if (fd < 0) return 0;
    return ::close(fd) == 0 ? 0 : errno;
}

// Drops the error of close, so a writer that must know its bytes arrived calls `close` first.
void Fd::reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

int write_behind(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t lag) {
    // Besides skipping empty ranges, this keeps a length of 0 away from sync_file_range, which
    // reads it as "up to the end of the file".
    if (to <= from) return 0;
    (void)::sync_file_range(fd, static_cast<off64_t>(from), static_cast<off64_t>(to - from),
                            SYNC_FILE_RANGE_WRITE);
    // The subtraction below is unsigned and would wrap if `from` were smaller than `lag`. With
    // from 8, to 12 and lag 8 the wait covers bytes 0 to 4; with from 4 nothing lies that far back
    // yet.
    if (lag == 0 || from < lag) return 0;
    if (::sync_file_range(fd, static_cast<off64_t>(from - lag), static_cast<off64_t>(to - from),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) == 0)
        return 0;
    // Not a write error: a file that cannot be synced so is left to fsync.
    const int err = errno;
    return err == EINVAL || err == ENOSYS || err == ESPIPE || err == EINTR ? 0 : err;
}

namespace {

std::string why(int err) { return std::strerror(err); }

Error os_error(std::string_view what, const fs::path& path, int err) {
    return error("{}", why(err)).context(fmt::format("{} {}", what, path.string()));
}


// One mutex per resolved target path, kept while any save of it holds it:
// saves of one path in this process land in the order they started.
class PathLocks {
public:
    std::shared_ptr<std::mutex> acquire(const fs::path& target) {
        std::error_code ec;
        // The key is absolute and normalised, so "a/./b" and "a/b" share a mutex. Normalising
        // works on the text alone: two routes to one file through a linked folder give two keys.
        fs::path key = fs::absolute(target, ec);
        if (ec) key = target;
        key = key.lexically_normal();
        std::lock_guard guard(m_lock);
        // Entries whose mutex no save holds any more are swept on each call, so the map does not
        // grow with every path ever saved.
        for (auto it = m_locks.begin(); it != m_locks.end();) {
            if (it->second.expired())
                it = m_locks.erase(it);
            else
                ++it;
        }
        // A new key starts with an empty weak pointer, so `lock` is null and a mutex is made. The
        // map keeps only the weak reference: the callers own the mutex, and it goes with the last
        // of them. It is returned unlocked, so waiting for one path does not happen under `m_lock`
        // and hold up saves of others.
        auto& slot = m_locks[key.string()];
        auto lock = slot.lock();
        if (!lock) {
            lock = std::make_shared<std::mutex>();
            slot = lock;
        }
        return lock;
    }

private:
    std::mutex m_lock;
    std::map<std::string, std::weak_ptr<std::mutex>> m_locks;
};

PathLocks& path_locks() {
    // Leaked on purpose: a detached worker may still save during exit.
    static auto* locks = new PathLocks;
    return *locks;
}

// Loops because write may take fewer bytes than offered; `data` and `left` move on by what was
// accepted. An empty span writes nothing and succeeds.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, const fs::path& path) {
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // Linux writes at most about 2 GiB per call.
        const ssize_t n = ::write(fd, data, std::min<std::size_t>(left, std::size_t{1} << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("writing", path, errno);
        }
        // Without this, a write that accepts nothing would repeat forever; it is reported as a
        // full disk.
        if (n == 0) return os_error("writing", path, ENOSPC);
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return ok();
}

void sync_folder(int dir_fd, const fs::path& folder) {
    // The rename has happened: a file system that cannot sync folders still
    // holds the new file, so this is best effort.
    if (dir_fd != AT_FDCWD) {
        (void)::fsync(dir_fd);
        return;
    }
    // A bare name such as "a.txt" has an empty parent path, which open would reject, so the
    // current folder is named instead.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Returns twelve hex digits made from six bytes. getrandom may deliver fewer bytes than asked, so
// the loop fills the rest and gives up only on a real error.
std::string fresh_token() {
    std::uint8_t raw[6];
    std::size_t got = 0;
    while (got < sizeof raw) {
        const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof raw) {
        // No entropy source: the process id and a counter are still unique
        // enough with O_EXCL retrying on a clash.
        static std::atomic<std::uint32_t> counter{0};
        // All six bytes are overwritten: the low 24 bits of the process id, then those of the
        // counter, lowest byte first. Process id 0x1234 with counter 1 gives "341200010000".
        const std::uint32_t c = counter.fetch_add(1);
        const auto pid = static_cast<std::uint32_t>(::getpid());
        for (int i = 0; i < 3; ++i) raw[i] = static_cast<std::uint8_t>(pid >> (8 * i));
        for (int i = 0; i < 3; ++i) raw[3 + i] = static_cast<std::uint8_t>(c >> (8 * i));
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : raw) {
        out += k_hex[b >> 4];
        out += k_hex[b & 15];
    }
    return out;
}

// The longest prefix of `s` of at most `n` bytes that does not cut a UTF-8
// sequence.
std::string_view utf8_prefix(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s;
    // `s[cut]` is the first byte left out. While it is a continuation byte the cut lies inside a
    // character and moves back. For the bytes 61 C3 A9 and n = 2, A9 moves the cut to 1, where C3
    // starts a character, so only 61 is kept.
    std::size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

struct Target {
    int dir = AT_FDCWD;  // the folder `path` is relative to
    fs::path path;       // the file that is replaced
    fs::path shown;      // how messages name it
    struct stat st {};   // its status, when it exists
    bool exists = false;
};

// The existing target's checks: a folder, a device or a read-only file is
// never replaced.
Result<void> check_existing(const Target& t, const fs::path& requested) {
    if (S_ISDIR(t.st.st_mode)) return Failure{os_error("renaming onto", t.shown, EISDIR)};
    if (!S_ISREG(t.st.st_mode))
        return Failure{
            error("not a regular file").context(fmt::format("writing {}", requested.string()))};
    // Root may write anything, but a file marked read-only stays as the
    // user marked it.
    const bool marked_read_only = (t.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    // rename needs write permission on the folder, not on the file it replaces, so without this
    // test a protected file would be overwritten. AT_EACCESS asks for the effective user, the one
    // the later calls run as.
    if (marked_read_only || ::faccessat(t.dir, t.path.c_str(), W_OK, AT_EACCESS) != 0)
        return Failure{
            error("the file is read-only").context(fmt::format("writing {}", requested.string()))};
    return ok();
}

// What a save of `requested` writes to, or why it must not.
Result<Target> prepare(const fs::path& requested) {
    if (requested.empty()) return fail("no file name given");
    Target t;
    // Links are followed before anything else, because a rename onto a link would replace the link
    // and leave the file behind it unchanged.
    t.path = QY_TRY(resolve_links(requested));
    // A path ending in a slash has an empty file name and is caught here along with the dot names.
    if (t.path.filename().empty() || t.path.filename() == "." || t.path.filename() == "..")
        return fail("{} is not a file name", requested.string());
    t.shown = t.path;
    // ENOENT is the normal case of a new file and leaves `exists` false. Any other failure ends
    // the save before a temporary is created.
    if (::lstat(t.path.c_str(), &t.st) == 0) {
        t.exists = true;
        QY_TRY(check_existing(t, requested));
    } else if (errno != ENOENT) {
        return Failure{os_error("writing", t.path, errno)};
    }
    return t;
}

// The same for a name inside an opened folder; a link there is replaced
// itself, never followed.
Result<Target> prepare_at(int dir, const fs::path& shown, std::string_view name) {
    // A slash would let the lookup leave the opened folder, so only a single plain component is
    // accepted.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return fail("{} is not a file name", shown.string());
    Target t;
    t.dir = dir;
    t.path = fs::path(std::string(name));
    t.shown = shown;
    if (::fstatat(dir, t.path.c_str(), &t.st, AT_SYMLINK_NOFOLLOW) == 0) {
        // `exists` stays false, so `create_temp` treats this as a new file and does not copy the
        // link's own owner and mode to it.
        if (S_ISLNK(t.st.st_mode)) return t;  // the link goes; its target is not touched
        t.exists = true;
        QY_TRY(check_existing(t, shown));
    } else if (errno != ENOENT) {
        return Failure{os_error("writing", shown, errno)};
    }
    return t;
}

// `fd` is a bare descriptor without an owner: whoever calls `create_temp` must take it over, as
// `write_temp_and_rename` and `replace_with` do with an `Fd` and `Replacement::begin` with its
// member.
struct Temp {
    fs::path path;   // relative to the target's folder descriptor
    fs::path shown;  // for messages
    int fd = -1;
};

fs::path shown_temp(const Target& target, const fs::path& temp) {
    // With a folder descriptor `temp` is only a bare name, so messages join it to the folder of
    // `shown`: "/a/b.txt" and "b.x.tmp" read as "/a/b.x.tmp".
    if (target.dir == AT_FDCWD) return temp;
    return target.shown.parent_path() / temp.filename();
}

// Creates a fresh temporary sibling: exclusively (never an existing file),
// never through a link, retrying under another token on a clash.
Result<Temp> create_temp(const Target& target, std::string_view extension) {
    int err = 0;
    fs::path path;
    for (int attempt = 0; attempt < 64; ++attempt) {
        path = temp_sibling(target.path, extension, fresh_token());
        // A replacement starts with mode 0600, so nobody else can open it before it has the old
        // file's permissions. A new file gets the usual 0666 less the umask.
        const int fd = ::openat(target.dir, path.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                target.exists ? 0600 : 0666);
        if (fd >= 0) {
            // The owner is set before the mode because changing the owner can clear the
            // set-user-ID and set-group-ID bits, which fchmod then restores. Neither failure stops
            // the save.
            if (target.exists) {
                // The replacement keeps the owner (where we may) and the
                // permission bits of the file it replaces.
                (void)!::fchown(fd, target.st.st_uid, target.st.st_gid);
                (void)::fchmod(fd, target.st.st_mode & 07777);
            }
            return Temp{path, shown_temp(target, path), fd};
        }
        err = errno;
        // Only a name clash is worth another token. After 64 clashes the loop ends with EEXIST
        // still in `err`, and that is reported.
        if (err != EEXIST) break;
    }
    return Failure{os_error("writing", shown_temp(target, path), err)};
}

void remove_temp(const Target& target, const Temp& temp) {
    (void)::unlinkat(target.dir, temp.path.c_str(), 0);
}

Result<void> rename_into_place(const Target& target, const Temp& temp) {
    // Both names are relative to the same folder, so the rename stays within it and swaps the
    // entry in one step.
    if (::renameat(target.dir, temp.path.c_str(), target.dir, target.path.c_str()) != 0) {
        // Saved first, since the unlink in `remove_temp` may overwrite errno.
        const int err = errno;
        remove_temp(target, temp);
        return Failure{os_error("renaming onto", target.shown, err)};
    }
    // The fsync of the file covers its content, not its name; syncing the folder is what lets the
    // rename survive a power loss.
    sync_folder(target.dir, target.path.parent_path());
    return ok();
}

Result<void> write_temp_and_rename(const Target& t, std::span<const std::uint8_t> bytes,
                                   std::string_view temp_extension) {
    // For a save inside an opened folder `path` is only a bare name, which would make equal names
    // in different folders share a lock, so `shown` is the key there.
    auto lock = path_locks().acquire(t.dir == AT_FDCWD ? t.path : t.shown);
    std::lock_guard guard(*lock);

    const Temp temp = QY_TRY(create_temp(t, temp_extension));
    Fd fd(temp.fd);
    auto fail_with = [&](Error e) -> Result<void> {
        remove_temp(t, temp);
        return Failure{std::move(e)};
    };
    // The order matters: write, sync, close, and only then rename. If the rename came before the
    // sync, a crash could leave the target's name on a file whose content never reached the disk.
    if (auto written = write_all(fd.get(), bytes, temp.shown); !written)
        return fail_with(std::move(written).error());
    if (::fsync(fd.get()) != 0) return fail_with(os_error("writing", temp.shown, errno));
    if (const int err = fd.close()) return fail_with(os_error("writing", temp.shown, err));
    // Does not go through `fail_with`, because `rename_into_place` removes the temporary itself
    // when it fails.
    return rename_into_place(t, temp);
}

}  // namespace

// [SECTION] Temporary names

fs::path temp_sibling(const fs::path& target, std::string_view temp_extension,
                      std::string_view token) {
    const std::string name = target.filename().native();
    std::string stem = target.stem().native();
    std::string extension(temp_extension);
    // For "photo.jpeg" and token "0123456789ab" an empty extension becomes "jpeg.tmp" and the
    // result is "photo.0123456789ab.jpeg.tmp". The size test covers a name ending in a dot, whose
    // extension is the dot alone.
    if (extension.empty()) {
        const std::string own = target.extension().native();
        extension = own.size() > 1 ? own.substr(1) + ".tmp" : "tmp";
    }
    // A long extension of the target's own gives way to a plain ".tmp".
    if (extension.size() > 32) extension = "tmp";
    // Counts the two dots, the token and the extension; only the stem is shortened to fit. In the
    // example above that is 1 + 12 + 1 + 8 = 22 bytes, which leaves 233 for the stem.
    const std::size_t fixed = 1 + token.size() + 1 + extension.size();
    const std::size_t room = k_max_name > fixed ? k_max_name - fixed : 0;
    std::string out(utf8_prefix(stem, room));
    out += '.';
    out += token;
    out += '.';
    out += extension;
    return target.parent_path() / out;
}

Result<bool> create_new(const fs::path& path) {
    for (;;) {
        // O_EXCL makes the check and the creation one step, so of two callers racing for a name
        // just one gets true.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EEXIST) return false;
        return Failure{os_error("creating", path, errno)};
    }
}

Result<fs::path> resolve_links(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // A path that cannot be examined is returned as it stands, not as an error: a missing
        // file, or a link to one, is a valid place for a new file. `prepare` examines the result
        // again and reports other errors.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) return Failure{os_error("reading the link", p, errno)};
        // readlink cuts a long target without saying so, so a completely filled buffer has to
        // count as too long.
        if (static_cast<std::size_t>(n) >= sizeof buf)
            return Failure{os_error("reading the link", p, ENAMETOOLONG)};
        const fs::path link(std::string(buf, static_cast<std::size_t>(n)));
        // A relative link is read from the folder that holds it: "/a/b" pointing to "../c" becomes
        // "/a/../c".
        p = link.is_absolute() ? link : p.parent_path() / link;
    }
    // Reached when links lead in a circle or the chain is too long.
    return Failure{os_error("writing", path, ELOOP)};
}

// [SECTION] Replacing

Result<void> replace(const fs::path& target, std::span<const std::uint8_t> bytes,
                     std::string_view temp_extension) {
    const Target t = QY_TRY(prepare(target));
    return write_temp_and_rename(t, bytes, temp_extension);
}

Result<void> replace_at(int dir_fd, const fs::path& shown, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::string_view temp_extension) {
    const Target t = QY_TRY(prepare_at(dir_fd, shown, name));
    return write_temp_and_rename(t, bytes, temp_extension);
}

Result<void> replace(const fs::path& target, std::string_view text,
                     std::string_view temp_extension) {
    return replace(target,
                   std::span<const std::uint8_t>(
                       reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                   temp_extension);
}

Result<void> replace_with(const fs::path& target, std::string_view temp_extension,
                          const std::function<Result<void>(const fs::path&)>& produce) {
    const Target t = QY_TRY(prepare(target));
    auto lock = path_locks().acquire(t.path);
    std::lock_guard guard(*lock);

    const Temp temp = QY_TRY(create_temp(t, temp_extension));
    struct stat made {};
    {
        // The descriptor serves only to record the device and inode of the new file in `made`. It
        // is closed before `produce` runs, which opens the file by its path.
        Fd created(temp.fd);
        if (::fstat(created.get(), &made) != 0) {
            const int err = errno;
            ::unlink(temp.path.c_str());
            return Failure{os_error("writing", temp.path, err)};
        }
    }
    auto fail_with = [&](Error e) -> Result<void> {
        remove_temp(t, temp);
        return Failure{std::move(e)};
    };
    // `produce` runs while this target's mutex is held, so it must not save the same target
    // itself: it would wait for its own caller.
    if (auto produced = produce(temp.path); !produced) return fail_with(std::move(produced).error());
    // Opened afresh to compare it with `made`, so a producer that renames its own file over the
    // temporary is refused. Read access is enough, as fsync flushes the file's data whichever
    // descriptor wrote it.
    Fd fd(::open(temp.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail_with(os_error("writing", temp.path, errno));
    struct stat now {};
    if (::fstat(fd.get(), &now) != 0) return fail_with(os_error("writing", temp.path, errno));
    if (now.st_dev != made.st_dev || now.st_ino != made.st_ino)
        return fail_with(error("the temporary file was replaced while it was written")
                             .context(fmt::format("writing {}", temp.path.string())));
    if (::fsync(fd.get()) != 0) return fail_with(os_error("writing", temp.path, errno));
    (void)fd.close();
    return rename_into_place(t, temp);
}

// Takes no path lock, since a replacement may stay open for long. Two of them may exist for one
// target, each with its own temporary, and the one committed last stays.
Result<Replacement> Replacement::begin(const fs::path& target, std::string_view temp_extension) {
    const Target t = QY_TRY(prepare(target));
    const Temp temp = QY_TRY(create_temp(t, temp_extension));
    Replacement r;
    r.m_target = t.path;
    r.m_temp = temp.path;
    r.m_fd = temp.fd;
    return r;
}

Replacement::Replacement(Replacement&& other) noexcept
    : m_target(std::move(other.m_target)), m_temp(std::move(other.m_temp)), m_fd(other.m_fd) {
    // The source must end up with no descriptor and an empty path, or its destructor would close
    // and delete what now belongs to this object. A moved-from path is not guaranteed to be empty,
    // hence the explicit clear.
    other.m_fd = -1;
    other.m_temp.clear();
}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
    if (this != &other) {
        // An unfinished replacement held here is given up first; otherwise its descriptor and
        // temporary file would be left behind.
        abandon();
        m_target = std::move(other.m_target);
        m_temp = std::move(other.m_temp);
        m_fd = other.m_fd;
        other.m_fd = -1;
        other.m_temp.clear();
    }
    return *this;
}

Replacement::~Replacement() { abandon(); }

// Can be called repeatedly: an empty `m_temp` marks a replacement that is finished or moved from,
// and then nothing is deleted.
void Replacement::abandon() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temp.empty()) ::unlink(m_temp.c_str());
    m_temp.clear();
}

Result<void> Replacement::commit() {
    if (m_temp.empty()) return fail("the replacement is already finished");
    auto fail_with = [&](Error e) -> Result<void> {
        abandon();
        return Failure{std::move(e)};
    };
    if (::fsync(m_fd) != 0) return fail_with(os_error("writing", m_temp, errno));
    const int fd = m_fd;
    // Cleared before the close, so that `abandon` on the failure path does not close the same
    // number twice.
    m_fd = -1;
    if (::close(fd) != 0) return fail_with(os_error("writing", m_temp, errno));
    // The lock covers just the rename, the only step that touches the target.
    auto lock = path_locks().acquire(m_target);
    std::lock_guard guard(*lock);
    // `st` and `exists` keep their defaults: they matter when the temporary is created, and
    // `rename_into_place` does not read them.
    Target target;
    target.path = m_target;
    target.shown = m_target;
    const Temp temp{m_temp, m_temp, -1};
    // From here `rename_into_place` is responsible for the temporary, including its removal on
    // failure, so the destructor must no longer see it.
    m_temp.clear();
    return rename_into_place(target, temp);
}

// [SECTION] Reading

Result<std::vector<std::uint8_t>> read(const fs::path& path, std::uint64_t max_bytes) {
    // Non-blocking, so a pipe or a device never stalls the caller.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fail("{}", why(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail("{}", why(errno));
    if (S_ISDIR(st.st_mode)) return fail("{}", why(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const auto too_large = [&] { return fail("the file is larger than {} bytes", max_bytes); };
    // Checked before the reserve below, so an oversized file is refused without allocating memory
    // for it.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    // The size may change while we read: read until the end, within the cap.
    std::uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("{}", why(errno));
        }
        if (n == 0) break;
        // The size from fstat is only a first guess: a growing file, or one under /proc that
        // reports 0, can deliver more. Testing before the insert keeps `out` within the cap.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// The bytes are taken as they are: no check for valid UTF-8, and zero bytes stay in the string.
Result<std::string> read_text(const fs::path& path, std::uint64_t max_bytes) {
    const std::vector<std::uint8_t> bytes = QY_TRY(read(path, max_bytes));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace qy::core::file
