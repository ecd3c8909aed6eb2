#pragma once
// What the application asks of the capture library, in one place: the
// calls of start-up, autosave, the exit save and opening items. Paths built
// from the index are confined to the library folder before any write.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/library/item.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qy::core {
class Document;
struct CaptureMetadata;
}
namespace qy::core::library {
class Library;
}

namespace qy::app::model {

using core::library::ItemKind;

struct LibraryEntry {
    std::string id;
    std::string file;  // relative to the library folder, as the index holds it
    ItemKind kind = ItemKind::Image;
    std::uint32_t width = 0, height = 0;
    std::string display_name;
};

class LibraryPort {
public:
    virtual ~LibraryPort() = default;

    virtual std::filesystem::path root() const = 0;
    virtual std::optional<LibraryEntry> get(const std::string& id) const = 0;
    // Pinned items outside the trash, in index order.
    virtual std::vector<std::string> pinned() const = 0;
    // The first `n` items outside the trash, newest first.
    virtual std::vector<std::string> newest(std::size_t n) const = 0;
    virtual std::filesystem::path thumbnail_path(const std::string& id) const = 0;
    // Whether the index has changes not yet written.
    virtual bool changed() const = 0;
    virtual Result<void> save() = 0;
    // The item's `modified` becomes now and its size the given one.
    virtual void touch(const std::string& id, std::uint32_t width, std::uint32_t height) = 0;
    virtual std::size_t purge_older_than(std::uint32_t days) = 0;
    virtual Result<std::string> add_document(const core::Document& document) = 0;
    // Moves a finished recording into the library as a new item, its
    // thumbnail made from `poster` when given; returns its id. The
    // arguments come in the store's order.
    virtual Result<std::string> add_media(const std::filesystem::path& source, ItemKind kind,
                                          const core::CaptureMetadata& meta, std::uint32_t width,
                                          std::uint32_t height, float duration_secs,
                                          const core::RgbaImage* poster = nullptr) {
        (void)source, (void)kind, (void)meta, (void)width, (void)height, (void)duration_secs,
            (void)poster;
        return fail("this library does not take recordings");
    }
    // The store itself, for the views that list, pin and trash its items
    // (the sidebar); none for a port without one.
    virtual core::library::Library* store() { return nullptr; }
};

// Opens the library at `root` (the store's own rules: index, trash, months).
Result<std::unique_ptr<LibraryPort>> open_library(const std::filesystem::path& root);

// The item's project file: the root joined with `file`, refused unless it
// is relative, has no "..", and stays under the root.
Result<std::filesystem::path> confined_path(const std::filesystem::path& root,
                                            const std::string& file);

}  // namespace qy::app::model
