#pragma once
// The capture library: one folder holding every kept capture as a file in
// its month folder (Captures/2025-03/{id}.qyproj), a thumbnail per item
// (.thumbnails/{id}.png) and the index library.json.
//
// Threads: a Library is used from one thread (the GUI thread); its queries
// are cheap walks of `items`. The free functions marked thread-safe below,
// and write_document_files / move_media_file, touch only the paths they are
// given, so callers may run the heavy part of an add on a worker: prepare_*
// on the GUI thread, the write on a worker, commit back on the GUI thread.
// Every file is replaced through a temporary sibling and a rename, so a
// thumbnail or an index is never read half-written, and no write below the
// root follows a link (library/folder.hpp).
//
// Processes: several programs may use one library folder at once. Reading,
// merging and writing library.json happen under an advisory lock on the
// root folder, and every save first takes in what another process wrote
// since this one last read or wrote the index (its added, changed and
// removed items), so no process writes back an index without another's
// captures.

#include "core/basics/error.hpp"
#include "core/library/item.hpp"
#include "core/library/query.hpp"
#include "core/basics/pixels.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qy::core {
class Document;
}

namespace qy::core::library {

// Thumbnails have at most this many pixels on their longer side.
inline constexpr std::uint32_t k_thumbnail_side = 320;

// The default library folder: "Quillotype" in the XDG pictures folder, else
// the documents folder, else the home folder, else the system temporary
// folder. Thread-safe.
std::filesystem::path default_root();

// The thumbnail of an image: scaled by min(320 / longer side, 1), each side
// rounded and at least 1, by area averaging; never enlarged. Thread-safe.
RgbaImage make_thumbnail(const RgbaImage& image);

struct MonthDir {
    std::filesystem::path absolute;
    std::string relative;  // "Captures/2025-03"
};

// An item being added: its record and where its files go. Made by a
// Library's prepare_*, filled by write_document_files or move_media_file
// (on any thread), then handed to commit().
struct PendingItem {
    LibraryItem item;                 // its `file` is where the item's file goes
    std::filesystem::path root;       // the library folder
    std::filesystem::path source;     // media: the file it is made from
    bool copied = false;              // media: copied (the source is still there)
    bool has_thumbnail = false;       // a thumbnail was written
};

// Writes the project file and the thumbnail of the flattened document. On
// failure nothing of it is left behind. Thread-safe.
Result<void> write_document_files(const Document& doc, PendingItem& pending);

// Moves the media file into place (a rename, or a copy across file systems;
// the source of a copy is removed only by commit) and writes the thumbnail
// from `thumbnail` when given. On failure the source is where it was and
// nothing is left behind. Thread-safe.
Result<void> move_media_file(PendingItem& pending, const RgbaImage* thumbnail);

// Undoes what write_document_files or move_media_file did (the source of a
// media file is moved back). Thread-safe.
void discard_files(const PendingItem& pending);

// Rewrites an existing image item's project file, then its thumbnail (whose
// failure is only logged), inside `root` and never through a link; `file`
// must stay inside the root (normalized_item_file). The background autosave
// and the exit save of an edited capture. Thread-safe.
Result<void> write_item_files(const std::filesystem::path& root, std::string_view id,
                              std::string_view file, const Document& doc);

// What a library open sweeps away: temporaries of writes that never
// finished ("{name}.{token}.{json,qyproj,png}.tmp") older than an hour, and
// files of the store's own name forms that no item names
// (Captures/YYYY-MM/{id}.{ext}, .thumbnails/{id}.png) older than a day.
inline constexpr std::int64_t k_stale_temp_secs = 3600;
inline constexpr std::int64_t k_stale_orphan_secs = 86400;

class Library {
public:
    // Creates Captures and .thumbnails under `root` and reads the index.
    // A missing index gives an empty library; an unreadable one (or one with
    // bad or unsafe records) is logged, kept aside as
    // library.json.bad-{unix time} by the first save, and what could be
    // read is used. Items whose file is gone are dropped (`dirty` is set).
    // Leftovers of killed writes are swept (k_stale_temp_secs,
    // k_stale_orphan_secs); unindexed files only when the index was read
    // whole.
    static Result<Library> open(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return m_root; }

    // Takes in what other processes wrote to the index since this one last
    // read or wrote it, then writes the index (always, whatever `dirty`
    // says) and clears `dirty`. On failure the old index is untouched and
    // `dirty` stays as it was.
    Result<void> save();

