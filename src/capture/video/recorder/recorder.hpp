#pragma once
// The handle the recorder toolbar keeps for a recording: pause, resume,
// cancel, the running time, the last capture error, the screen drawing; and
// the names of the recording's hidden temporary files. Every control of a
// recorder whose recording was stopped or cancelled does nothing or answers
// the neutral value. A recorder is used from one thread at a time.

#include "capture/video/recorder/clock.hpp"
#include "capture/video/recorder/options.hpp"
#include "capture/video/recorder/pipeline.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qy::capture::video::recorder {

// What a finished recording produced.
struct RecordingInfo {
    std::filesystem::path path;  // may differ from the output in its extension
    Duration duration{0};        // of the video track
    std::uint64_t frames = 0;    // video samples written
    std::uint32_t width = 0;     // encoded frame size
    std::uint32_t height = 0;
    float fps = 0.0f;  // measured
    bool has_audio = false;
};

class Recorder {
public:
    Recorder(RecordOptions options, Pipeline pipeline);
    Recorder(Recorder&& other) noexcept;
    Recorder& operator=(Recorder&& other) noexcept;
    // Cancels a recording still running.
    ~Recorder();

    const RecordOptions& options() const { return m_options; }

    void pause();
    void resume();
    // Ends the recording without producing a file; harmless when repeated.
    void cancel();
    // The capture thread's last error text; it stays until replaced.
    std::optional<std::string> last_error() const;
    // Hands over the current screen drawing; an unchanged one costs a
    // comparison.
    void set_screen_marks(std::span<const ScreenMark> marks);
    Duration elapsed() const;
    bool is_paused() const;
    // Whether the capture ended by itself (length limit, lasting capture
    // failure); true once nothing runs.
    bool is_finished() const;

private:
    RecordOptions m_options;
    std::optional<Pipeline> m_pipeline;
};

// ".{stem}.{pid}.{suffix}" beside `path` (hidden, in the output's folder),
// the stem cut on a character boundary so the name fits 255 bytes; the stem
// is "recording" when the path names no file.
std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view suffix);
std::filesystem::path temp_sibling(const std::filesystem::path& path, std::string_view suffix,
                                   std::uint32_t pid);

}  // namespace qy::capture::video::recorder
