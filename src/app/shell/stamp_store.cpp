/*
 * Carries stamp pictures across restarts in two halves that meet at a path built from the folder
 * and the picture's id. Keeping encodes an object's picture and writes it once; resolving walks
 * the settings and swaps each reference for one with the same id and the decoded pixels. Both
 * check the id before it becomes part of a path, and both must build the same file name or kept
 * pictures are not found.
 */
#include "app/shell/stamp_store.hpp"

#include "app/shell/settings.hpp"
#include "core/formats/codecs.hpp"
#include "core/export/open.hpp"
#include "core/basics/file.hpp"
#include "core/basics/log.hpp"
#include "core/model/object.hpp"
#include "core/formats/project.hpp"

#include <system_error>

namespace qy::app::shell {
namespace {

namespace fs = std::filesystem;
constexpr const char* k_target = "quillotype::stamps";

// The pointer is to const when `o` is const, so keeping only reads the picture while resolving
// replaces it in place. Null for other kinds of object and for stamps with another source.
template <class O>
auto image_stamp(O& o) {
    auto* stamp = std::get_if<core::StampObj>(&o.kind);
    auto* image = stamp ? std::get_if<core::ImageStamp>(&stamp->source) : nullptr;
    return image ? &image->image : nullptr;
}

}  // namespace

fs::path stamps_dir(const fs::path& settings_path) {
    return settings_path.parent_path() / "stamps";
}

Result<void> keep_stamp_picture(const fs::path& dir, const core::ImageRef& picture) {
    if (!core::project::is_safe_asset_id(picture.id()))
        return fail("the stamp picture's id cannot be a file name: {}", picture.id());
    const fs::path path = dir / (picture.id() + ".png");
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling one counts as present. Returning
    // here also spares repeated calls the encoding.
    if (fs::exists(fs::symlink_status(path, ec))) return {};  // ids name one picture for good
    fs::create_directories(dir, ec);
    if (ec) return fail("creating {}: {}", dir.string(), ec.message());
    const auto png = QY_TRY(core::export_::encode_png(picture.image()));
    return core::file::replace(path, png);
}

void keep_stamp_pictures(const fs::path& dir, const core::Object& object) {
    if (const core::ImageRef* picture = image_stamp(object))
        if (auto kept = keep_stamp_picture(dir, *picture); !kept)
            log::error(k_target, "could not keep the stamp picture: {}", kept.error().to_string());
}

std::size_t resolve_stamp_pictures(Settings& settings, const fs::path& dir) {
    std::size_t resolved = 0;
    auto resolve = [&](core::Object& o) {
        core::ImageRef* ref = image_stamp(o);
        if (!ref || !core::project::is_safe_asset_id(ref->id())) return;
        const fs::path path = dir / (ref->id() + ".png");
        std::error_code ec;
        // With `ec`, a failed lookup counts as missing instead of throwing.
        if (!fs::is_regular_file(path, ec)) {
            log::warn(k_target, "the picture of stamp {} is missing", ref->id());
            return;
        }
        auto image = core::export_::open_image(path);
        if (!image) {
            log::warn(k_target, "the picture of stamp {} does not read: {}", ref->id(),
                      image.error().to_string());
            return;
        }
        *ref = core::ImageRef::with_id(ref->id(), std::move(*image));
        // Counts uses, not files: one picture in a current style and a favourite is opened twice
        // and adds 2.
        ++resolved;
    };
    for (auto& [tool, proto] : settings.current_styles) resolve(proto);
    for (auto& [tool, list] : settings.quick_styles)
        for (auto& q : list) resolve(q.proto);
    for (auto& f : settings.favorites) resolve(f.style.proto);
    return resolved;
}

}  // namespace qy::app::shell
