/*
 * Runs the recorder toolbar window and returns the helper's answer for a record request. The
 * toolbar is a state machine: Idle, Countdown, Starting, Recording and Finishing each draw their
 * own row and may move to another state. Starting and stopping go to workers that leave their
 * result in a shared slot, which the row polls on each frame, so the window keeps drawing
 * meanwhile. serve_record lists devices and monitors first, runs the window until it closes, waits
 * briefly for the workers and then reads the answer.
 */
#include "app/capture/helper/recorder_window.hpp"

#include "app/capture/helper/border.hpp"
#include "app/frame/children.hpp"
#include "app/frame/items.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "capture/screen/monitors.hpp"
#include "capture/video/audio/recorder.hpp"
#include "core/basics/log.hpp"
#include "core/basics/readiness.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <cmath>
#include <numbers>

namespace qy::app::capture_ui::helper {

namespace {

using Clock = std::chrono::steady_clock;
using namespace rec_state;

constexpr float k_countdown_secs = 3;

// The cast checks nothing, so a number passed here must already be the intended shell::Icon value.
shell::Icon icon(int id) { return static_cast<shell::Icon>(id); }

// One option toggle: a 32-point icon button, selected while on.
void toggle(bool& value, int icon_id, const std::string& label) {
    // The tooltip is built before the click is handled, so it shows the new state from the next
    // frame on.
    const std::string tooltip = fmt::format("{}: {}", label, value ? "On" : "Off");
    if (shell::icon_button(icon(icon_id), shell::selected_if(value), tooltip, 32).clicked)
        value = !value;
}

// The text is drawn unformatted, so a percent sign in it is harmless. Font and colour are popped
// here, which leaves ImGui's stacks as they were.
void white_text(const std::string& text, float size) {
    ImGui::PushFont(shell::font({size, shell::Family::Proportional}));
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui_vec(shell::k_white));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void weak_text(const std::string& text, float size = 13) {
    ImGui::PushFont(shell::font({size, shell::Family::Proportional}));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A turning three-quarter ring of the default text height.
void spinner(double t) {
    const float size = ImGui::GetTextLineHeight();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The draw list does not move the layout cursor, so an empty item reserves the square.
    ImGui::Dummy(ImVec2(size, size));
    const ImVec2 c(at.x + size / 2, at.y + size / 2);
    // The 2-pixel stroke reaches 1 pixel beyond the radius; taking off 1.5 keeps it inside the
    // square.
    const float r = size / 2 - 1.5f;
    // Four radians a second, about 1.6 s a turn. The remainder is taken in double, so the angle
    // stays precise after a long run.
    const float start = static_cast<float>(std::fmod(t * 4.0, 2 * std::numbers::pi));
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->PathArcTo(c, r, start, start + 1.5f * std::numbers::pi_v<float>, 24);
    list->PathStroke(shell::to_imgui(shell::k_recorder_spinner), ImDrawFlags_None, 2.0f);
}

void vertical_centre(float height) {
    const float avail = ImGui::GetContentRegionAvail().y;
    // The height counted is at most 42, so a row stays near the top when the toolbar grows: a
    // 34-high row moves down 4 pixels in any space of 42 or more. With too little room it does not
    // move.
    if (avail > height) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (std::min(avail, 42.0f) - height) / 2);
}

// A worker is busy: a spinner and what it does.
void busy_row(frame::Context& ctx, const char* label) {
    vertical_centre(20);
    spinner(ctx.time());
    ImGui::SameLine();
    white_text(label, 13);
    frame::note_item(label);
}

}  // namespace

RecorderApp::RecorderApp(const RecordRequest& request, std::shared_ptr<ResultSlot> result, RecorderSetup setup)
    : SessionApp(std::move(result), SessionFonts::Recorder), m_output(request.output), m_video(request.video), m_region(request.region),
      m_countdown(request.countdown), m_setup(std::move(setup)) {
    // With a countdown, the start time is left unset and countdown_ui fills it in on its first
    // frame, so the time taken to open the window does not shorten the count. Without one,
    // recording starts here, before any frame; if that fails, the error waits in m_pending_answer
    // for ui().
    if (request.auto_start && request.countdown)
        m_state = Countdown{};
    else if (request.auto_start)
        begin();
}

// The options are built at this moment from m_video, so they include what the user toggled in the
// idle row.
void RecorderApp::begin() { begin_with(record_options(m_output, m_video, m_region)); }

// Hands the start to a worker and waits in Starting for the slot to fill. Both this and a failure
// replace m_state, so a caller must not use its state reference afterwards.
void RecorderApp::begin_with(RecordOptions options) {
    auto slot = std::make_shared<StartSlot>();
    if (auto started = start_recorder(m_setup.starter, std::move(options), slot, m_setup.spawn); !started) {
        // There is no frame context here to answer with, so the error is stored and ui() sends it.
        // It ends the session, unlike a start that fails in the worker, which returns to Idle with
        // a message.
        m_pending_answer = HelperResponse::error(started.error().to_string());
        m_state = Idle{};
        return;
    }
    m_error.reset();
    m_state = Starting{std::move(slot)};
}

// Does nothing outside Recording, so a repeated call is harmless.
void RecorderApp::stop() {
    auto recording = std::get_if<Recording>(&m_state);
    if (!recording) return;
    // The recorder is moved out first because assigning Idle destroys the Recording state that
    // owns it.
    auto recorder = std::move(recording->recorder);
    m_state = Idle{};
    auto slot = std::make_shared<StopSlot>();
    if (auto spawned = stop_recorder(std::move(recorder), slot, m_setup.spawn); !spawned) {
        m_pending_answer = HelperResponse::error(spawned.error().to_string());
        return;
    }
    m_state = Finishing{std::move(slot)};
}

BorderState RecorderApp::border_state() {
    auto* r = std::get_if<Recording>(&m_state);
    if (!r) return BorderState::Waiting;
    // The clock is read only while the run is running, the same order recording_ui keeps.
    if (r->recorder->running() && r->recorder->clock().paused) return BorderState::Paused;
    return BorderState::Recording;
}

void RecorderApp::fit_toolbar(frame::Context& ctx) {
    const bool wide = m_screen_draw.has_value() || (std::holds_alternative<Idle>(m_state) && m_show_webcam_options);
    const ToolbarSize want = toolbar_size(wide, m_error.has_value());
    // The window is resized and moved only when the wanted size changes, not on every frame.
    if (want == m_size) return;
    m_size = want;
    const core::Point small =
        place_near(m_region, k_toolbar_width, k_toolbar_height, m_setup.monitor);
    const core::Point sized = place_near(m_region, want.width, want.height, m_setup.monitor);
    frame::set_inner_size(ctx, want.width, want.height);
    // x comes from the normal width, so the left edge stays still when the toolbar widens; y comes
    // from the wanted height. For a region at y = 900, h = 100 on a 1080-high monitor, the normal
    // toolbar sits at 1012, but the 100-high one does not fit below and goes to 788.
    frame::set_outer_position(ctx, static_cast<int>(std::lround(small.x)), static_cast<int>(std::lround(sized.y)));
}

void RecorderApp::answer(frame::Context& ctx, HelperResponse response) {
    // Set before finish so that later frames return at the top of ui() and no row can act again.
    m_answered = true;
    finish(ctx, std::move(response));
}

void RecorderApp::ui(frame::Context& ctx) {
    // The first frame is on the screen once the second one starts.
    if (m_frames < 2 && ++m_frames == 2) log_timing("recorder toolbar shown");
    // Answered: the window closes after this frame, whatever state it is in.
    if (m_answered) return;
    // Sends an error left by the constructor's start. The same line after the panel sends one
    // raised by this frame's row.
    if (m_pending_answer) answer(ctx, *std::exchange(m_pending_answer, std::nullopt));
    show_border(ctx, m_region, border_color(border_state()));

    begin_session_panel();
    // Each state's row may change the state; the row drawn is the one the
    // frame began in.
    std::visit(
        [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            // s refers into m_state, so a handler that assigns a new state ends the life of s and
            // must return without touching it again.
            if constexpr (std::is_same_v<S, Idle>)
                idle_ui(ctx);
            else if constexpr (std::is_same_v<S, Countdown>)
                countdown_ui(ctx, s);
            else if constexpr (std::is_same_v<S, Starting>)
                starting_ui(ctx, s);
            else if constexpr (std::is_same_v<S, Recording>)
                recording_ui(ctx, s);
            else
                finishing_ui(ctx, s);
        },
        m_state);
    end_session_panel();
    if (m_pending_answer) answer(ctx, *std::exchange(m_pending_answer, std::nullopt));

    // Runs after the row, which may have changed the state, the error or the webcam options that
    // decide the size.
    fit_toolbar(ctx);

    if (auto* r = std::get_if<Recording>(&m_state)) {
        if (!m_screen_draw) {
            // Marks reach the video through the screen, never twice.
            r->recorder->set_screen_marks({});
        } else {
            // Kept above the drawing window, which may cover the whole
            // monitor and with it the palette and Stop.
            if (m_screen_draw->overlay(ctx, m_region)) {
                // A true result from overlay ends the drawing, and the toolbar can go back to its
                // normal size in the same frame.
                m_screen_draw.reset();
                fit_toolbar(ctx);
            } else {
                frame::keep_above_child(ctx, k_draw_window_id);
                frame::raise(ctx);
                // Fading marks change without any input, so about 30 frames a second are requested
                // while there are some.
                if (m_screen_draw->fade() && !m_screen_draw->marks().empty()) ctx.request_redraw_after(0.033);
            }
        }
    } else if (m_screen_draw) {
        // Stopping and restarting both leave Recording, so the drawing ends with the run it
        // belonged to.
        m_screen_draw.reset();
        fit_toolbar(ctx);
    }

    // Closing while recording discards the recording. While a worker is busy the close is refused
    // and remembered: starting_ui then cancels the new recorder and closes, and finishing_ui sends
    // its answer, which ends the session anyway. In Idle and Countdown the close simply goes
    // ahead.
    if (ctx.close_requested() && !m_answered) {
        if (auto* r = std::get_if<Recording>(&m_state)) {
            r->recorder->cancel();
        } else if (std::holds_alternative<Starting>(m_state) || std::holds_alternative<Finishing>(m_state)) {
            ctx.cancel_close();
            m_close_when_done = true;
        }
    }
    // The timer shows tenths and the slots are polled, so frames must come without input.
    ctx.request_redraw_after(0.1);
}

// Draws the options and edits m_video directly. Clicks on Record and Cancel are kept in locals and
// handled after the whole row is drawn, because they change the state or end the session.
void RecorderApp::idle_ui(frame::Context& ctx) {
    vertical_centre(34);
    ImGui::PushFont(shell::font({15, shell::Family::Proportional}));
    ImGui::PushStyleColor(ImGuiCol_Button, shell::to_imgui_vec(k_recording_red));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, shell::to_imgui_vec(shell::multiply(k_recording_red, 1.1f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, shell::to_imgui_vec(shell::multiply(k_recording_red, 0.9f)));
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui_vec(shell::k_white));
    const bool record = ImGui::Button("\u25cf Record", ImVec2(100, 34));
    // The count must match the four colours pushed above.
    ImGui::PopStyleColor(4);
    ImGui::PopFont();
    frame::note_item("Record");
    ImGui::SameLine();
    toggle(m_video.record_cursor, 48, "Record cursor");
    ImGui::SameLine();
    toggle(m_video.highlight_clicks, 15, "Highlight clicks");
    ImGui::SameLine();
    // The toggle works even when no device was listed; the label alone tells the user.
    toggle(m_video.microphone, 45,
           m_setup.input_devices.empty() ? "Microphone (no device found)" : "Microphone");
    // Hiding this toggle does not clear its value, and record_options passes it on either way.
    if (m_video.microphone) {
        ImGui::SameLine();
        toggle(m_video.reduce_noise, 33, "Reduce background noise");
    }
    ImGui::SameLine();
    toggle(m_video.system_audio, 46, "System audio");
    ImGui::SameLine();
    toggle(m_video.webcam, 47, "Webcam overlay");
    if (m_video.webcam) {
        ImGui::SameLine(0, 2);
        // The button draws nothing itself, so the arrow is drawn by hand at the centre of its
        // rectangle. y grows downwards, so the middle point, 2.5 below the centre, makes it point
        // down.
        const bool clicked = ImGui::InvisibleButton("##webcam-options", ImVec2(16, 30));
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
        const ImVec2 chevron[] = {ImVec2(c.x - 4, c.y - 2), ImVec2(c.x, c.y + 2.5f), ImVec2(c.x + 4, c.y - 2)};
        ImGui::GetWindowDrawList()->AddPolyline(
            chevron, 3, shell::to_imgui(hovered ? shell::k_white : shell::k_options_chevron),
            ImDrawFlags_None, 1.6f);
        if (hovered) ImGui::SetTooltip("Webcam options");
        frame::note_item("Webcam options", min, max, hovered, clicked);
        if (clicked) m_show_webcam_options = !m_show_webcam_options;
    }
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    weak_text(fmt::format("{}\u00d7{}", m_region.w, m_region.h), 11);
    ImGui::SameLine();
    const bool cancel =
        shell::icon_button(icon(52), shell::ButtonLook::Plain, "Cancel", 30).clicked;
    // Turning the webcam off also closes its options, which lets the toolbar shrink and keeps them
    // closed when it is turned on again.
    if (!m_video.webcam) m_show_webcam_options = false;
    if (m_show_webcam_options) webcam_ui::webcam_row_ui(m_video, m_setup.cameras);
    if (m_error) error_label(*m_error);

    if (cancel) {
        answer(ctx, HelperResponse::Cancelled{});
    } else if (record) {
        // The count runs from the click, so the start time is set here, unlike in the constructor.
        if (m_countdown)
            m_state = Countdown{Clock::now()};
        else
            begin();
    }
}

// Counts from the stored start time rather than by frames, so uneven redraws do not stretch it.
// After 1.2 s, 1.8 s remain and the text says 2.
void RecorderApp::countdown_ui(frame::Context& ctx, Countdown& s) {
    if (!s.started) s.started = Clock::now();
    auto elapsed = Clock::now() - *s.started;
    if (elapsed < Clock::duration::zero()) elapsed = {};
    const float remaining = k_countdown_secs - std::chrono::duration<float>(elapsed).count();
    if (remaining <= 0) {
        // begin() replaces the state s belongs to, so the row is left undrawn for this frame.
        begin();
        return;
    }
    vertical_centre(30);
    white_text(countdown_text(remaining), 18);
    frame::note_item(countdown_text(remaining));
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) answer(ctx, HelperResponse::Cancelled{});
    frame::note_item("Cancel");
}

