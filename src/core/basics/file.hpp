#pragma once
// Reading and writing whole files. Every file the program rewrites goes
// through `replace`: the new content is written to a fresh temporary sibling
// (created exclusively, never through a link), synced, and renamed over the
// target, so a crash, a kill or a full disk leaves the old file or the new
// one, never a cut one. Whole-file reads take a size cap.

#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::core::file {

// An owned file descriptor (-1: none), closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Closes now and returns close()'s error (0 when none), so a delayed
    // write error is seen.
    int close();
    void reset();

private:
    int m_fd = -1;
};

// Write-behind for a file written from start to end: starts the disk on the
// bytes [from, to) just written and, when `lag` is not 0, waits for those
// `lag` bytes further back ([from − lag, to − lag), once that is within the
// file), so the writing and the disk work at once, dirty pages stay few and
// the fsync that makes the file durable finds little left. Starting the disk
// is only a hint; the wait returns the write error it saw (an errno, 0 when
// none). The kernel reports such an error once: an fsync through another
// descriptor opened later no longer sees it, so the caller must fail the
// write with it.
int write_behind(int fd, std::uint64_t from, std::uint64_t to, std::uint64_t lag = 0);

// The longest file name the file systems we write to accept, in bytes.
inline constexpr std::size_t k_max_name = 255;

// Writes `bytes` to a fresh temporary sibling of `target` and renames it over
// the target. The temporary is named "{stem}.{token}.{temp_extension}" (an
// empty extension means the target's own extension plus ".tmp"), cut to fit
// k_max_name. When `target` is a symbolic link the file it points to is
// replaced and the link kept. The target's permission bits are kept. A target
// that is read-only (no write permission bit, or none for us) is refused. At
// most one replacement of a path runs at a time in this process; other
// processes saving the same path each land whole. On failure the target is
// untouched and the temporary removed. Errors: "writing {temp}: {reason}"
// for creating, writing or syncing, "renaming onto {target}: {reason}".
Result<void> replace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                     std::string_view temp_extension = {});
Result<void> replace(const std::filesystem::path& target, std::string_view text,
                     std::string_view temp_extension = {});

// `replace` for the entry `name` of an opened folder: the temporary is made
// in that folder and renamed over `name` there, so nothing on the way is
// looked up again. A link at `name` is replaced itself, never followed.
// `shown` names the target in messages.
Result<void> replace_at(int dir_fd, const std::filesystem::path& shown, std::string_view name,
                        std::span<const std::uint8_t> bytes, std::string_view temp_extension);

// For writers that open the file themselves (libraries, other programs):
// the temporary is created empty as `replace` creates it, `produce` fills it
// through the path it is given, and it is then synced and renamed. A
// temporary that is no longer the file we created (replaced or made a link
// meanwhile) is refused.
Result<void> replace_with(const std::filesystem::path& target, std::string_view temp_extension,
                          const std::function<Result<void>(const std::filesystem::path&)>& produce);

// A replacement written over time (an encoder fed frame by frame): the
// temporary is created as `replace` creates it and stays open for the
// caller's writes through `fd`; `commit` syncs it and renames it over the
// target. Dropped without a successful commit, it removes the temporary and
// leaves the target untouched.
class Replacement {
public:
    static Result<Replacement> begin(const std::filesystem::path& target,
                                     std::string_view temp_extension = {});

    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&& other) noexcept;
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    int fd() const { return m_fd; }
    const std::filesystem::path& temp_path() const { return m_temp; }
    // Errors as `replace`'s; the temporary is removed on failure.
    Result<void> commit();

private:
    Replacement() = default;
    void abandon();

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
};

// Creates `path` as a new empty file (mode 0644 less the umask), never
// through a link: true when it was created, false when a file or a link of
// that name is there already. Writers that must never replace a file claim
// its name so, then fill it. Errors: "creating {path}: {reason}".
Result<bool> create_new(const std::filesystem::path& path);

// The whole content of a regular file of at most `max_bytes` bytes. Folders,
// devices and pipes are refused without blocking; a larger file fails with
// "the file is larger than {max_bytes} bytes". Errors name no path: callers
// add their own context.
Result<std::vector<std::uint8_t>> read(const std::filesystem::path& path, std::uint64_t max_bytes);
Result<std::string> read_text(const std::filesystem::path& path, std::uint64_t max_bytes);

// The temporary name `replace` uses with the given token.
std::filesystem::path temp_sibling(const std::filesystem::path& target,
                                   std::string_view temp_extension, std::string_view token);

// The file a write to `path` lands in: `path` with every symbolic link along
// its last component followed (at most 40), or the reason it cannot be.
Result<std::filesystem::path> resolve_links(const std::filesystem::path& path);

}  // namespace qy::core::file
