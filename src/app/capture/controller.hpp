#pragma once
// The application side of every screen capture: the controller turns a
// capture preset into a helper request and hands it to a runner thread,
// which runs a countdown helper first when the preset has a delay, then the
// capture helper, and sends its answer back as a CaptureEvent. The GUI
// thread drains the events once per frame.

#include "app/capture/helper/protocol.hpp"
#include "app/capture/warm_helper.hpp"
#include "core/basics/channel.hpp"
#include "core/basics/error.hpp"
#include "core/model/presets.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::shell {
struct Settings;
}

namespace qy::app::capture_ui {

using helper::HelperRequest;
using helper::HelperResponse;

// A helper's answer with the preset it was started for.
struct CaptureEvent {
    HelperResponse response;
    std::unique_ptr<core::CapturePreset> preset;
};

// The program run as the helper: empty means the running executable. Tests
// put a script here. With `warm`, a helper is started ahead of each capture
// and waits for its request (the program's own controller does this).
struct HelperProgram {
    std::filesystem::path executable;
    bool warm = false;
};

// When the first helper is started ahead (after the main window's start),
// and when the next one, after a capture took the waiting one (after the
// overlay's first frames, which it would slow down). After a recording's
// request it starts later: the recorder toolbar's first frames, with its
// border's four windows, take longer, and the next capture is at least the
// recording away.
inline constexpr std::chrono::milliseconds k_first_warm_delay{1000};
inline constexpr std::chrono::milliseconds k_rewarm_delay{750};
inline constexpr std::chrono::milliseconds k_rewarm_after_record_delay{3000};

// What the controller asks of the main window.
struct CaptureHooks {
    // Makes the main window invisible; called on the GUI thread.
    std::function<void()> hide_main_window;
    // Asks for a new frame; called from runner threads.
    std::function<void()> wake;
};

// The start delay when the main window was hidden, so it is gone from the
// screen before the helper freezes it.
inline constexpr std::chrono::milliseconds k_hidden_start_delay{250};

// The request `start` sends for a preset: StepCapture for step capture, else
// Select with the settings' overlay switches.
HelperRequest build_request(const core::CapturePreset& preset, const shell::Settings& settings,
                            const std::filesystem::path& output_dir, std::uint32_t own_pid);

// Runs one helper process for `request` and returns its answer. Blocking;
// only for runner threads. Errors carry only their own message. With
// `warm`, the request goes to its waiting helper when that one takes it (a
// helper is started for it otherwise), and another is prepared for the next.
Result<HelperResponse> run_helper(const HelperRequest& request, const HelperProgram& program,
                                  WarmHelpers* warm = nullptr);

// The answer of a helper started ahead once it took its request: its output
// read to the end, the helper reaped, its pipe removed.
Result<HelperResponse> collect_warm_answer(WarmHelper& helper);

// "exit status: 1" or "signal: 9 (SIGKILL)", for a waitpid status.
std::string describe_exit_status(int status);

// Runs capture helpers and hands their answers back, one event per helper
// run, drained once per frame by the application. Used on the GUI thread
// only. The application takes any controller, so tests can hand it one that
// runs nothing (model::QueuedCaptures).
class CaptureController {
public:
    virtual ~CaptureController() = default;
    // How to hide the main window and wake the GUI loop; given once by the
    // application at start-up, before any capture starts.
    virtual void attach(CaptureHooks hooks) = 0;
    // Starts a capture for `preset`; ignored (the preset is dropped) while
    // busy.
    virtual void start(const core::CapturePreset& preset, const shell::Settings& settings) = 0;
    // The follow-up run of a two-step capture (recording, panoramic,
    // scrolling), started at once; marks the controller busy.
    virtual void spawn(HelperRequest request, core::CapturePreset preset) = 0;
    // Every event waiting now, in arrival order; any event clears busy.
    virtual std::vector<CaptureEvent> poll() = 0;
    virtual bool busy() const = 0;
    // Whether the main window was hidden for the running capture; the
    // application clears it when it shows the main window again.
    virtual bool main_hidden() const = 0;
    virtual void set_main_hidden(bool hidden) = 0;
    // A copy of the preset most recently passed to start (Repeat Last
    // Capture), kept after the capture ends.
    virtual std::optional<core::CapturePreset> last_started() const = 0;
};

// The program's controller: each request runs the helper process (the
// running executable, or the given program) on a runner thread of its own,
// after a countdown helper when the request has a delay. Until attached it
// starts nothing.
class HelperCaptures final : public CaptureController {
public:
    // The running executable with helpers started ahead.
    HelperCaptures();
    explicit HelperCaptures(HelperProgram program);
    // Ends the helper waiting for a capture, if any.
    ~HelperCaptures() override;
    HelperCaptures(const HelperCaptures&) = delete;
    HelperCaptures& operator=(const HelperCaptures&) = delete;

    void attach(CaptureHooks hooks) override;
    void start(const core::CapturePreset& preset, const shell::Settings& settings) override;
    void spawn(HelperRequest request, core::CapturePreset preset) override;
    std::vector<CaptureEvent> poll() override;
    bool busy() const override { return m_busy; }
    bool main_hidden() const override { return m_main_hidden; }
    void set_main_hidden(bool hidden) override { m_main_hidden = hidden; }
    std::optional<core::CapturePreset> last_started() const override { return m_last_preset; }
    // The helper started ahead that waits for the next capture (tests).
    std::optional<pid_t> warm_helper_pid() const;

private:
    using Channel = std::pair<core::Sender<CaptureEvent>, core::Receiver<CaptureEvent>>;
    HelperCaptures(HelperProgram program, Channel channel);
    // Runs `request` on a new runner thread after `delay`.
    void launch(HelperRequest request, std::unique_ptr<core::CapturePreset> preset,
                std::chrono::milliseconds delay);

    HelperProgram m_program;
    std::shared_ptr<WarmHelpers> m_warm;  // with program.warm
    std::optional<CaptureHooks> m_hooks;
    core::Sender<CaptureEvent> m_sender;
    core::Receiver<CaptureEvent> m_receiver;
    std::optional<core::CapturePreset> m_last_preset;
    bool m_busy = false;
    bool m_main_hidden = false;
};

}  // namespace qy::app::capture_ui