// Polls the slot, which yields nothing until the worker has delivered. A failed start goes back to
// Idle with its reason, so the user can change an option and try again.
void RecorderApp::starting_ui(frame::Context& ctx, Starting& s) {
    busy_row(ctx, "Starting\u2026");
    ctx.request_redraw_after(0.05);
    auto taken = s.slot->take();
    if (!taken) return;
    if (!*taken) {
        m_state = Idle{};
        if (m_close_when_done) {
            ctx.close();
            return;
        }
        m_error = taken->error().to_string();
        return;
    }
    auto recorder = std::make_unique<RecordingRun>(std::move(*taken).value());
    // The user asked to close while the start was under way, so the recorder that has just arrived
    // is cancelled instead of shown.
    if (m_close_when_done) {
        recorder->cancel();
        m_state = Idle{};
        ctx.close();
        return;
    }
    m_state = Recording{std::move(recorder)};
}

// Buttons other than Pause set flags that are handled after the row is drawn, since acting on them
// can destroy the recorder used here.
void RecorderApp::recording_ui(frame::Context& ctx, Recording& s) {
    RecordingRun& recorder = *s.recorder;
    double elapsed = 0;
    bool paused = false;
    bool stop_requested = false;
    // A run that is no longer running, or that reports itself finished, is stopped as if Stop had
    // been clicked, so its file is still completed and answered.
    if (!recorder.running()) {
        stop_requested = true;
    } else {
        const auto clock = recorder.clock();
        elapsed = seconds_of(clock.elapsed);
        paused = clock.paused;
        stop_requested = recorder.is_finished();
    }

    vertical_centre(34);
    bool draw_toggled = false;
    bool restart = false, remove = false;
    if (shell::icon_button(icon(43), shell::ButtonLook::Plain, "Stop recording", 34).clicked)
        stop_requested = true;
    ImGui::SameLine();
    if (shell::icon_button(icon(paused ? 44 : 42), shell::selected_if(paused),
                           paused ? "Resume" : "Pause", 34)
            .clicked) {
        if (paused)
            recorder.resume();
        else
            recorder.pause();
    }
    ImGui::SameLine();
    restart =
        shell::icon_button(icon(58), shell::ButtonLook::Plain, "Restart recording", 34).clicked;
    ImGui::SameLine();
    remove = shell::icon_button(icon(38), shell::ButtonLook::Plain, "Delete recording", 34).clicked;
    ImGui::SameLine();
    if (shell::icon_button(icon(16), shell::selected_if(m_screen_draw.has_value()),
                           "Screen Draw: draw on the screen while recording", 34)
            .clicked)
        draw_toggled = true;

    ImGui::SameLine();
    {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const float row = 34;
        ImGui::Dummy(ImVec2(14, row));
        // Lit for half of each second: at 0.3 s the floor is 0 and it is lit, at 0.7 s it is 1 and
        // dark, at 1.2 s it is 2 and lit. While paused it stays lit.
        const bool lit = paused || static_cast<long long>(std::floor(2 * ctx.time())) % 2 == 0;
        if (lit)
            ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 7, at.y + row / 2), 6,
                                                        shell::to_imgui(k_recording_red), 24);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 7);
    // A fixed-width font keeps the text after the timer from shifting as the digits change.
    ImGui::PushFont(shell::font({16, shell::Family::Monospace}));
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui_vec(shell::k_white));
    const std::string timer = timer_text(elapsed);
    ImGui::TextUnformatted(timer.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    frame::note_item("timer " + timer);
    // Each whole second the toolbar has shown, for a test that stops the
    // recording by the program's own clock as a user reading it would.
    if (readiness::enabled()) {
        const auto second = static_cast<long long>(std::floor(elapsed));
        // Several frames fall within one second, so the last reported second is remembered and
        // each is reported once.
        if (second != m_reported_second) {
            m_reported_second = second;
            readiness::report(fmt::format("recording shows {} s", second));
        }
    }
    if (paused) {
        ImGui::SameLine();
        weak_text("Paused");
        frame::note_item("Paused");
    }
    if (m_video.max_duration_secs) {
        ImGui::SameLine();
        // Uses the timer's own format, so a limit of 90 s reads "/ 1:30.0".
        const std::string limit = "/ " + timer_text(static_cast<double>(*m_video.max_duration_secs));
        weak_text(limit);
        frame::note_item(limit);
    }

    // The palette and the toolbar button set the same flag, so the drawing is toggled at most once
    // a frame.
    if (m_screen_draw && m_screen_draw->palette_ui(ctx)) draw_toggled = true;
    // Kept in m_error so that it outlives the recorder and finishing_ui can still show it; the
    // next successful begin_with clears it.
    if (auto e = recorder.last_error()) m_error = *e;
    if (m_error) error_label(*m_error);
    if (draw_toggled) {
        if (m_screen_draw)
            m_screen_draw.reset();
        else
            m_screen_draw = ScreenDraw::for_region(m_region);
        fit_toolbar(ctx);
    }

    // Delete is tested before restart and stop, so a recording that ends by itself in the frame of
    // the click is still discarded, not saved.
    if (remove) {
        recorder.cancel();
        answer(ctx, HelperResponse::Cancelled{});
        return;
    }
    if (restart) {
        // On the start thread like any start; a failure lands in Idle with
        // its reason.
        RecordOptions options = recorder.options();
        // The options above are a copy because begin_with replaces the state that owns this
        // recorder. The old run is cancelled first, since the new one gets the same options,
        // output path included.
        recorder.cancel();
        begin_with(std::move(options));
        return;
    }
    // Must stay last: stop() moves the recorder away and replaces the state.
    if (stop_requested) stop();
}

