#pragma once
// H.265 copies of a movie made by the system's ffmpeg: which HEVC encoders
// it offers (asked once per process) and the transcode, trying each in turn.

#include "core/basics/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qy::capture::video::hevc {

// The encoders tried, in order.
inline constexpr std::string_view k_encoders[] = {"libx265", "hevc_nvenc"};

// The encoders of k_encoders that this ffmpeg lists in "-encoders" as whole
// words. Probed on the first call and kept for the process, whatever path
// later calls pass; an ffmpeg that cannot start offers none.
std::vector<std::string> ffmpeg_hevc_encoders(const std::filesystem::path& ffmpeg);

// The probe itself, uncached.
std::vector<std::string> probe_hevc_encoders(const std::filesystem::path& ffmpeg);

// ffmpeg is found and offers at least one HEVC encoder.
bool hevc_available();

// Re-encodes the first video stream of `input` to HEVC ("hvc1", yuv420p),
// copying the audio, into a temporary sibling of `output` (with its
// extension, which picks the container) that replaces `output` only on
// success. Refuses "input and output must differ" before starting anything
// when both name one file (same spelling, links, hard links). Errors: "H.265
// encoding failed: {encoder}: {error}; …", "no H.265 encoder available
// (install ffmpeg with libx265)".
Result<void> transcode_hevc(const std::filesystem::path& input,
                            const std::filesystem::path& output);

}  // namespace qy::capture::video::hevc
