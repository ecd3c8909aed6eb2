#pragma once
// One library entry (LibraryItem) with its kind, its JSON form as a record
// of the index file, its derived texts (display name, website) and the
// checks that keep an entry read from disk inside its library folder.

#include "core/model/capture_metadata.hpp"
#include "core/model/capture_metadata_json.hpp"
#include "core/json/describe.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::library {

// What an item's file holds.
enum class ItemKind : std::uint8_t {
    Image,  // a project file (.qyproj)
    Video,  // a recorded or saved movie
    Gif,    // an animated GIF
};

// "image", "video", "gif".
std::string_view kind_name(ItemKind kind);

// A plain value record; fields in the order of the index file's keys.
struct LibraryItem {
    // 32 lower-case hexadecimal digits for items made here; names the file
    // and the thumbnail.
    std::string id;
    // Relative to the library root with "/" separators: "Captures/2025-03/{id}.qyproj".
    std::string file;
    ItemKind kind = ItemKind::Image;
    LocalDateTime created;
    // When the item was added, or its project last autosaved.
    LocalDateTime modified;
    CaptureType capture_type = CaptureType::Region;
    std::optional<std::string> app_name;
    std::optional<std::string> window_title;
    std::optional<std::string> url;
    std::vector<std::string> tags;
    bool flagged = false;
    bool pinned = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float duration_secs = 0.0f;      // videos and GIFs; 0 for images
    std::optional<LocalDateTime> trashed;  // absent: not in the trash
    std::optional<std::string> name;       // absent: the generated display name

    bool in_trash() const { return trashed.has_value(); }
    // The custom name, else "{app, title or capture label} {Mar 4, 2025 at 9.05.07 PM}"
    // in the creation time's own offset (English, whatever the locale).
    std::string display_name() const;
    // The host part of `url` without leading "www." (absent without a url).
    std::optional<std::string> website() const;

    bool operator==(const LibraryItem&) const = default;
};

// A new item made from capture metadata: `modified` = now, not pinned,
// duration 0, not in the trash, no custom name.
LibraryItem item_from_meta(std::string id, std::string file, ItemKind kind,
                           const CaptureMetadata& meta, std::uint32_t width,
                           std::uint32_t height);

// The creation-time part of a display name: "Mar 4, 2025 at 9.05.07 PM".
std::string display_time(const LocalDateTime& t);

// Ids of entries read from disk: [0-9A-Za-z_-]{1,64}, so an id can name a
// file without leaving its folder.
bool is_valid_item_id(std::string_view id);

// The normalised form of a `file` value read from disk ("Captures/2025-03/x.mov"),
// or nothing when it could leave the library root: empty, absolute, with a
// ".." component or a NUL byte, or naming the root itself.
std::optional<std::string> normalized_item_file(std::string_view file);

// Whether `file` is exactly the name the store gives an item of this id:
// "Captures/{YYYY-MM}/{id}.{extension}". Any other name could make a delete
// or a purge remove the index or another item's file.
bool is_item_file(std::string_view id, std::string_view file);

// ".thumbnails/{id}.png": the item's thumbnail, relative to the root.
std::string thumbnail_file(std::string_view id);

}  // namespace qy::core::library

namespace qy::json {

template <>
struct Describe<core::library::ItemKind> {
    static constexpr auto desc =
        enumeration<core::library::ItemKind>("ItemKind", {"image", "video", "gif"});
};

template <>
struct Describe<core::library::LibraryItem> {
    using T = core::library::LibraryItem;
    // Required keys are reported in this order when missing: id, file, kind,
    // created, modified, width, height.
    static constexpr auto desc = record<T>(
        "LibraryItem", req("id", &T::id), req("file", &T::file), req("kind", &T::kind),
        req("created", &T::created), req("modified", &T::modified),
        def("capture_type", &T::capture_type), opt("app_name", &T::app_name),
        opt("window_title", &T::window_title), opt("url", &T::url), def("tags", &T::tags),
        def("flagged", &T::flagged), def("pinned", &T::pinned), req("width", &T::width),
        req("height", &T::height), def("duration_secs", &T::duration_secs),
        opt("trashed", &T::trashed), opt("name", &T::name));
};

}  // namespace qy::json