void RecorderApp::finishing_ui(frame::Context& ctx, Finishing& s) {
    busy_row(ctx, "Finishing recording\u2026");
    // Why the recording stopped by itself (a full disk), while it is saved.
    if (m_error) error_label(*m_error);
    auto taken = s.slot->take();
    if (!taken) return;
    if (!*taken) {
        // A failed stop ends the session with an error, whereas a failed start leaves the toolbar
        // open.
        answer(ctx, HelperResponse::error(taken->error().to_string()));
        return;
    }
    const RecordingInfo& info = taken->value();
    HelperResponse::Video video;
    video.path = info.path.string();
    video.width = info.width;
    video.height = info.height;
    video.duration_secs = static_cast<float>(seconds_of(info.duration));
    video.has_audio = info.has_audio;
    // These are the toolbar's own values with the user's changes, before record_options limits the
    // frame rate and webcam size.
    video.video = m_video;
    answer(ctx, std::move(video));
}

// Uses the normal toolbar size; fit_toolbar adjusts it once the window is running.
frame::WindowOptions recorder_window(const core::IRect& region, const std::optional<qy::capture::MonitorInfo>& monitor) {
    const core::Point spot = place_near(region, k_toolbar_width, k_toolbar_height, monitor);
    auto options = session_window("Quillotype Recorder", static_cast<int>(std::lround(spot.x)),
                                  static_cast<int>(std::lround(spot.y)), static_cast<int>(k_toolbar_width),
                                  static_cast<int>(k_toolbar_height));
    options.transparent = true;
    return options;
}

