#include "core/library/store.hpp"

#include "core/basics/file.hpp"
#include "core/basics/home_dir.hpp"
#include "core/model/document.hpp"
#include "core/library/folder.hpp"
#include "core/library/index.hpp"
#include "core/library/local_time.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/log.hpp"
#include "core/formats/project.hpp"
#include "core/render/render.hpp"
#include "core/basics/resample.hpp"
#include "core/basics/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <tbb/parallel_invoke.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

// [SECTION] Paths and thumbnails
// [SECTION] Index lock and merge
// [SECTION] Sweeping leftovers
// [SECTION] Open and save
// [SECTION] Adding items
// [SECTION] Removing items

namespace qy::core::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_log = "qy_core::library";
constexpr std::string_view k_index_name = "library.json";

Error system_error(int err) { return error("{} (os error {})", std::strerror(err), err); }
Error system_error(const std::error_code& ec) {
    return error("{} (os error {})", ec.message(), ec.value());
}

}  // namespace

// [SECTION] Paths and thumbnails

namespace {

using core::home_dir;

// XDG_{key}_DIR from user-dirs.dirs: "$HOME/Pictures" or an absolute path;
// the home folder itself means the folder is not configured.
std::optional<fs::path> user_dir(const fs::path& home, std::string_view key) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const fs::path config = (xdg && xdg[0] == '/') ? fs::path(xdg) : home / ".config";
    std::ifstream in(config / "user-dirs.dirs");
    const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
        if (value.empty() || value[0] != '/') return std::nullopt;
        const fs::path dir = fs::path(value).lexically_normal();
        if (dir == home.lexically_normal() || dir == (home / "").lexically_normal())
            return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

}  // namespace

fs::path default_root() {
    const fs::path home = home_dir();
    if (home.empty()) return system_temp_dir() / "Quillotype";
    if (auto pictures = user_dir(home, "PICTURES")) return *pictures / "Quillotype";
    if (auto documents = user_dir(home, "DOCUMENTS")) return *documents / "Quillotype";
    return home / "Quillotype";
}

RgbaImage make_thumbnail(const RgbaImage& image) {
    const std::uint32_t w = image.width(), h = image.height();
    const std::uint32_t longer = std::max(w, h);
    const float m = longer == 0 ? 1.0f : static_cast<float>(longer);
    const float scale = std::min(static_cast<float>(k_thumbnail_side) / m, 1.0f);
    // std::lround rounds halves away from zero; sides stay within 1 ..= 320.
    const auto side = [&](std::uint32_t s) {
        return static_cast<std::uint32_t>(std::max(1L, std::lround(static_cast<float>(s) * scale)));
    };
    const std::uint32_t tw = side(w), th = side(h);
    if (tw == w && th == h) return image;
    return QY_MUST(resample::resize(image, tw, th, resample::Filter::Area));
}

namespace {

Result<void> write_thumbnail_in(const fs::path& root, std::string_view id, const RgbaImage& image) {
    const auto png = QY_TRY(project::encode_png(make_thumbnail(image)));
    return replace_file(root, thumbnail_file(id), png, "png.tmp");
}

}  // namespace

fs::path Library::thumbnail_path(std::string_view id) const {
    return m_root / thumbnail_file(id);
}

fs::path Library::file_path(const LibraryItem& item) const { return m_root / item.file; }

void Library::write_thumbnail(std::string_view id, const RgbaImage& image) const {
    if (!is_valid_item_id(id)) {
        log::warn(k_log, "thumbnail save failed: unsafe id {}", id);
        return;
    }
    if (auto r = write_thumbnail_in(m_root, id, image); !r)
        log::warn(k_log, "thumbnail save failed: {}", r.error().to_string());
}

