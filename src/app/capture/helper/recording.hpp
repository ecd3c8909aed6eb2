#pragma once
// What the recorder toolbar drives of a recording: the options it fills in,
// the controls of a running pipeline, and the result of a finished one. The
// pipeline itself is started by a `PipelineStarter` the caller gives, so the
// toolbar runs the same against the real recorder and a stand-in.

#include "capture/types.hpp"
#include "capture/video/marks.hpp"
#include "capture/video/recorder/options.hpp"
#include "capture/video/recorder/recorder.hpp"
#include "core/basics/error.hpp"
#include "core/model/presets.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace qy::app::capture_ui::helper {

using qy::capture::video::marks::ScreenMark;

// The pipeline's own records of a recording's options and result.
using qy::capture::video::WebcamSettings;
using qy::capture::video::recorder::Duration;
using qy::capture::video::recorder::RecordingInfo;
using qy::capture::video::recorder::RecordOptions;

// Seconds, with the nanoseconds as the fraction.
inline double seconds_of(Duration d) { return std::chrono::duration<double>(d).count(); }

// The running pipeline's controls (over the capture library's recorder, or
// a stand-in). The toolbar calls them from its GUI thread; `stop` runs on
// the stop thread and may take seconds.
class PipelineControls {
public:
    virtual ~PipelineControls() = default;
    // Recording time so far, paused time excluded, and whether it is paused,
    // read together under the pipeline's lock.
    struct Clock {
        Duration elapsed{0};
        bool paused = false;
    };
    virtual Clock clock() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Set by the pipeline itself at the maximum duration or after a failed
    // screen grab; read without a lock.
    virtual bool is_finished() = 0;
    virtual std::optional<std::string> last_error() = 0;
    virtual void set_screen_marks(std::span<const ScreenMark> marks) = 0;
    // Discards everything recorded; no file is written.
    virtual void cancel() = 0;
    // Joins the threads and writes the file.
    virtual Result<RecordingInfo> stop() = 0;
};

// Starts a pipeline for the options; blocks until its sources run.
using PipelineStarter =
    std::function<Result<std::unique_ptr<PipelineControls>>(const RecordOptions&)>;

// One recording run of the toolbar: its options and, while it runs, its
// pipeline's controls.
class RecordingRun {
public:
    RecordingRun(RecordOptions options, std::unique_ptr<PipelineControls> pipeline)
        : m_options(std::move(options)), m_pipeline(std::move(pipeline)) {}

    const RecordOptions& options() const { return m_options; }
    bool running() const { return m_pipeline != nullptr; }
    // Zero and not paused without a pipeline.
    PipelineControls::Clock clock() {
        return m_pipeline ? m_pipeline->clock() : PipelineControls::Clock{};
    }
    bool is_finished() { return m_pipeline && m_pipeline->is_finished(); }
    void pause() {
        if (m_pipeline) m_pipeline->pause();
    }
    void resume() {
        if (m_pipeline) m_pipeline->resume();
    }
    std::optional<std::string> last_error() {
        return m_pipeline ? m_pipeline->last_error() : std::nullopt;
    }
    void set_screen_marks(std::span<const ScreenMark> marks) {
        if (m_pipeline) m_pipeline->set_screen_marks(marks);
    }
    // Takes the pipeline out and discards what it recorded.
    void cancel() {
        if (auto p = std::move(m_pipeline)) p->cancel();
    }
    // Takes the pipeline out and finishes the file; what is left of the
    // pipeline goes with the recorder.
    Result<RecordingInfo> stop() {
        if (!m_pipeline) return fail("recording is not running");
        m_spent = std::move(m_pipeline);
        return m_spent->stop();
    }

private:
    RecordOptions m_options;
    std::unique_ptr<PipelineControls> m_pipeline;
    std::unique_ptr<PipelineControls> m_spent;
};

}  // namespace qy::app::capture_ui::helper
