#pragma once
// A recorded audio track: a 16-bit WAV file and what its header says.

#include <cstdint>
#include <filesystem>

namespace qy::capture::video::audio {

struct AudioTrack {
    std::filesystem::path path;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;

    bool operator==(const AudioTrack&) const = default;
};

}  // namespace qy::capture::video::audio
