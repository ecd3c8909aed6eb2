#pragma once
// The "qy-encoder" thread of a recording: it receives the captured frames,
// encodes them as H.264 and writes each as one movie sample lasting until
// the next one's frame index, so the track's length is the recording time.
// One frame the encoder refuses is dropped, not the recording; a failed
// write ends the thread but keeps what was written.

#include "capture/screen_frame.hpp"
#include "capture/video/h264.hpp"
#include "capture/video/mp4/writer.hpp"
#include "capture/video/recorder/thread.hpp"
#include "core/basics/channel.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace qy::capture::video::recorder {

// What the capture thread sends the encoder.
struct Msg {
    // A composed frame and the frame period it was taken in; its memory
    // goes back to the grabber once the encoder has let go of it.
    struct Frame {
        ScreenFrame image;
        std::uint64_t idx = 0;
    };
    // One past the recording's last frame period.
    struct End {
        std::uint64_t end = 0;
    };
    std::variant<Frame, End> body;
};

using FrameSender = core::Sender<Msg>;
using FrameReceiver = core::Receiver<Msg>;

// The frame channel, holding at most three messages.
std::pair<FrameSender, FrameReceiver> make_frame_channel();

// What the thread gives back: the writer holding every sample written (the
// movie is not finished yet) and the encoded frame size. `error` holds the
// reason when a failed write ended the thread early.
struct EncodeOutput {
    mp4::Mp4Writer writer;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::string> error;
};

struct EncodedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const EncodedSize&) const = default;
};

inline constexpr std::uint32_t k_max_encoded_long = 3840;
inline constexpr std::uint32_t k_max_encoded_short = 2160;

// The size the recording is encoded at, chosen from its first frame:
// scaled down (never up) to fit 3840 × 2160 in either orientation, each
// side even and at least 16.
EncodedSize encoded_size(std::uint32_t width, std::uint32_t height);

// The encoder's timestamp of frame period `idx`: idx · 1000 div rate,
// saturating.
std::uint64_t frame_timestamp_ms(std::uint64_t idx, std::uint32_t rate);

// Writes one sample to the movie; tests wrap the writer's own call to make
// it fail.
using SampleWrite = std::function<Result<void>(
    mp4::Mp4Writer& writer, std::span<const std::uint8_t> bytes, std::uint32_t duration, bool key)>;

struct EncoderJob {
    FrameReceiver frames;
    std::filesystem::path output;
    std::uint32_t frame_rate = 1;  // 1 to 60
    std::uint32_t timescale = 90000;
    SampleWrite write;  // empty: the writer's own
    // The movie's writer, made when the recording started so that a folder
    // it cannot write to fails the start; absent: made on the first frame.
    std::optional<mp4::Mp4Writer> writer;
    // Told why, on the encoder thread, when a failed write ends the video
    // early, so the recording can stop at once instead of running on.
    std::function<void(const std::string& reason)> stopped_early;
    // A frame of the recording's size taken before its clock starts: the
    // thread makes its encoder for that size and encodes it, output
    // dropped, before it waits for frames, so that the library's start and
    // first key frame are paid for before recording time 0 instead of by
    // the first frames. Absent: the encoder is made on the first frame.
    std::optional<ScreenFrame> warm_up;
    // Called once the thread waits for frames (after the warm-up).
    std::function<void()> ready;
};

// The thread's body: runs until `End`, the channel closing, or an error.
// "no frames were captured" when no frame came.
Result<EncodeOutput> run_encoder(EncoderJob job);

using EncoderThread = JoinHandle<Result<EncodeOutput>>;

// Starts run_encoder on "qy-encoder"; "spawning encoder thread: {reason}".
Result<EncoderThread> spawn_encoder(EncoderJob job);

}  // namespace qy::capture::video::recorder
