#pragma once
// A new movie of only the kept time ranges of a source, played one after
// another: the video decoded and encoded again, the audio of the same ranges
// carried over unchanged (compressed samples copied whole, 16-bit PCM copied
// range by range). The output may be the source itself; it is then replaced
// in one step once the new movie is complete.

#include "capture/video/edit/ranges.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace qy::capture::video::edit {

// Told (frames encoded, frames planned) after every frame.
using ExportProgress = std::function<void(std::uint64_t done, std::uint64_t planned)>;

// Errors: those of opening and decoding the source, "nothing to export: the
// kept ranges are empty", "no frames in the kept ranges", those of encoding
// and writing, and "replacing {output}: …". The source is never touched
// before the final rename, and a failure leaves no "qytrim" sibling.
Result<void> export_trimmed(const std::filesystem::path& source, const std::filesystem::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress);

}  // namespace qy::capture::video::edit
