#pragma once
// Mixing recorded tracks into one WAV file: every track is resampled by
// linear interpolation to the highest rate among them, the tracks are added
// and the sum goes through a soft limiter, so loud passages bend instead of
// clipping. Streams one frame of each track at a time.

#include "capture/video/audio/track.hpp"
#include "capture/video/wav.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

namespace qy::capture::video::audio {

// One frame, in 16-bit units (not normalised).
struct StereoFrame {
    float left = 0;
    float right = 0;
};

// Reads one track's file and hands out frames at the output rate.
struct Resampler {
    explicit Resampler(wav::WavReader file) : reader(std::move(file)) {}

    // Fails with the reader's error under "opening {path}".
    static Result<Resampler> open(const std::filesystem::path& path, std::uint32_t output_rate);

    // The next frame of the file: its first sample left, its second right
    // (the first again when mono). The end of the data or a read error gives
    // nothing.
    std::optional<StereoFrame> raw();

    // This output frame's value; moves on by `step` input frames.
    StereoFrame next();

    std::uint64_t channels = 1;
    double step = 1;  // input frames per output frame
    double pos = 0;   // between prev (0) and cur (1)
    StereoFrame prev;
    StereoFrame cur;
    wav::WavReader reader;
    bool exhausted = false;  // the file has no more frames
    bool done = false;       // the track contributes nothing more
};

// The limiter: |x| above 0.8 becomes 0.8 + 0.2·tanh((|x| − 0.8) / 0.2),
// keeping the sign, so the output approaches but never passes full scale.
float soft_limit(float x);

// A sum of 16-bit units as an output sample: scaled to ±1, limited, and
// back to 16 bits (×32767, halves away from zero, clamped).
std::int16_t mixed_sample(float sum);

// Mixes `tracks` (at least one) into a new 16-bit WAV file at `out`: the
// highest sample rate, stereo when any track has two or more channels, as
// long as the longest track. Every track is opened before `out` is created.
// Errors: "no tracks to mix"; "opening {path}", "creating {path}" and
// "finalizing WAV" over the reader's or writer's error; the writer's error
// for a failed sample. A file already created stays as far as it got.
Result<AudioTrack> mix_tracks(std::span<const AudioTrack> tracks, const std::filesystem::path& out);

}  // namespace qy::capture::video::audio
