#pragma once
// A recorded WAV track as the movie writer's PCM source: its 16-bit samples
// in file order, little-endian, cut after a number of frames so the stored
// audio is no longer than the video.

#include "capture/video/mp4/writer.hpp"
#include "capture/video/wav.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>

namespace qy::capture::video {

class WavPcmReader {
public:
    // Fails with "opening {path}: …" for a missing or non-WAV file, or one
    // whose samples are not 16-bit integers (the only tracks we record).
    static Result<WavPcmReader> open(const std::filesystem::path& path, std::uint64_t frames);

    // Fills whole samples of `out` (an odd last byte stays unused); 0 once
    // the budget is spent or the data chunk ends. A data chunk cut short
    // gives "failed to fill whole buffer".
    Result<std::size_t> read(std::span<std::uint8_t> out);

    const wav::WavSpec& spec() const { return m_reader.spec(); }
    // Samples (not frames) still allowed.
    std::uint64_t budget() const { return m_budget; }

    // The reader as the source `Mp4Writer::add_pcm_audio` consumes.
    mp4::PcmSource into_source() &&;

private:
    explicit WavPcmReader(wav::WavReader reader) : m_reader(std::move(reader)) {}

    wav::WavReader m_reader;
    std::uint64_t m_budget = 0;
    std::vector<std::int16_t> m_samples;
};

}  // namespace qy::capture::video