Result<MonthDir> Library::month_dir(const LocalDateTime& created) const {
    const LocalFields f = local_fields(created);
    MonthDir out;
    out.relative = fmt::format("Captures/{:04}-{:02}", f.year, f.month);
    out.absolute = m_root / out.relative;
    // Made and opened one folder at a time: a link on the way is refused.
    QY_TRY(open_folder(m_root, out.relative, MakeFolders::Yes));
    return out;
}

namespace {

// realpath(), or nothing when the path cannot be resolved.
std::optional<std::string> resolved(const fs::path& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return std::nullopt;
    std::string out(real);
    std::free(real);
    return out;
}

bool is_under(std::string_view path, std::string_view root) {
    if (root == "/") return true;
    return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

bool Library::inside_root(const fs::path& path) const {
    // The folder holding the file, with every link resolved, must lie in the
    // root; the file's own name is checked by the caller.
    const auto parent = resolved(path.parent_path());
    return parent && is_under(*parent, m_real_root);
}

// [SECTION] Index lock and merge

namespace {

// An advisory lock on the library folder, held while the index is read,
// merged and written: one writer of library.json at a time, across
// processes. Waits for another holder (a save takes milliseconds) up to a
// limit rather than for ever.
class IndexLock {
public:
    static Result<IndexLock> take(const fs::path& root) {
        file::Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return Failure{system_error(errno).context(fmt::format("opening {}", root.string()))};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // A file system without locks: go on as one writer did before.
                if (errno == ENOLCK || errno == EOPNOTSUPP) break;
                return Failure{system_error(errno).context(
                    fmt::format("locking the library at {}", root.string()))};
            }
            if (std::chrono::steady_clock::now() > give_up)
                return fail("the library at {} is kept busy by another program", root.string());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return IndexLock(std::move(fd));
    }

private:
    explicit IndexLock(file::Fd fd) : m_fd(std::move(fd)) {}
    file::Fd m_fd;  // closing it releases the lock
};

Library::Stamp stamp_of(const fs::path& index) {
    struct stat st {};
    if (::lstat(index.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Values compared as the index file holds them: times by instant, since
// reading moves every offset to the local zone.
template <class T>
bool same_value(const T& a, const T& b) {
    return a == b;
}
bool same_value(const LocalDateTime& a, const LocalDateTime& b) {
    return a.unix_seconds == b.unix_seconds && a.nanoseconds == b.nanoseconds;
}
bool same_value(const std::optional<LocalDateTime>& a, const std::optional<LocalDateTime>& b) {
    return a.has_value() == b.has_value() && (!a || same_value(*a, *b));
}

// Calls `f(member)` for every field of a record.
template <class F>
void each_field(F&& f) {
    using T = LibraryItem;
    f(&T::id), f(&T::file), f(&T::kind), f(&T::created), f(&T::modified), f(&T::capture_type);
    f(&T::app_name), f(&T::window_title), f(&T::url), f(&T::tags), f(&T::flagged);
    f(&T::pinned), f(&T::width), f(&T::height), f(&T::duration_secs), f(&T::trashed), f(&T::name);
}

bool same_record(const LibraryItem& a, const LibraryItem& b) {
    bool same = true;
    each_field([&](auto member) { same = same && same_value(a.*member, b.*member); });
    return same;
}

// Field by field: what this process changed since `base`, else the other's.
void take_their_fields(LibraryItem& mine, const LibraryItem& base, const LibraryItem& theirs) {
    each_field([&](auto member) {
        if (same_value(mine.*member, base.*member)) mine.*member = theirs.*member;
    });
}

}  // namespace

void Library::remember_written() {
    m_base.clear();
    for (const LibraryItem& item : items) m_base.emplace(item.id, item);
    m_stamp = stamp_of(m_root / k_index_name);
}

void Library::merge(std::vector<LibraryItem> theirs, Removals removals) {
    // Three ways: `m_base` is the index as this process last saw it,
    // `theirs` as it is now, `items` as this process has changed it. Each
    // field is taken from whichever side changed it (ours when both did);
    // records the other side added are appended, ones it removed go unless
    // changed here.
    std::unordered_map<std::string_view, LibraryItem*> on_disk;
    for (LibraryItem& t : theirs) on_disk.emplace(t.id, &t);
    std::vector<LibraryItem> merged;
    merged.reserve(std::max(items.size(), theirs.size()));
    std::unordered_set<std::string_view> ours;
    for (LibraryItem& mine : items) ours.insert(mine.id);
    for (LibraryItem& mine : items) {
        const auto base = m_base.find(mine.id);
        if (base == m_base.end()) {
            merged.push_back(std::move(mine));  // added here
            continue;
        }
        const auto disk = on_disk.find(mine.id);
        const bool unchanged_here = same_record(mine, base->second);
        if (disk == on_disk.end()) {
            // Removed elsewhere, unless changed here.
            if (!unchanged_here || removals == Removals::Ignore) merged.push_back(std::move(mine));
            continue;
        }
        take_their_fields(mine, base->second, *disk->second);
        merged.push_back(std::move(mine));
    }
    for (LibraryItem& t : theirs)
        if (!t.id.empty() && !ours.contains(t.id) && !m_base.contains(t.id))
            merged.push_back(std::move(t));  // added elsewhere
    items = std::move(merged);
}

Result<void> Library::take_in_changes() {
    const fs::path index_path = m_root / k_index_name;
    const Stamp now = stamp_of(index_path);
    if (now == m_stamp || now.size < 0) return ok();  // unchanged, or gone: nothing to take in
    auto text = file::read_text(index_path, limits::k_max_library_index_bytes);
    if (!text) {
        log::warn(k_log, "library index changed by another program but unreadable ({})",
                  text.error().to_string());
        return ok();
    }
    IndexRead read = read_index(*text);
    // A damaged text is kept aside; what it lacks is not taken for removals.
    const bool whole = read.complete();
    if (!whole) m_keep_index = true;
    merge(std::move(read.items), whole ? Removals::Take : Removals::Ignore);
    return ok();
}

// [SECTION] Sweeping leftovers

namespace {

bool hex_run(std::string_view s, std::size_t n) {
    return s.size() == n && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "{name}.{12 hex}.{json|qyproj|png}.tmp": a temporary of file::replace.
bool is_temp_name(std::string_view name) {
    for (std::string_view ext : {".json.tmp", ".qyproj.tmp", ".png.tmp"}) {
        if (!name.ends_with(ext)) continue;
        const std::string_view rest = name.substr(0, name.size() - ext.size());
        const auto dot = rest.rfind('.');
        return dot != std::string_view::npos && hex_run(rest.substr(dot + 1), 12);
    }
    return false;
}

// The id of "{32 hex}.{ext}", or nothing.
std::optional<std::string_view> own_id(std::string_view name) {
    if (name.size() < 34 || name[32] != '.' || !hex_run(name.substr(0, 32), 32)) return std::nullopt;
    return name.substr(0, 32);
}

bool is_month_name(std::string_view name) {
    return name.size() == 7 && name[4] == '-' &&
           std::all_of(name.begin(), name.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
}

struct SweepRules {
    std::int64_t now = 0;
    const std::unordered_set<std::string_view>* ids = nullptr;  // null: keep unindexed files
    // When set, receives "Captures/{month}/{name}" of every regular file
    // the sweep saw and kept in a month folder.
    std::unordered_set<std::string>* kept_files = nullptr;
};

// Calls `visit(name, is_link)` for each regular file or link in the opened
// folder. The folder's own entry types are trusted; only a file system
// that gives none costs a status call per entry.
template <class F>
void each_entry(int dir_fd, F&& visit) {
    const int dup = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return;
    }
    std::vector<std::pair<std::string, unsigned char>> names;
    while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name, e->d_type);
    ::closedir(dir);
    for (auto& [name, type] : names) {
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_DIR;
        }
        if (type == DT_REG || type == DT_LNK) visit(name, type == DT_LNK);
    }
}

void sweep_folder(int dir_fd, const SweepRules& rules, std::string_view month) {
    const bool item_files = !month.empty();
    each_entry(dir_fd, [&](const std::string& name, bool is_link) {
        // Only a leftover by its name has its age looked up.
        const bool temp = is_temp_name(name);
        bool orphan = false;
        if (!temp && item_files && rules.ids)
            if (auto id = own_id(name)) orphan = !rules.ids->contains(*id);
        bool stale = false;
        if (temp || orphan) {
            struct stat st {};
            if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                const std::int64_t age = rules.now - static_cast<std::int64_t>(st.st_mtim.tv_sec);
                stale = age > (temp ? k_stale_temp_secs : k_stale_orphan_secs);
            }
        }
        if (stale && ::unlinkat(dir_fd, name.c_str(), 0) == 0) {
            log::info(k_log, "removed the leftover {}", name);
            return;
        }
        if (rules.kept_files && !is_link && month.starts_with("Captures/"))
            rules.kept_files->insert(fmt::format("{}/{}", month, name));
    });
}

void sweep_leftovers(const fs::path& root, const SweepRules& rules) {
    if (auto fd = open_folder(root, "", MakeFolders::No)) sweep_folder(fd->get(), rules, "");
    if (auto fd = open_folder(root, ".thumbnails", MakeFolders::No)) {
        // Thumbnails are "{id}.png" only.
        sweep_folder(fd->get(), rules, ".thumbnails");
    }
    auto captures = open_folder(root, "Captures", MakeFolders::No);
    if (!captures) return;
    const int dup = ::fcntl(captures->get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = dup < 0 ? nullptr : ::fdopendir(dup);
    if (!dir) {
        if (dup >= 0) ::close(dup);
        return;
    }
    std::vector<std::string> months;
    while (const dirent* e = ::readdir(dir))
        if (is_month_name(e->d_name)) months.emplace_back(e->d_name);
    ::closedir(dir);
    for (const std::string& month : months) {
        const std::string relative = "Captures/" + month;
        if (auto fd = open_folder(root, relative, MakeFolders::No)) sweep_folder(fd->get(), rules, relative);
    }
}

}  // namespace

// [SECTION] Open and save

Result<Library> Library::open(const fs::path& root) {
    Library lib;
    lib.m_root = root;
    std::error_code ec;
    fs::create_directories(root / "Captures", ec);
    if (ec)
        return Failure{system_error(ec).context(fmt::format("creating library at {}", root.string()))};
    fs::create_directories(root / ".thumbnails", ec);
    if (ec) return Failure{system_error(ec)};
    auto real_root = resolved(root);
    if (!real_root) return Failure{system_error(errno).context(fmt::format("opening library at {}", root.string()))};
    lib.m_real_root = std::move(*real_root);

    const IndexLock lock = QY_TRY(IndexLock::take(root));
    const fs::path index_path = root / k_index_name;
    SweepRules sweep{static_cast<std::int64_t>(std::time(nullptr)), nullptr};
    struct stat st {};
    if (::stat(index_path.c_str(), &st) != 0) {
        // No index to tell orphans by: only temporaries go.
        sweep_leftovers(root, sweep);
        return lib;
    }

    const std::string text = QY_TRY_CTX(
        file::read_text(index_path, limits::k_max_library_index_bytes), "{}", index_path.string());
    lib.m_stamp = stamp_of(index_path);

    IndexRead read = read_index(text);
    if (read.error) {
        if (read.items.empty())
            log::error(k_log, "library index corrupt ({}); starting fresh", *read.error);
        else
            log::error(k_log, "library index damaged ({}); keeping the {} whole entries before it",
                       *read.error, read.items.size());
        lib.m_keep_index = true;
    }
    for (const SkippedRecord& s : read.skipped)
        log::warn(k_log, "library index entry {} skipped: {}", s.index + 1, s.reason);
    if (!read.skipped.empty()) lib.m_keep_index = true;
    // Every record read is the base a later save merges against, also the
    // ones dropped below: their removal is this process's change.
    for (const LibraryItem& item : read.items) lib.m_base.emplace(item.id, item);
    std::unordered_set<std::string> ids;
    for (const LibraryItem& item : read.items) ids.insert(item.id);
    std::unordered_set<std::string_view> id_views(ids.begin(), ids.end());
    if (read.complete()) sweep.ids = &id_views;
    // The month folders' listings tell which item files are there as
    // regular files, so those need no status call of their own below.
    std::unordered_set<std::string> listed;
    sweep.kept_files = &listed;
    sweep_leftovers(root, sweep);

    // Which month folders (by relative text) resolve inside the root.
    std::unordered_map<std::string, bool> folder_inside;
    lib.items.reserve(read.items.size());
    for (LibraryItem& item : read.items) {
        const fs::path path = lib.file_path(item);
        struct stat ls {};
        const bool was_listed = listed.contains(item.file);
        if (was_listed) ls.st_mode = S_IFREG;
        const bool present = was_listed || ::lstat(path.c_str(), &ls) == 0;
        if (!present && (errno == ENOENT || errno == ENOTDIR)) {
            lib.dirty = true;  // the file was deleted by hand
            continue;
        }
        const auto slash = item.file.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : item.file.substr(0, slash);
        auto [it, added] = folder_inside.try_emplace(folder, false);
        if (added) it->second = lib.inside_root(path);
        bool safe = it->second;
        if (safe && !present) {
            // Unreadable for now (permissions, I/O): keep the entry rather
            // than forget it for good at the next save.
            lib.items.push_back(std::move(item));
            continue;
        }
        if (safe && S_ISLNK(ls.st_mode)) {
            const auto target = resolved(path);
            if (!target) {
                lib.dirty = true;  // a dangling link: the file is gone
                continue;
            }
            safe = is_under(*target, lib.m_real_root) && ::stat(path.c_str(), &ls) == 0;
        }
        if (safe && !S_ISREG(ls.st_mode)) safe = false;
        if (!safe) {
            log::warn(k_log, "library index entry {} skipped: {} is outside the library or not a file",
                      item.id, item.file);
            lib.m_keep_index = true;
            continue;
        }
        lib.items.push_back(std::move(item));
    }
    return lib;
}

Result<void> Library::keep_unreadable_index() {
    const fs::path index = m_root / k_index_name;
    struct stat st {};
    if (::lstat(index.c_str(), &st) != 0) return ok();  // nothing left to keep
    // A link is replaced by the save, and what it points to stays as it is.
    if (S_ISLNK(st.st_mode)) return ok();
    const auto now = static_cast<long long>(std::time(nullptr));
    for (int n = 0; n < 100; ++n) {
        fs::path copy = index;
        copy += n == 0 ? fmt::format(".bad-{}", now) : fmt::format(".bad-{}.{}", now, n);
        std::error_code ec;
        // Never over an earlier copy.
        if (fs::copy_file(index, copy, fs::copy_options::none, ec)) {
            log::warn(k_log, "kept the unreadable library index as {}", copy.string());
            return ok();
        }
        if (ec == std::errc::file_exists) continue;
        // A file we may not read can still be moved aside.
        if (::renameat2(AT_FDCWD, index.c_str(), AT_FDCWD, copy.c_str(), RENAME_NOREPLACE) == 0) {
            log::warn(k_log, "kept the unreadable library index as {}", copy.string());
            return ok();
        }
        return Failure{system_error(ec).context(
            fmt::format("keeping the unreadable index {} as {}", index.string(), copy.string()))};
    }
    return fail("keeping the unreadable index {}: too many earlier copies", index.string());
}

Result<void> Library::save() {
    const IndexLock lock = QY_TRY(IndexLock::take(m_root));
    QY_TRY(take_in_changes());
    if (m_keep_index) {
        QY_TRY(keep_unreadable_index());
        m_keep_index = false;
    }
    const std::string text = index_to_json(items);
    QY_TRY(replace_file(m_root, k_index_name,
                        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                        "json.tmp"));
    remember_written();
    dirty = false;
    return ok();
}

// [SECTION] Adding items

namespace {

// The extension of a media file's name: the text after its last full stop,
// when that is valid UTF-8 and the name does not merely begin with its only
// full stop; otherwise "mp4".
std::string media_extension(const fs::path& source) {
    const std::string name = source.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "mp4";
    std::string ext = name.substr(dot + 1);
    if (!json::valid_utf8(ext) || ext.find('/') != std::string::npos) return "mp4";
    return ext;
}

}  // namespace

Result<PendingItem> Library::prepare_document(const Document& doc) const {
    PendingItem p;
    const std::string id = fresh_uuid_hex();
    const MonthDir month = QY_TRY(month_dir(doc.meta.created));
    const std::string file = month.relative + "/" + id + ".qyproj";
    p.root = m_root;
    p.item = item_from_meta(id, file, ItemKind::Image, doc.meta, doc.base.width(), doc.base.height());
    return p;
}

namespace {

Result<void> write_project_in(const fs::path& root, std::string_view file, const Document& doc) {
    const std::vector<std::uint8_t> bytes = QY_TRY(project::to_bytes(doc));
    return replace_file(root, file, bytes, project::k_temp_extension);
}

}  // namespace

Result<void> write_document_files(const Document& doc, PendingItem& pending) {
    // The thumbnail is made while the project's PNG is encoded: the add then
    // costs little more than the project file alone.
    const fs::path& root = pending.root;
    const LibraryItem& item = pending.item;
    Result<void> saved, thumb;
    tbb::parallel_invoke([&] { saved = write_project_in(root, item.file, doc); },
                         [&] { thumb = write_thumbnail_in(root, item.id, render::flatten(doc)); });
    if (!saved) {
        if (thumb) remove_file(root, thumbnail_file(item.id));
        return saved;
    }
    if (!thumb) {
        remove_file(root, item.file);
        return Failure{std::move(thumb).error().context("thumbnail save failed")};
    }
    pending.has_thumbnail = true;
    return ok();
}

Result<void> write_item_files(const fs::path& root, std::string_view id, std::string_view file,
                              const Document& doc) {
    const auto inside = normalized_item_file(file);
    if (!is_valid_item_id(id) || !inside)
        return fail("refusing the library path \"{}\": it leaves the library", file);
    QY_TRY(write_project_in(root, *inside, doc));
    if (auto thumb = write_thumbnail_in(root, id, render::thumbnail(doc, k_thumbnail_side)); !thumb)
        log::warn(k_log, "thumbnail save failed: {}", thumb.error().to_string());
    return ok();
}

Result<PendingItem> Library::prepare_media(const fs::path& source, ItemKind kind,
                                           const CaptureMetadata& meta, std::uint32_t width,
                                           std::uint32_t height, float duration_secs) const {
    PendingItem p;
    const std::string id = fresh_uuid_hex();
    const MonthDir month = QY_TRY(month_dir(meta.created));
    const std::string name = id + "." + media_extension(source);
    p.root = m_root;
    p.source = source;
    p.item = item_from_meta(id, month.relative + "/" + name, kind, meta, width, height);
    p.item.duration_secs = duration_secs;
    return p;
}

Result<void> move_media_file(PendingItem& pending, const RgbaImage* thumbnail) {
    // Across file systems a copy: the source goes once the item is in.
    pending.copied = QY_TRY(move_in(pending.source, pending.root, pending.item.file));
    if (thumbnail) {
        if (auto r = write_thumbnail_in(pending.root, pending.item.id, *thumbnail); !r) {
            discard_files(pending);
            return Failure{std::move(r).error().context("thumbnail save failed")};
        }
        pending.has_thumbnail = true;
    }
    return ok();
}

void discard_files(const PendingItem& pending) {
    if (pending.has_thumbnail) remove_file(pending.root, thumbnail_file(pending.item.id));
    // Put a renamed media file back where the caller had it.
    if (!pending.source.empty() && !pending.copied &&
        move_out(pending.root, pending.item.file, pending.source))
        return;
    remove_file(pending.root, pending.item.file);
}

Result<std::string> Library::commit(PendingItem pending) {
    const bool was_dirty = dirty;
    items.push_back(pending.item);
    dirty = true;
    if (auto r = save(); !r) {
        items.pop_back();
        dirty = was_dirty;
        discard_files(pending);
        return Failure{std::move(r).error()};
    }
    if (pending.copied) (void)::unlink(pending.source.c_str());
    return std::move(pending.item.id);
}

Result<std::string> Library::add_document(const Document& doc) {
    PendingItem pending = QY_TRY(prepare_document(doc));
    QY_TRY(write_document_files(doc, pending));
    return commit(std::move(pending));
}

Result<std::string> Library::add_media(const fs::path& source, ItemKind kind,
                                       const CaptureMetadata& meta, std::uint32_t width,
                                       std::uint32_t height, float duration_secs,
                                       const RgbaImage* thumbnail) {
    PendingItem pending = QY_TRY(prepare_media(source, kind, meta, width, height, duration_secs));
    QY_TRY(move_media_file(pending, thumbnail));
    return commit(std::move(pending));
}

// [SECTION] Removing items

const LibraryItem* Library::get(std::string_view id) const {
    for (const LibraryItem& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

LibraryItem* Library::get(std::string_view id) {
    return const_cast<LibraryItem*>(std::as_const(*this).get(id));
}

void Library::delete_permanently(std::span<const std::string> ids) {
    dirty = true;
    auto listed = [&](const LibraryItem& item) {
        return std::find(ids.begin(), ids.end(), item.id) != ids.end();
    };
    std::vector<LibraryItem> kept;
    kept.reserve(items.size());
    for (LibraryItem& item : items) {
        if (!listed(item)) {
            kept.push_back(std::move(item));
            continue;
        }
        // Entries changed in memory since open are checked again here: only
        // the item's own file goes, never the index or another item's file.
        if (!is_valid_item_id(item.id)) continue;
        if (is_item_file(item.id, item.file))
            remove_file(m_root, item.file);
        else
            log::warn(k_log, "not deleting {}: not the item's own file", item.file);
        remove_file(m_root, thumbnail_file(item.id));
    }
    items = std::move(kept);
}

void Library::empty_trash() {
    std::vector<std::string> ids;
    for (const LibraryItem& item : items)
        if (item.in_trash()) ids.push_back(item.id);
    delete_permanently(ids);
}

std::size_t Library::purge_older_than(std::int64_t days) {
    return purge_older_than(days, LocalDateTime::now());
}

std::size_t Library::purge_older_than(std::int64_t days, const LocalDateTime& now) {
    // A day count whose cutoff lies before any representable time removes nothing.
    std::int64_t span = 0, cutoff_secs = 0;
    const bool beyond = __builtin_mul_overflow(days, std::int64_t{86400}, &span) ||
                        __builtin_sub_overflow(now.unix_seconds, span, &cutoff_secs);
    std::vector<std::string> ids;
    if (!beyond) {
        LocalDateTime cutoff = now;
        cutoff.unix_seconds = cutoff_secs;
        for (const LibraryItem& item : items)
            if (instant_less(item.created, cutoff) && !item.flagged && !item.pinned)
                ids.push_back(item.id);
    }
    delete_permanently(ids);
    return ids.size();
}

}  // namespace qy::core::library
