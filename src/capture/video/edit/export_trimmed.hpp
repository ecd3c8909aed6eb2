#pragma once
// A new movie of only the kept time ranges of a source, played one after
// another: the video decoded and encoded again (segments that start on key
// pictures by several encoders at once, joined into one track), the audio of the same ranges
// carried over unchanged (compressed samples copied whole, 16-bit PCM copied
// range by range). The output may be the source itself; it is then replaced
// in one step once the new movie is complete.

#include "capture/video/edit/ranges.hpp"
#include "core/basics/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace qy::capture::video::edit {

// Told (frames encoded, frames planned) after every frame.
using ExportProgress = std::function<void(std::uint64_t done, std::uint64_t planned)>;

// How the export spreads its encoding over the machine; the defaults suit
// it, tests ask for more or fewer.
struct ExportOptions {
    // Encoders working at once, each on a segment of its own with a reader
    // of its own; 0: from the machine's cores. 1: one encoder for all.
    std::size_t workers = 0;
    // Key periods in a segment; 0: from the plan's length.
    std::size_t segment_periods = 0;
};

// Errors: those of opening and decoding the source, "nothing to export: the
// kept ranges are empty", "no frames in the kept ranges", those of encoding
// and writing, and "replacing {output}: …". The source is never touched
// before the final rename, and a failure leaves no "qytrim" sibling.
Result<void> export_trimmed(const std::filesystem::path& source, const std::filesystem::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress);
Result<void> export_trimmed(const std::filesystem::path& source, const std::filesystem::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress,
                            const ExportOptions& options);

}  // namespace qy::capture::video::edit
