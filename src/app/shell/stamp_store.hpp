#pragma once
// Pictures of imported raster stamps, kept as PNG files beside the settings
// ("stamps/{id}.png"): the settings file names a picture only by its id, so
// without these files a stamp style would come back empty after a restart.

#include "core/basics/error.hpp"
#include "core/model/image_ref.hpp"

#include <filesystem>

namespace qy::app::shell {
struct Settings;
}
namespace qy::core {
struct Object;
}

namespace qy::app::shell {

// The folder of stamp pictures for the settings file at `settings_path`.
std::filesystem::path stamps_dir(const std::filesystem::path& settings_path);

// Writes the picture as {dir}/{id}.png unless that file is already there.
// Ids that could not be file names are refused.
Result<void> keep_stamp_picture(const std::filesystem::path& dir, const core::ImageRef& picture);

// Keeps the pictures of the object's image stamp, if it has one (failures
// are logged: the stamp still works in this session).
void keep_stamp_pictures(const std::filesystem::path& dir, const core::Object& object);

// Gives every image stamp in the settings' styles, quick styles and
// favourites the pixels of its kept picture; returns how many it resolved.
// Pictures that are missing or do not decode leave the placeholder (and a
// log line).
std::size_t resolve_stamp_pictures(Settings& settings, const std::filesystem::path& dir);

}  // namespace qy::app::shell
