#pragma once
// The application side of every screen capture: the controller turns a
// capture preset into a helper request and hands it to a runner thread,
// which runs a countdown helper first when the preset has a delay, then the
// capture helper, and sends its answer back as a CaptureEvent. The GUI
// thread drains the events once per frame.

#include "app/capture/helper/protocol.hpp"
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

namespace qy::app {
struct Settings;
}

namespace qy::app::capture {

using helper::HelperRequest;
using helper::HelperResponse;

// A helper's answer with the preset it was started for.
struct CaptureEvent {
    HelperResponse response;
    std::unique_ptr<core::CapturePreset> preset;
};

// The program run as the helper: empty means the running executable. Tests
// put a script here.
struct HelperProgram {
    std::filesystem::path executable;
};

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
HelperRequest build_request(const core::CapturePreset& preset, const Settings& settings,
                            const std::filesystem::path& output_dir, std::uint32_t own_pid);

// Runs one helper process for `request` and returns its answer. Blocking;
// only for runner threads. Errors carry only their own message.
Result<HelperResponse> run_helper(const HelperRequest& request, const HelperProgram& program);

// "exit status: 1" or "signal: 9 (SIGKILL)", for a waitpid status.
std::string describe_exit_status(int status);

// Used on the GUI thread only.
class CaptureController {
public:
    explicit CaptureController(CaptureHooks hooks, HelperProgram program = {});

    // Starts a capture for `preset`; ignored (the preset is dropped) while
    // busy.
    void start(core::CapturePreset preset, const Settings& settings);
    // Starts a runner for `request` after `delay`; marks the controller busy.
    // Used by start() and for the follow-up requests of a recording, a
    // panoramic or a scrolling capture.
    void spawn(HelperRequest request, std::unique_ptr<core::CapturePreset> preset,
               std::chrono::milliseconds delay);
    // Every event waiting now, in arrival order; any event clears busy.
    std::vector<CaptureEvent> poll();

    bool busy() const { return m_busy; }
    bool main_hidden() const { return m_main_hidden; }
    // The application clears it when it shows the main window again.
    void set_main_hidden(bool hidden) { m_main_hidden = hidden; }
    // The preset most recently passed to start (Repeat Last Capture).
    const std::optional<core::CapturePreset>& last_preset() const { return m_last_preset; }

private:
    using Channel = std::pair<core::Sender<CaptureEvent>, core::Receiver<CaptureEvent>>;
    CaptureController(CaptureHooks hooks, HelperProgram program, Channel channel);

    CaptureHooks m_hooks;
    HelperProgram m_program;
    core::Sender<CaptureEvent> m_sender;
    core::Receiver<CaptureEvent> m_receiver;
    std::optional<core::CapturePreset> m_last_preset;
    bool m_busy = false;
    bool m_main_hidden = false;
};

}  // namespace qy::app::capture
