#include "core/library/store.hpp"

#include "core/file.hpp"
#include "core/document.hpp"
#include "core/library/index.hpp"
#include "core/library/local_time.hpp"
#include "core/limits.hpp"
#include "core/log.hpp"
#include "core/project.hpp"
#include "core/render/render.hpp"
#include "core/resample.hpp"
#include "core/temp_files.hpp"

#include <fcntl.h>
#include <tbb/parallel_invoke.h>
#include <pwd.h>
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
#include <unordered_map>

// [SECTION] Paths and thumbnails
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

fs::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home);
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return fs::path(found->pw_dir);
    return {};
}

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
    return QY_MUST(resample::resize(image, tw, th, resample::Filter::area));
}

Result<void> write_thumbnail_file(const fs::path& path, const RgbaImage& image) {
    const auto png = QY_TRY(project::encode_png(make_thumbnail(image)));
    return qy::core::file::replace(path, png);
}

fs::path Library::thumbnail_path(std::string_view id) const {
    return m_root / ".thumbnails" / (std::string(id) + ".png");
}

fs::path Library::file_path(const LibraryItem& item) const { return m_root / item.file; }

void Library::write_thumbnail(std::string_view id, const RgbaImage& image) const {
    if (!is_valid_item_id(id)) {
        log::warn(k_log, "thumbnail save failed: unsafe id {}", id);
        return;
    }
    if (auto r = write_thumbnail_file(thumbnail_path(id), image); !r)
        log::warn(k_log, "thumbnail save failed: {}", r.error().to_string());
}

Result<MonthDir> Library::month_dir(const LocalDateTime& created) const {
    const LocalFields f = local_fields(created);
    MonthDir out;
    out.relative = fmt::format("Captures/{:04}-{:02}", f.year, f.month);
    out.absolute = m_root / out.relative;
    std::error_code ec;
    fs::create_directories(out.absolute, ec);
    if (ec) return Failure{system_error(ec).context(fmt::format("creating {}", out.absolute.string()))};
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

void Library::remove_inside(const fs::path& path) const {
    // unlink() never removes a folder, and removes a link itself, never
    // what it points to.
    if (!inside_root(path)) {
        log::warn(k_log, "not deleting {}: outside the library", path.string());
        return;
    }
    (void)::unlink(path.c_str());
}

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

    const fs::path index_path = root / k_index_name;
    struct stat st {};
    if (::stat(index_path.c_str(), &st) != 0) return lib;

    const std::string text = QY_TRY_CTX(
        file::read_text(index_path, limits::k_max_library_index_bytes), "{}", index_path.string());

    IndexRead read = read_index(text);
    if (read.error) {
        log::error(k_log, "library index corrupt ({}); starting fresh", *read.error);
        lib.m_keep_index = true;
        return lib;
    }
    for (const SkippedRecord& s : read.skipped)
        log::warn(k_log, "library index entry {} skipped: {}", s.index + 1, s.reason);
    lib.m_keep_index = !read.skipped.empty();

    // Which month folders (by relative text) resolve inside the root.
    std::unordered_map<std::string, bool> folder_inside;
    lib.items.reserve(read.items.size());
    for (LibraryItem& item : read.items) {
        const fs::path path = lib.file_path(item);
        struct stat ls {};
        const bool present = ::lstat(path.c_str(), &ls) == 0;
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
    if (m_keep_index) {
        QY_TRY(keep_unreadable_index());
        m_keep_index = false;
    }
    QY_TRY(qy::core::file::replace(m_root / k_index_name, index_to_json(items), "json.tmp"));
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
    p.file = month.absolute / (id + ".qyproj");
    p.thumbnail = thumbnail_path(id);
    p.item = item_from_meta(id, file, ItemKind::Image, doc.meta, doc.base.width(), doc.base.height());
    return p;
}

Result<void> write_document_files(const Document& doc, PendingItem& pending) {
    // The thumbnail is made while the project's PNG is encoded: the add then
    // costs little more than the project file alone.
    Result<void> saved, thumb;
    tbb::parallel_invoke([&] { saved = project::save(doc, pending.file); },
                         [&] { thumb = write_thumbnail_file(pending.thumbnail, render::flatten(doc)); });
    if (!saved) {
        if (thumb) (void)::unlink(pending.thumbnail.c_str());
        return saved;
    }
    if (!thumb) {
        (void)::unlink(pending.file.c_str());
        return Failure{std::move(thumb).error().context("thumbnail save failed")};
    }
    pending.has_thumbnail = true;
    return ok();
}

Result<PendingItem> Library::prepare_media(const fs::path& source, ItemKind kind,
                                           const CaptureMetadata& meta, std::uint32_t width,
                                           std::uint32_t height, float duration_secs) const {
    PendingItem p;
    const std::string id = fresh_uuid_hex();
    const MonthDir month = QY_TRY(month_dir(meta.created));
    const std::string name = id + "." + media_extension(source);
    p.file = month.absolute / name;
    p.thumbnail = thumbnail_path(id);
    p.source = source;
    p.item = item_from_meta(id, month.relative + "/" + name, kind, meta, width, height);
    p.item.duration_secs = duration_secs;
    return p;
}

Result<void> move_media_file(PendingItem& pending, const RgbaImage* thumbnail) {
    if (::rename(pending.source.c_str(), pending.file.c_str()) != 0) {
        // Across file systems: copy, and remove the source once the item is in.
        std::error_code ec;
        if (!fs::copy_file(pending.source, pending.file, fs::copy_options::none, ec)) {
            if (ec != std::errc::file_exists) (void)::unlink(pending.file.c_str());
            return Failure{system_error(ec).context(fmt::format(
                "copying {} to {}", pending.source.string(), pending.file.string()))};
        }
        pending.copied = true;
    }
    if (thumbnail) {
        if (auto r = write_thumbnail_file(pending.thumbnail, *thumbnail); !r) {
            discard_files(pending);
            return Failure{std::move(r).error().context("thumbnail save failed")};
        }
        pending.has_thumbnail = true;
    }
    return ok();
}

void discard_files(const PendingItem& pending) {
    if (pending.has_thumbnail) (void)::unlink(pending.thumbnail.c_str());
    if (!pending.source.empty() && !pending.copied) {
        // Put a renamed media file back where the caller had it.
        if (::rename(pending.file.c_str(), pending.source.c_str()) == 0) return;
    }
    (void)::unlink(pending.file.c_str());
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
        // Entries changed in memory since open are checked again here.
        if (auto file = normalized_item_file(item.file))
            remove_inside(m_root / *file);
        else
            log::warn(k_log, "not deleting {}: outside the library", item.file);
        if (is_valid_item_id(item.id)) remove_inside(thumbnail_path(item.id));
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