    // Stores the document as a new image item and saves the index; returns
    // the new id. Succeeds only when the project file, the thumbnail and the
    // index are all written; a failure removes what it wrote and leaves
    // `items` and `dirty` as they were.
    Result<std::string> add_document(const Document& doc);

    // Moves a finished video or GIF into the library as a new item (with the
    // given thumbnail image, if any) and saves the index; returns the new id.
    // Failures are undone as for add_document (the source is put back).
    Result<std::string> add_media(const std::filesystem::path& source, ItemKind kind,
                                  const CaptureMetadata& meta, std::uint32_t width,
                                  std::uint32_t height, float duration_secs,
                                  const RgbaImage* thumbnail = nullptr);

    // The parts of add_document and add_media, for callers that write the
    // files on a worker. prepare_* draws the id and creates the month folder;
    // commit appends the item and saves the index, undoing the files (and
    // leaving `items` and `dirty` as they were) when the save fails.
    Result<PendingItem> prepare_document(const Document& doc) const;
    Result<PendingItem> prepare_media(const std::filesystem::path& source, ItemKind kind,
                                      const CaptureMetadata& meta, std::uint32_t width,
                                      std::uint32_t height, float duration_secs) const;
    Result<std::string> commit(PendingItem pending);

    // Writes the id's thumbnail; failures (and ids that could not name a
    // file) are logged as warnings.
    void write_thumbnail(std::string_view id, const RgbaImage& image) const;
    // {root}/.thumbnails/{id}.png, whether or not it exists.
    std::filesystem::path thumbnail_path(std::string_view id) const;
    // The absolute path of an item's file.
    std::filesystem::path file_path(const LibraryItem& item) const;

    // Creates Captures/{YYYY-MM} of the creation time's local month.
    Result<MonthDir> month_dir(const LocalDateTime& created) const;

    // The first item with this id.
    const LibraryItem* get(std::string_view id) const;
    LibraryItem* get(std::string_view id);

    // Removes the items with these ids and deletes their files and
    // thumbnails (only an item's own file, never through a link; failures
    // are ignored). Sets
    // `dirty` even when nothing matched; does not save.
    void delete_permanently(std::span<const std::string> ids);
    // Deletes every item in the trash.
    void empty_trash();
    // Deletes the items created more than `days` days before now that are
    // neither flagged nor pinned (in the trash or not); returns how many.
    std::size_t purge_older_than(std::int64_t days);
    std::size_t purge_older_than(std::int64_t days, const LocalDateTime& now);

    // [Queries] Each walks the whole list; results point into `items` and
    // stay valid until it next changes.
    std::vector<const LibraryItem*> query(const Query& q, SortOrder order) const;
    std::vector<const LibraryItem*> query(const Query& q, SortOrder order,
                                          const LocalDateTime& now) const;
    // Counts over the items outside the trash, ascending by byte-wise text.
    std::map<std::string, std::size_t> apps() const;
    std::map<std::string, std::size_t> websites() const;
    // Tags grouped by their full lower-case form, under the first text met.
    std::map<std::string, std::size_t> tags() const;
    // Per local (year, month) of creation, newest month first.
    std::vector<MonthCount> months() const;
    // Pinned items outside the trash, in index order.
    std::vector<const LibraryItem*> pinned() const;

    // The index in memory, in order of addition; callers edit items in
    // place and then save (or set `dirty` for the periodic save).
    std::vector<LibraryItem> items;
    // The in-memory index differs from library.json.
    bool dirty = false;

    // The identity of library.json as last read or written here; a save
    // reads the index again only when it has changed.
    struct Stamp {
        std::uint64_t dev = 0, ino = 0;
        std::int64_t size = -1, mtime_ns = 0;
        bool operator==(const Stamp&) const = default;
    };

private:
    Library() = default;
    Result<void> keep_unreadable_index();
    Result<void> take_in_changes();
    enum class Removals : bool { Ignore, Take };
    void merge(std::vector<LibraryItem> theirs, Removals removals);
    void remember_written();
    bool inside_root(const std::filesystem::path& path) const;

    std::filesystem::path m_root;
    std::string m_real_root;  // the root with every link resolved
    // The index read at open was not used whole: keep it before replacing it.
    bool m_keep_index = false;
    // The records of library.json as last read or written here, by id: what
    // another process changed since is told apart from our own changes.
    std::unordered_map<std::string, LibraryItem> m_base;
    Stamp m_stamp;
};

}  // namespace qy::core::library
