/*
 * Replaces a file so that a reader finds either the old content or the new, not a half-written
 * mix. Both entry points hold the lock of the target path while they fill a temporary file, give
 * it the target's mode, sync it and rename it over the target; the folder is synced last so the
 * rename itself lasts. When a step fails after the temporary file was created, that file is
 * unlinked and the target is left as it was. The locks order saves within this process only.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qy::core {

namespace fs = std::filesystem;

namespace {

// One mutex per target path, kept while any save of that path holds it.
class PathLocks {
public:
    // The key is made absolute and normalised as text, so `a/../f` and `f` lead to the same mutex.
    std::shared_ptr<std::mutex> acquire(const fs::path& target) {
        std::error_code ec;
        fs::path key = fs::absolute(target, ec);
        if (ec) key = target;
        key = key.lexically_normal();
        std::lock_guard guard(m_lock);
        // Dropping expired entries here keeps the map from growing with each path ever saved.
        for (auto it = m_locks.begin(); it != m_locks.end();) {
            if (it->second.expired())
                it = m_locks.erase(it);
            else
                ++it;
        }
        auto& slot = m_locks[key.string()];
        // The map holds weak references: a mutex lives while some save holds it, and a second save
        // arriving in that time gets the same one.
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

// Takes the error number as an argument because callers unlink the temporary file first, which may
// overwrite errno.
Error os_error(std::string_view what, const fs::path& path, int err) {
    return error("{} {}: {}", what, path.string(), std::strerror(err));
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now so the error of close (delayed write errors on some file
    // systems) is seen.
    int close() {
        // Forgotten before closing, so the destructor cannot close the same number again after it
        // has been reused for another file.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    // A write may take only part of the data: if 4096 of 10000 bytes are accepted, the loop goes
    // on with the remaining 5904. Empty content skips the loop and leaves an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error("writing", path, errno);
        }
        // Trying again after zero bytes could loop forever.
        if (n == 0) return error("writing {}: the write accepted no bytes", path.string());
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return ok();
}

void sync_folder_of(const fs::path& target) {
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; its folder is the current one.
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

fs::path default_temp(const fs::path& target, const fs::path& temp) {
    if (!temp.empty()) return temp;
    fs::path t = target;
    // The suffix is added to the whole name, `a.json` becoming `a.json.tmp`. This keeps the file
    // in the target's folder, as rename cannot cross file systems.
    t += ".tmp";
    return t;
}

// The target's permission bits, to give the replacement, or 0666 & ~umask
// semantics (by leaving the file as open() made it) when there is none.
void copy_mode(const fs::path& target, int fd) {
    struct stat st {};
    // The mask drops the file type and keeps the mode bits: 0100644 becomes 0644.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        (void)::fchmod(fd, st.st_mode & 07777);
}

Result<void> rename_into_place(const fs::path& temp, const fs::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error("renaming onto", target, err);
    }
    sync_folder_of(target);
    return ok();
}

}  // namespace

// Only the last extension is replaced: `a.tar.gz` with `.tmp` gives `a.tar.tmp`.
fs::path sibling_with_extension(const fs::path& target, std::string_view extension) {
    fs::path out = target;
    out.replace_extension(fs::path(std::string(extension)));
    return out;
}

Result<void> write_file_atomic(const fs::path& target, std::string_view bytes,
                               const fs::path& temp_in) {
    const fs::path temp = default_temp(target, temp_in);
    auto lock = path_locks().acquire(target);
    // Declared after `lock`, so it unlocks the mutex before the shared pointer can release it.
    std::lock_guard guard(*lock);

    // A leftover temporary file is emptied and used again, while a symbolic link in its place
    // makes the open fail.
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return os_error("creating", temp, errno);
    // Done before any byte is written, so the content of a 0600 target does not sit in a file with
    // wider permissions.
    copy_mode(target, fd.get());
    auto written = write_all(fd.get(), bytes, temp);
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd.get()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error("syncing", temp, err);
    }
    if (const int err = fd.close()) {
        ::unlink(temp.c_str());
        return os_error("closing", temp, err);
    }
    return rename_into_place(temp, target);
}

Result<void> replace_file_with(const fs::path& target, const fs::path& temp_in,
                               const std::function<Result<void>(const fs::path&)>& produce) {
    const fs::path temp = default_temp(target, temp_in);
    auto lock = path_locks().acquire(target);
    std::lock_guard guard(*lock);

    // Runs with the target's lock held, and the mutex is not recursive, so `produce` must not save
    // the same target through these functions.
    auto produced = produce(temp);
    if (!produced) {
        ::unlink(temp.c_str());
        return produced;
    }
    // `produce` leaves only a path behind, so the file is opened again to set its mode and sync
    // it.
    Fd fd(::open(temp.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error("opening", temp, err);
    }
    copy_mode(target, fd.get());
    if (::fsync(fd.get()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_error("syncing", temp, err);
    }
    (void)fd.close();
    return rename_into_place(temp, target);
}

}  // namespace qy::core