Result<void> run_record(const RecordRequest& request, std::shared_ptr<ResultSlot> result, RecorderSetup setup) {
    const auto options = recorder_window(request.region, setup.monitor);
    // options was made first because setup is moved into the factory here. The factory moves it on
    // into the app, so it can build just one.
    return run_session_window(options, [request, result, setup = std::move(setup)](frame::Context&) mutable {
        return std::make_unique<RecorderApp>(request, result, std::move(setup));
    });
}

HelperResponse serve_record(const RecordRequest& request, PipelineStarter starter) {
    RecorderSetup setup;
    setup.starter = std::move(starter);
    setup.input_devices = qy::capture::video::audio::input_devices();
    setup.cameras = webcam_ui::cameras();
    log_timing("devices listed");
    std::vector<qy::capture::MonitorInfo> list;
    // If listing fails, the list stays empty and the toolbar is still shown; place_near has
    // default bounds for when no monitor is found.
    if (auto m = qy::capture::screen::monitors()) list = std::move(*m);
    setup.monitor = monitor_for(request.region, list);
    log_timing("monitors listed");
    // Shared with the app, which leaves its answer there; it is read below once the window has
    // closed.
    auto slot = std::make_shared<ResultSlot>();
    const auto ran = run_record(request, slot, std::move(setup));
    // A stop worker writing the file, or cancelling a start, is given a
    // moment before the process leaves.
    if (!wait_for_recorder_workers(std::chrono::seconds(5)))
        log::warn("quillotype::capture::helper", "a recording worker is still running at exit");
    return answer_of(*slot, ran);
}

