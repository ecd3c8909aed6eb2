#pragma once
// A running recording: its audio recorders, the shared state and the
// capture and encoder threads. Joining the threads ends the recording and
// hands over what the encoder wrote; a pipeline dropped before that is
// cancelled (threads stopped and joined, nothing kept).

#include "capture/video/audio/recorder.hpp"
#include "capture/video/recorder/encoder.hpp"
#include "capture/video/recorder/shared.hpp"
#include "capture/video/recorder/thread.hpp"

#include <memory>
#include <optional>

namespace qy::capture::video::recorder {

using CaptureThread = JoinHandle<Done>;

struct Pipeline {
    Pipeline() = default;
    Pipeline(Pipeline&& other) noexcept;
    Pipeline& operator=(Pipeline&& other) noexcept;
    ~Pipeline();

    // Recording time 0 is now: the clock starts and, under its lock, each
    // audio recorder's start time (microphone first); then `paused` is
    // cleared, which lets the capture thread take its first frame.
    void begin();

    // Sets `stop`, joins the capture thread (ignoring its failure) and then
    // the encoder thread: its result, "recording already finished" when it
    // was joined before, or "encoder thread panicked".
    Result<EncodeOutput> join_threads();

    // Ends everything without keeping anything: the threads are joined,
    // the encoder's writer (and with it its payload file) dropped, the
    // audio recorders cancelled, microphone first.
    void cancel();

    std::optional<audio::AudioRecorder> microphone;
    std::optional<audio::AudioRecorder> system;
    std::shared_ptr<Shared> shared;
    std::optional<CaptureThread> capture;
    std::optional<EncoderThread> encoder;
};

}  // namespace qy::capture::video::recorder
