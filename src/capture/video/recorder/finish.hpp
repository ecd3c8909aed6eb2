#pragma once
// Turning what a stopped recording left behind (the encoder's open movie
// writer and up to two WAV tracks) into one movie: noise reduction on the
// microphone, mixing, the AAC mux through ffmpeg, 16-bit PCM in QuickTime
// without it, and the video alone when the audio cannot be added. Audio
// problems only ever cost audio; the temporary files go on every path.

#include "capture/video/audio/track.hpp"
#include "capture/video/recorder/encoder.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "core/basics/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qy::capture::video::recorder {

struct FinishJob {
    EncodeOutput encoded;
    std::filesystem::path output;
    // The requested rate, reported when the video track has no length.
    std::uint32_t fps = 30;
    bool reduce_noise = false;
    // What each audio recorder gave when stopped; absent: not recorded.
    std::optional<Result<audio::AudioTrack>> microphone;
    std::optional<Result<audio::AudioTrack>> system;
    std::uint64_t in_place_above = k_in_place_payload;
};

// Writes the movie and deletes every track file. The movie is `output`, or
// `output` with the extension "mov" when the audio went in as PCM. Fails
// only when the video itself cannot be written: "the recording was lost"
// when nothing playable could be made (nothing is left behind then), "the
// recording is kept at {path}" for a finished movie that could not be
// renamed. A folder deleted during the recording is made again.
Result<RecordingInfo> finish_recording(FinishJob job);

// The ffmpeg arguments (after its fixed leading ones) that mux `wav` as AAC
// into a copy of `video`, written to `output` and cut at the video's length
// `seconds`.
std::vector<std::string> mux_arguments(const std::filesystem::path& video,
                                       const std::filesystem::path& wav,
                                       const std::filesystem::path& output, double seconds);

}  // namespace qy::capture::video::recorder
