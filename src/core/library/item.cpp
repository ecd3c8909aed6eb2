/*
 * Derives the texts and paths of a library item and checks the ids and paths of records read from
 * disk. display_name and website work from the item's stored fields, with display_time supplying
 * the date part. The checks build on each other: is_item_file compares plain text, so it expects
 * an id that passed is_valid_item_id and a path already reduced by normalized_item_file.
 */
#include "core/library/item.hpp"

#include "core/json/datetime.hpp"
#include "core/library/local_time.hpp"
#include "core/formats/project.hpp"

#include <fmt/format.h>

#include <array>

namespace qy::core::library {

std::string_view kind_name(ItemKind kind) {
    switch (kind) {
        case ItemKind::Image:
            return "image";
        case ItemKind::Video:
            return "video";
        case ItemKind::Gif:
            return "gif";
    }
    return "image";
}

std::string display_time(const LocalDateTime& t) {
    // Hand-written names: strftime would follow whatever locale a file
    // dialog or a library has set.
    static constexpr std::array<std::string_view, 12> k_months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const LocalFields f = local_fields(t);
    // Hours 0 and 12 both show as 12, and 21 shows as 9; AM or PM is taken from the 24-hour value.
    const unsigned hour12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    return fmt::format("{} {}, {:04} at {}.{:02}.{:02} {}", k_months[f.month - 1], f.day, f.year,
                       hour12, f.minute, f.second, f.hour < 12 ? "AM" : "PM");
}

std::string LibraryItem::display_name() const {
    // Presence decides, not content: a name that is set but empty is still returned as it is.
    if (name) return *name;
    std::string out;
    if (app_name)
        out = *app_name;
    else if (window_title)
        out = *window_title;
    else
        out = std::string(label(capture_type));
    out.push_back(' ');
    out += display_time(created);
    return out;
}

std::optional<std::string> LibraryItem::website() const {
    if (!url) return std::nullopt;
    std::string_view rest = *url;
    if (const auto scheme = rest.find("://"); scheme != std::string_view::npos) {
        rest.remove_prefix(scheme + 3);
        if (const auto next = rest.find("://"); next != std::string_view::npos)
            rest = rest.substr(0, next);
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos)
        rest = rest.substr(0, slash);
    while (rest.starts_with("www.")) rest.remove_prefix(4);
    return std::string(rest);
}

// `id` and `file` are stored unchecked, so the caller must pass a pair that fits together.
LibraryItem item_from_meta(std::string id, std::string file, ItemKind kind,
                           const CaptureMetadata& meta, std::uint32_t width,
                           std::uint32_t height) {
    LibraryItem item;
    item.id = std::move(id);
    item.file = std::move(file);
    item.kind = kind;
    item.created = meta.created;
    item.modified = LocalDateTime::now();
    item.capture_type = meta.capture_type;
    item.app_name = meta.app_name;
    item.window_title = meta.window_title;
    item.url = meta.url;
    item.tags = meta.tags;
    item.flagged = meta.flagged;
    item.width = width;
    item.height = height;
    return item;
}

bool is_valid_item_id(std::string_view id) {
    // The same alphabet as image ids that become archive entry names.
    return project::is_safe_asset_id(id);
}

// Rebuilds the path from its parts: "Captures//./2025-03/x.mov" becomes "Captures/2025-03/x.mov".
// A ".." is refused rather than resolved, even where the result would stay below the root.
std::optional<std::string> normalized_item_file(std::string_view file) {
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(file.size());
    while (!file.empty()) {
        const auto slash = file.find('/');
        const std::string_view part = file.substr(0, slash);
        file = slash == std::string_view::npos ? std::string_view{} : file.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!out.empty()) out.push_back('/');
        out += part;
    }
    // Reached with nothing kept for a path such as "./", which names the root itself.
    if (out.empty()) return std::nullopt;
    return out;
}

bool is_item_file(std::string_view id, std::string_view file) {
    constexpr std::string_view k_captures = "Captures/";
    if (!file.starts_with(k_captures)) return false;
    file.remove_prefix(k_captures.size());
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // "YYYY-MM/"
    if (file.size() < 8 || file[4] != '-' || file[7] != '/') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6})
        if (!digit(file[i])) return false;
    file.remove_prefix(8);
    // For id "ab" the rest must be at least four bytes, "ab." and one more, which also keeps
    // file[id.size()] in range. "abc.mov" fails because "c" stands where the dot must be.
    if (!file.starts_with(id) || file.size() < id.size() + 2 || file[id.size()] != '.')
        return false;
    // Further dots are allowed, so "ab.x.y" passes with the extension "x.y"; a slash would mean a
    // deeper folder.
    const std::string_view ext = file.substr(id.size() + 1);
    return ext.find('/') == std::string_view::npos && ext.find('\0') == std::string_view::npos;
}

std::string thumbnail_file(std::string_view id) {
    return ".thumbnails/" + std::string(id) + ".png";
}

}  // namespace qy::core::library