namespace {

// The toolbar's controls over the recorder of the capture library.
class RecordingPipeline final : public PipelineControls {
public:
    explicit RecordingPipeline(qy::capture::video::recorder::Recorder recorder) : m_recorder(std::move(recorder)) {}

    // Clock is the inherited PipelineControls type, not the steady_clock alias at the top.
    Clock clock() override { return Clock{m_recorder.elapsed(), m_recorder.is_paused()}; }
    void pause() override { m_recorder.pause(); }
    void resume() override { m_recorder.resume(); }
    bool is_finished() override { return m_recorder.is_finished(); }
    std::optional<std::string> last_error() override { return m_recorder.last_error(); }
    void set_screen_marks(std::span<const ScreenMark> marks) override { m_recorder.set_screen_marks(marks); }
    void cancel() override { m_recorder.cancel(); }
    Result<RecordingInfo> stop() override { return m_recorder.stop(); }

private:
    qy::capture::video::recorder::Recorder m_recorder;
};

}  // namespace

// Nothing is recorded until the returned function is called. If the recorder cannot start, QY_TRY
// returns its error to the caller and no controls are made.
PipelineStarter recording_pipeline() {
    return [](const RecordOptions& options) -> Result<std::unique_ptr<PipelineControls>> {
        auto recorder = QY_TRY(qy::capture::video::recorder::Recorder::start(options));
        return std::unique_ptr<PipelineControls>(
            std::make_unique<RecordingPipeline>(std::move(recorder)));
    };
}

// A starter that refuses every request, for use where there is no recorder; its message travels
// like any other start error.
PipelineStarter unavailable_pipeline() {
    return [](const RecordOptions&) -> Result<std::unique_ptr<PipelineControls>> {
        return fail("screen recording is not available in this build yet");
    };
}

}  // namespace qy::app::capture_ui::helper
