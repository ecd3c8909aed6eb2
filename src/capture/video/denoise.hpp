#pragma once
// Noise reduction for a microphone track: a high-pass filter at 80 Hz, then
// an adaptive gate that lowers by 24 dB every stretch not more than 9 dB
// louder than the local background (the 15th percentile of 10 ms block
// levels over about ±1.5 s). The gate opens one block early, with a 4 ms
// time constant, holds 9 blocks after the last loud one and closes with an
// 80 ms time constant.

#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace qy::capture::video::denoise {

// The gain of a closed gate: −24 dB.
inline constexpr float k_closed_gain = 0.063095726f;

// Cleans interleaved 16-bit samples in place. Leaves them untouched when the
// rate is 0 or there is no whole frame; samples after the last whole frame
// are never changed.
void reduce_noise(std::span<std::int16_t> samples, std::uint16_t channels, std::uint32_t sample_rate);

// Rewrites a 16-bit integer PCM WAV file with its samples cleaned, through a
// temporary sibling renamed over it once complete: on any failure the file
// stays as it was. Files of other sample formats are left alone (success).
// Errors: "opening {path}" over the reader's error; the reader's error for
// unreadable samples; the writer's or the rename's error.
Result<void> reduce_noise_wav(const std::filesystem::path& path);

// [SECTION] The steps of reduce_noise, for tests.

// Frames per block: 1 % of the rate, at least 1.
std::uint64_t block_frames(std::uint32_t sample_rate);
// The second-order Butterworth high-pass at 80 Hz, per channel, in place.
void high_pass(std::span<float> samples, std::uint16_t channels, std::uint32_t sample_rate);
// The level in dB of each block of `block` frames (the last may be shorter).
std::vector<float> block_levels(std::span<const float> samples, std::uint16_t channels,
                                std::uint64_t block);
// Each block's noise floor: the 15th percentile of the levels within 150
// blocks, computed once per group of 75 blocks.
std::vector<float> noise_floors(std::span<const float> levels);
// Each block's gate gain (1 or k_closed_gain): open above floor + 9 dB, held
// for 9 more blocks, and one block early.
std::vector<float> gate_gains(std::span<const float> levels, std::span<const float> floors);
// Writes the filtered samples times the smoothed gate gain into `out` (the
// same length, whole frames).
void apply_gate(std::span<const float> filtered, std::span<std::int16_t> out,
                std::uint16_t channels, std::span<const float> gains, std::uint64_t block,
                std::uint32_t sample_rate);

}  // namespace qy::capture::video::denoise
