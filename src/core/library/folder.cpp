/*
 * Opens the folder part of a slash-separated path one name at a time, then acts on the file by its
 * bare name relative to the folder descriptor. open_entry joins the two steps: it splits the path,
 * lets open_folder do the walk and hands back an Entry that keeps the folder open. The later
 * rename, copy or unlink therefore lands in the folder that was walked, even if a path above it is
 * changed meanwhile.
 */
#include "core/library/folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qy::core::library {

namespace fs = std::filesystem;

namespace {

Error os_error(int err) { return error("{} (os error {})", std::strerror(err), err); }

struct Split {
    std::string_view folder;  // "" for the root
    std::string_view name;
};

// "Captures/2025-03/a.png" gives "Captures/2025-03" and "a.png". A trailing slash gives an empty
// name, which plain_name refuses. Both views point into `relative`.
Split split(std::string_view relative) {
    const auto slash = relative.rfind('/');
    if (slash == std::string_view::npos) return {{}, relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

// A NUL has to be refused because c_str() would end the name there, and the system call would act
// on a shorter one.
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

struct Entry {
    file::Fd folder;
    std::string name;
    fs::path shown;
};

Result<Entry> open_entry(const fs::path& root, std::string_view relative, MakeFolders make) {
    const Split s = split(relative);
    // Checked before the walk, so a bad name cannot leave newly made folders behind.
    if (!plain_name(s.name)) return fail("{} is not a file name", (root / relative).string());
    Entry e{QY_TRY(open_folder(root, s.folder, make)), std::string(s.name), root / relative};
    return e;
}

}  // namespace

Result<file::Fd> open_folder(const fs::path& root, std::string_view relative, MakeFolders make) {
    file::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return Failure{os_error(errno).context(fmt::format("opening {}", root.string()))};
    fs::path walked = root;
    while (!relative.empty()) {
        const auto slash = relative.find('/');
        const std::string part(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
        walked /= part;
        // Skips the empty parts of "a//b" or "/a", so a leading slash still starts at the root.
        if (part.empty()) continue;
        // O_NOFOLLOW does not stop "..", which is a real folder and no link, so it is refused by
        // name here.
        if (!plain_name(part)) return fail("{} is not a folder name", walked.string());
        // EEXIST is no failure: the folder may be there already or have been made by another
        // process. Whether the entry really is a folder is settled by the openat below.
        if (make == MakeFolders::Yes && ::mkdirat(fd.get(), part.c_str(), 0777) != 0 &&
            errno != EEXIST)
            return Failure{os_error(errno).context(fmt::format("creating {}", walked.string()))};
        file::Fd next(::openat(fd.get(), part.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            if (errno == ELOOP || errno == ENOTDIR)
                return fail("{} is a link or not a folder", walked.string());
            return Failure{os_error(errno).context(fmt::format("opening {}", walked.string()))};
        }
        fd = std::move(next);
    }
    return fd;
}

Result<void> replace_file(const fs::path& root, std::string_view relative,
                          std::span<const std::uint8_t> bytes, std::string_view temp_extension) {
    const Entry e = QY_TRY(open_entry(root, relative, MakeFolders::No));
    return file::replace_at(e.folder.get(), e.shown, e.name, bytes, temp_extension);
}

namespace {

Result<void> copy_into(const fs::path& source, const Entry& e) {
    file::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Failure{os_error(errno).context(fmt::format("reading {}", source.string()))};
    file::Fd out(::openat(e.folder.get(), e.name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return Failure{os_error(errno).context(fmt::format("writing {}", e.shown.string()))};
    // Defined only after O_EXCL has shown that this call created the entry, so the unlink cannot
    // remove an earlier file. The error code comes in by value because unlinkat may overwrite
    // errno.
    auto failed = [&](int err) -> Result<void> {
        (void)::unlinkat(e.folder.get(), e.name.c_str(), 0);
        return Failure{os_error(err).context(
            fmt::format("copying {} to {}", source.string(), e.shown.string()))};
    };
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failed(errno);
        if (n == 0) break;
        // A write may take only part of the buffer: if 40000 of 65536 bytes go out, the next turn
        // writes the other 25536 from buf + 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            // A write of zero bytes sets no errno, so it is reported as a full disk instead of
            // being retried forever.
            if (w <= 0) return failed(w < 0 ? errno : ENOSPC);
            done += w;
        }
    }
    if (::fsync(out.get()) != 0) return failed(errno);
    // Closed by hand because a destructor could not report the error; it must count as a failed
    // copy.
    if (const int err = out.close()) return failed(err);
    return ok();
}

}  // namespace

Result<bool> move_in(const fs::path& source, const fs::path& root, std::string_view relative) {
    const Entry e = QY_TRY(open_entry(root, relative, MakeFolders::No));
    if (::renameat2(AT_FDCWD, source.c_str(), e.folder.get(), e.name.c_str(),
                    RENAME_NOREPLACE) == 0)
        return false;
    // Only a rename across file systems goes on to the copy. Any other code, such as EEXIST for a
    // taken name, fails with the source unmoved.
    if (errno != EXDEV)
        return Failure{os_error(errno).context(
            fmt::format("moving {} to {}", source.string(), e.shown.string()))};
    QY_TRY(copy_into(source, e));
    return true;
}

Result<void> move_out(const fs::path& root, std::string_view relative, const fs::path& dest) {
    const Entry e = QY_TRY(open_entry(root, relative, MakeFolders::No));
    // There is no copy fallback here, so a `dest` on another file system fails with EXDEV.
    if (::renameat2(e.folder.get(), e.name.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0)
        return Failure{os_error(errno).context(
            fmt::format("moving {} to {}", e.shown.string(), dest.string()))};
    return ok();
}

void remove_file(const fs::path& root, std::string_view relative) {
    auto e = open_entry(root, relative, MakeFolders::No);
    // Flag 0 makes unlinkat refuse a folder of that name.
    if (e) (void)::unlinkat(e->folder.get(), e->name.c_str(), 0);
}

}  // namespace qy::core::library
