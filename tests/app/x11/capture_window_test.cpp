// The Capture window in a real main window: where it opens and how it
// comes back, when it stays away for a capture, and its preset list and
// settings area driven by input.

#include "app/dialogs/capture_window.hpp"
#include "app/capture/webcam_ui.hpp"
#include "app/shell/theme.hpp"
#include "app/shell/hotkeys.hpp"
#include "app_fixture.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/basics/file.hpp"
#include "support/log_capture.hpp"
#include "support/run_tool.hpp"
#include "support/wait.hpp"

#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>

#include <sstream>

extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace qy::app::test {
namespace {

namespace cw = dialogs::capture_window;
using core::CaptureMode;
using core::CapturePreset;
using core::SelectionKind;

std::filesystem::path build_file(const std::string& name) {
    return std::filesystem::path(QY_BUILD_DIR) / name;
}

struct WindowRun : AppRun {
    // Starts with the Capture window open, as a new installation does.
    bool begin(const std::function<void(shell::Settings&)>& edit = {}) {
        if (!start({}, false, [&](shell::Settings& s) {
                s.show_capture_window_on_start = true;
                if (edit) edit(s);
            }))
            return false;
        h->settle(5);
        h->draw(2);
        return true;
    }
    std::optional<frame::WindowId> child() {
        for (const auto w : h->frame().window_ids())
            if (w != id && h->window(w).options().title == "Quillotype Capture") return w;
        return std::nullopt;
    }
    model::CaptureWindowState& state() { return app->model.capture_window; }
    std::vector<CapturePreset>& presets() { return app->model.settings.presets; }
    bool has(std::string_view label) {
        const auto w = child();
        return w && h->find(*w, label).has_value();
    }
    void click(std::string_view label, frame::PointerButton b = frame::PointerButton::Primary) {
        const auto w = child();
        ASSERT_TRUE(w);
        const auto item = h->find(*w, label);
        ASSERT_TRUE(item) << label;
        h->click(*w, item->box.x + item->box.w / 2, item->box.y + item->box.h / 2, b);
        h->draw(2);
    }
    void hover(std::string_view label) {
        const auto w = child();
        ASSERT_TRUE(w);
        const auto item = h->find(*w, label);
        ASSERT_TRUE(item) << label;
        h->move(*w, item->box.x + item->box.w / 2, item->box.y + item->box.h / 2);
        h->draw(3);
    }
    std::string settings_text() { return core::file::read_text(settings_path(), 1 << 22).value_or(""); }
    // Selects all of the focused field's text and removes it.
    void clear_field() {
        const auto w = child();
        ASSERT_TRUE(w);
        h->key(*w, frame::Key::A, frame::Modifiers{.ctrl = true}, true);
        h->key(*w, frame::Key::A, frame::Modifiers{.ctrl = true}, false);
        h->tap(*w, frame::Key::Backspace);
    }
};

TEST(CaptureWindow, OpensBesideTheMainWindowAndComesBackAsItWas) {
    WindowRun run;
    ASSERT_TRUE(run.begin());
    const auto w = run.child();
    ASSERT_TRUE(w) << "open at start";
    // Placed from the width of the monitor showing the main window.
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    const int want_x = static_cast<int>(cw::window_x(static_cast<float>(mode->width)));
    if (mode->width == 1920) {
        EXPECT_EQ(want_x, 1240);
    }
    EXPECT_EQ(run.h->screen_position(*w), std::pair(want_x, 60));
    int cw_w = 0, cw_h = 0;
    glfwGetWindowSize(run.h->window(*w).glfw(), &cw_w, &cw_h);
    EXPECT_EQ(std::pair(cw_w, cw_h), std::pair(640, 430));
    const auto hints = *run.h->x_property32(*w, "WM_NORMAL_HINTS");
    ASSERT_GE(hints.size(), 7u);
    EXPECT_TRUE(hints[0] & (1u << 4)) << "minimum size flag";
    EXPECT_EQ(std::pair(hints[5], hints[6]), std::pair(520u, 360u));

    // A row chosen and the Video tab: closing and reopening keeps both.
    run.click("cw-preset-1");
    run.click("Video");
    const auto working = run.state().working;
    ASSERT_EQ(run.state().selected_id, run.presets()[1].id);
    ASSERT_EQ(run.state().tab, CaptureMode::Video);
    run.h->request_close(*w);
    run.h->settle(5);
    run.h->draw(2);
    EXPECT_FALSE(run.state().open);
    EXPECT_FALSE(run.child()) << "gone from the screen";
    EXPECT_FALSE(run.app->model.quit_requested) << "the main window stays";

    ASSERT_TRUE(run.h->click_item(run.id, "menu:Capture"));
    ASSERT_TRUE(run.h->click_item(run.id, "Capture Window\u2026"));
    run.h->draw(2);
    EXPECT_TRUE(run.child());
    EXPECT_EQ(run.state().working, working);
    EXPECT_EQ(run.state().selected_id, run.presets()[1].id);
    EXPECT_EQ(run.state().tab, CaptureMode::Video);
}

TEST(CaptureWindow, StaysAwayWhileACaptureNeedsTheScreen) {
    WindowRun run;
    ASSERT_TRUE(run.begin());
    ASSERT_TRUE(run.child());
    const struct {
        const char* name;
        std::function<void(WindowRun&)> set, clear;
    } cases[] = {
        {"a capture runs", [](WindowRun& r) { r.captures->held_busy = true; },
         [](WindowRun& r) { r.captures->held_busy = false; }},
        {"the main window is hidden for it", [](WindowRun& r) { r.captures->set_main_hidden(true); },
         [](WindowRun& r) { r.captures->set_main_hidden(false); }},
        {"the main window came back just now",
         [](WindowRun& r) {
             r.app->model.capture_window_after =
                 r.clock->monotonic() + std::chrono::milliseconds(600);
         },
         [](WindowRun& r) { r.clock->now += 0.7; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(run);
        run.frame(2);
        EXPECT_FALSE(run.child());
        EXPECT_TRUE(run.state().open) << "hidden, not closed";
        c.clear(run);
        run.frame(2);
        EXPECT_TRUE(run.child());
    }
}

// Under a window manager the main window is minimised for real (the
// iconify request a taskbar sends): the Capture window leaves the screen
// with it and returns when the main window is brought back.
TEST(CaptureWindowOpenbox, LeavesWhileTheMainWindowIsMinimised) {
    if (qy::test::run_command({"sh", "-c", "command -v openbox >/dev/null"}) != 0)
        GTEST_SKIP() << "openbox is not installed";
    const auto config = std::filesystem::path(QY_BUILD_DIR) / "capture-window-openbox";
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    auto wm = qy::capture::test::Child::spawn({"openbox", "--sm-disable"});
    ASSERT_TRUE(wm);
    ASSERT_TRUE(qy::test::poll_until([] {
        return qy::test::run_command(
                   {"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"}) == 0;
    })) << "openbox did not start";

    WindowRun run;
    ASSERT_TRUE(run.begin());
    ASSERT_TRUE(qy::test::poll_until([&] {
        run.frame();
        return run.child().has_value();
    }));
    const std::string main_x = std::to_string(glfwGetX11Window(run.h->window(run.id).glfw()));
    auto capture_on_screen = [] {
        return qy::test::run_command(
                   {"xdotool", "search", "--onlyvisible", "--name", "^Quillotype Capture$"}) == 0;
    };
    ASSERT_TRUE(qy::test::poll_until(capture_on_screen));

    ASSERT_EQ(qy::test::run_command({"xdotool", "windowminimize", "--sync", main_x}), 0);
    EXPECT_TRUE(qy::test::poll_until([&] {
        run.frame();
        return !run.child() && !capture_on_screen();
    })) << "the Capture window stayed while the main window was minimised";
    EXPECT_TRUE(run.state().open) << "hidden, not closed";

    ASSERT_EQ(qy::test::run_command({"xdotool", "windowactivate", "--sync", main_x}), 0);
    EXPECT_TRUE(qy::test::poll_until([&] {
        run.frame();
        return run.child().has_value() && capture_on_screen();
    })) << "not back with the main window";
    wm->stop();
}

TEST(CaptureWindow, TheButtonStartsTheWorkingCopyAndTheWindowLeavesAtOnce) {
    WindowRun run;
    ASSERT_TRUE(run.begin());
    run.state().working.capture_cursor = true;
    const auto working = run.state().working;
    run.click("Capture");
    ASSERT_EQ(run.captures->started().size(), 1u);
    EXPECT_EQ(run.captures->started().back(), working);
    run.captures->held_busy = true;
    run.frame(2);
    EXPECT_FALSE(run.child());
}

TEST(CaptureWindow, PresetListCreatesMovesDeletesAndStarts) {
    WindowRun run;
    ASSERT_TRUE(run.begin());
    const std::size_t n = run.presets().size();
    ASSERT_GE(n, 3u);

    // New preset: saved at once, selected, the working copy unchanged.
    run.click("Image");
    run.state().working.selection = SelectionKind::Fullscreen{};
    const auto working = run.state().working;
    run.click("New preset from current settings");
    ASSERT_EQ(run.presets().size(), n + 1);
    const std::string name = fmt::format("Fullscreen {}", n + 1);
    EXPECT_EQ(run.presets().back().name, name);
    EXPECT_EQ(run.state().selected_id, run.presets().back().id);
    EXPECT_EQ(run.state().working, working);
    EXPECT_NE(run.settings_text().find(name), std::string::npos) << "written to settings.json";
    EXPECT_TRUE(run.has("cw-preset-name"));

    // The row menu offers only the moves that exist.
    const struct {
        std::size_t row;
        bool up, down;
    } rows[] = {{0, false, true}, {1, true, true}, {n, true, false}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        run.click(fmt::format("cw-preset-{}", r.row), frame::PointerButton::Secondary);
        EXPECT_TRUE(run.has("Capture"));
        EXPECT_TRUE(run.has("Rename"));
        EXPECT_TRUE(run.has("Update from current settings"));
        EXPECT_EQ(run.has("Move up"), r.up);
        EXPECT_EQ(run.has("Move down"), r.down);
        EXPECT_TRUE(run.has("Delete"));
    }

    // Move the new preset up: the selection follows it by id, and it is saved.
    const std::string new_id = run.presets().back().id;
    run.click(fmt::format("cw-preset-{}", n), frame::PointerButton::Secondary);
    run.click("Move up");
    EXPECT_EQ(run.presets()[n - 1].id, new_id);
    EXPECT_EQ(run.state().selected_id, new_id);

    // Deleting the selected preset leaves nothing selected and no "Preset:" row.
    run.click(fmt::format("cw-preset-{}", n - 1), frame::PointerButton::Secondary);
    run.click("Delete");
    EXPECT_EQ(run.presets().size(), n);
    EXPECT_EQ(run.settings_text().find(name), std::string::npos) << "the deletion is saved";
    EXPECT_FALSE(run.has("cw-preset-name"));
    EXPECT_EQ(run.state().working, working);

    // Rename to nothing: an empty name is stored when the field is left.
    run.click("cw-preset-0", frame::PointerButton::Secondary);
    run.click("Rename");
    ASSERT_TRUE(run.has("cw-rename-0"));
    run.click("cw-rename-0");
    run.clear_field();
    run.h->tap(*run.child(), frame::Key::Enter);
    run.h->draw(2);
    EXPECT_EQ(run.presets()[0].name, "");
    EXPECT_FALSE(run.state().renaming);

    // A double click loads the row and starts a capture with it.
    const auto item = run.h->find(*run.child(), "cw-preset-1");
    ASSERT_TRUE(item);
    const float x = item->box.x + item->box.w / 2, y = item->box.y + item->box.h / 2;
    run.h->double_click(*run.child(), x, y);
    run.frame(2);
    EXPECT_EQ(run.state().selected_id, run.presets()[1].id);
    EXPECT_EQ(run.state().working, run.presets()[1]);
    ASSERT_EQ(run.captures->started().size(), 1u);
    EXPECT_EQ(run.captures->started().back(), run.presets()[1]);
}

TEST(CaptureWindow, SettingsAreaFollowsTheTab) {
    WindowRun run;
    ASSERT_TRUE(run.begin());
    // All-in-One: only Share and Open in, three toggles.
    EXPECT_FALSE(run.has("cw-selection"));
    EXPECT_FALSE(run.has("cw-effects-add"));
    EXPECT_TRUE(run.has("cw-share-add"));
    EXPECT_TRUE(run.has("Library only"));
    for (const char* t : {"Copy to Clipboard", "Capture Cursor", "Time Delay"}) EXPECT_TRUE(run.has(t)) << t;
    EXPECT_FALSE(run.has("Record Cursor"));

    // A toggle shows its state in the tooltip and flips on a click.
    run.hover("Copy to Clipboard");
    EXPECT_TRUE(run.has("Copy to Clipboard: On"));
    run.click("Copy to Clipboard");
    EXPECT_FALSE(run.state().working.copy_to_clipboard);
    run.hover("Copy to Clipboard");
    EXPECT_TRUE(run.has("Copy to Clipboard: Off"));

    // Image: effects; the list adds and removes.
    run.click("Image");
    ASSERT_TRUE(run.has("cw-effects-add"));
    run.click("cw-effects-add");
    run.click("cw-effects-add-Border");
    run.click("cw-effects-add");
    run.click("cw-effects-add-Border");
    ASSERT_EQ(run.state().working.effects.size(), 2u);
    run.click("cw-effects-1");
    EXPECT_TRUE(run.state().working.effects.empty()) << "both borders go";

    // Time delay and time-lapse.
    run.click("Time Delay");
    ASSERT_TRUE(run.has("Time-lapse every"));
    run.click("Time-lapse every");
    EXPECT_EQ(run.state().working.delay.repeat_interval, 10u);
    EXPECT_EQ(run.state().working.delay.repeat_count, 6u);

    // Video: its toggles, the microphone list.
    run.state().working.selection = SelectionKind::ScrollingWindow{};
    run.click("Video");
    EXPECT_EQ(run.state().working.selection, SelectionKind(SelectionKind::Region{}));
    EXPECT_FALSE(run.has("cw-effects-add"));
    EXPECT_FALSE(run.has("Time-lapse every"));
    for (const char* t : {"Record Cursor", "Highlight Clicks", "Microphone", "System Audio", "Webcam"})
        EXPECT_TRUE(run.has(t)) << t;
    EXPECT_FALSE(run.has("Reduce Background Noise"));
    run.click("Microphone");
    EXPECT_TRUE(run.has("Reduce Background Noise"));
    run.click("cw-mic");
    EXPECT_TRUE(run.has("cw-mic: Default"));
    run.click("cw-mic");
    run.click("Webcam");
    EXPECT_TRUE(run.has("Bottom right"));
    if (capture_ui::webcam_ui::cameras().empty()) {
        EXPECT_TRUE(run.has("No camera found")) << "this machine's own camera list";
    }
    EXPECT_TRUE(run.has("Record"));
}

TEST(CaptureWindow, ShortcutFieldEditsTheStoredPresetOnly) {
    WindowRun run;
    ASSERT_TRUE(run.begin());
    EXPECT_FALSE(run.has("cw-shortcut")) << "nothing chosen at start";
    run.click("cw-preset-0");
    ASSERT_TRUE(run.has("cw-shortcut"));
    const auto working_hotkey = run.state().working.hotkey;
    const std::string before = run.settings_text();
    run.click("cw-shortcut");
    run.clear_field();
    run.h->type(*run.child(), "  Ctrl+Alt+F9 ");
    run.h->draw(2);
    EXPECT_EQ(run.presets()[0].hotkey, "Ctrl+Alt+F9");
    EXPECT_EQ(run.state().working.hotkey, working_hotkey);
    EXPECT_TRUE(run.app->model.hold_hotkeys) << "no keys grabbed while typing";
    EXPECT_EQ(run.settings_text(), before) << "not written by the field";
    run.click("Capture");  // leaves the field
    run.frame(2);
    EXPECT_FALSE(run.app->model.hold_hotkeys);

    // Save to preset: the stored preset keeps its id, name and shortcut.
    const auto stored = run.presets()[0];
    run.state().working.capture_cursor = !stored.capture_cursor;
    run.state().working.name = "Other";
    run.click("Save to preset");
    EXPECT_EQ(run.presets()[0].id, stored.id);
    EXPECT_EQ(run.presets()[0].name, stored.name);
    EXPECT_EQ(run.presets()[0].hotkey, "Ctrl+Alt+F9");
    EXPECT_EQ(run.presets()[0].capture_cursor, !stored.capture_cursor);
    EXPECT_NE(run.settings_text().find("Ctrl+Alt+F9"), std::string::npos) << "saved";
}

// The real helper takes the screen while the Capture window is open in
// front of another program's window: the capture shows that window, never
// the Capture window.
TEST(CaptureWindow, IsNeverInItsOwnCapture) {
    ::setenv("QUILLOTYPE_LOG", "off", 1);
    auto client = qy::capture::test::start_client({"--window", "1200", "40", "700", "500", "--pattern"});
    ASSERT_TRUE(client);
    WindowRun run;
    run.controller = std::make_shared<capture_ui::HelperCaptures>(capture_ui::HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(run.begin([](shell::Settings& s) {
        s.hide_while_capturing = false;  // the main window stays: only the Capture window goes
        s.show_capture_help = false;
    }));
    ASSERT_TRUE(run.child());
    run.click("Image");
    run.click("cw-selection");
    run.click("Fullscreen");
    ASSERT_EQ(run.state().working.selection, SelectionKind(SelectionKind::Fullscreen{}));
    run.click("Capture");
    bool arrived = false;
    for (int i = 0; i < 3000 && !arrived; ++i) {
        run.frame();
        arrived = !run.app->model.tabs.items.empty() &&
                  std::holds_alternative<model::EditorDoc>(run.app->model.tabs.items[0]);
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the helper is another process
    }
    ASSERT_TRUE(arrived) << "no capture arrived";
    const auto& doc = std::get<model::EditorDoc>(run.app->model.tabs.items[0]);
    (void)frame::write_png(doc.document.base.image(), build_file("capture_window_never_captured.png"));
    // Points inside where the Capture window stood, right of the main window.
    for (auto [x, y] : {std::pair{1700u, 100u}, {1800u, 300u}, {1870u, 450u}}) {
        const auto want = qy::capture::test::pattern_at(x - 1200, y - 40);
        const auto got = doc.document.base.image().pixel(x, y);
        EXPECT_EQ((std::array<std::uint8_t, 4>{got.r, got.g, got.b, got.a}), want) << "at " << x << "," << y;
    }
    // Back once the capture is over.
    for (int i = 0; i < 100 && !run.child(); ++i) run.frame();
    EXPECT_TRUE(run.child());
}

class RealShortcuts final : public model::ShortcutService {
public:
    explicit RealShortcuts(std::unique_ptr<shell::Hotkeys> hotkeys) : m_hotkeys(std::move(hotkeys)) {}
    std::vector<std::string> register_presets(const std::vector<CapturePreset>& presets) override {
        return m_hotkeys->register_presets(presets);
    }
    std::vector<std::string> poll() override { return m_hotkeys->poll(); }

private:
    std::unique_ptr<shell::Hotkeys> m_hotkeys;
};

// A user's way through: a new preset made in the window, given a global
// shortcut there, pressed; the capture opens and the window comes back.
TEST(CaptureWindow, NewPresetWithItsShortcutCapturesAndTheWindowComesBack) {
    ::setenv("QUILLOTYPE_LOG", "off", 1);
    WindowRun run;
    auto hotkeys = shell::Hotkeys::create([] {});
    ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
    run.shortcuts = std::make_shared<RealShortcuts>(std::move(*hotkeys));
    run.controller = std::make_shared<capture_ui::HelperCaptures>(capture_ui::HelperProgram{QY_PROGRAM});
    ASSERT_TRUE(run.begin([](shell::Settings& s) {
        s.presets = CapturePreset::defaults();
        s.hide_while_capturing = true;
        s.show_capture_help = false;
    }));
    run.click("Image");
    run.click("cw-selection");
    run.click("Fullscreen");
    run.click("New preset from current settings");
    const std::string name = fmt::format("Fullscreen {}", CapturePreset::defaults().size() + 1);
    ASSERT_EQ(run.presets().back().name, name);
    EXPECT_EQ(run.state().selected_id, run.presets().back().id);
    EXPECT_NE(run.settings_text().find(name), std::string::npos);
    ASSERT_TRUE(run.h->click_item(run.id, "menu:Capture"));
    EXPECT_TRUE(run.h->find(run.id, name)) << "in the Capture menu";
    ASSERT_TRUE(run.h->click_item(run.id, "menu:Capture"));

    run.click("cw-shortcut");
    // Not an F key: Ctrl+Alt+F9 is the server's console switch.
    run.h->type(*run.child(), "Ctrl+Alt+K");
    run.click("Image");  // leaves the field: the shortcut is grabbed now
    run.frame(2);
    ASSERT_EQ(run.presets().back().hotkey, "Ctrl+Alt+K");
    ASSERT_FALSE(run.app->model.hold_hotkeys);
    const auto& registered = run.app->model.preset_shortcuts;
    ASSERT_TRUE(std::ranges::any_of(registered, [](const auto& r) {
        return std::get<2>(r) == std::optional<std::string>("Ctrl+Alt+K");
    }));

    ASSERT_EQ(qy::capture::test::run({"xdotool", "key", "ctrl+alt+k"}), 0);
    bool hidden_meanwhile = false, arrived = false;
    for (int i = 0; i < 3000 && !arrived; ++i) {
        run.frame();
        hidden_meanwhile = hidden_meanwhile || !run.child();
        arrived = !run.app->model.tabs.items.empty() &&
                  std::holds_alternative<model::EditorDoc>(run.app->model.tabs.items[0]);
        if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period: the helper is another process
    }
    ASSERT_TRUE(arrived) << "no capture arrived";
    EXPECT_TRUE(hidden_meanwhile);
    const auto& doc = std::get<model::EditorDoc>(run.app->model.tabs.items[0]);
    EXPECT_TRUE(doc.library_id.has_value()) << "in the library";
    EXPECT_EQ(run.app->model.tabs.active, 0u);
    // Back 0.6 s after the main window returned.
    run.frame(2);
    EXPECT_FALSE(run.child()) << "not yet";
    run.clock->now += 0.7;
    run.frame(2);
    EXPECT_TRUE(run.child());
    EXPECT_EQ(run.state().selected_id, run.presets().back().id);
}

// [SECTION] The microphone list from a real audio server

// An environment variable set for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A PulseAudio server of the test's own, started as scripts/pulse.sh starts
// the suite's (folders of its own, a null sink "qy_speakers"), so that it
// can be stopped halfway; stopped by its PID.
class OwnPulseServer {
public:
    OwnPulseServer() {
        char folder[] = "/tmp/qy-cw-pulse.XXXXXX";
        if (!mkdtemp(folder)) return;
        m_dir = folder;
        for (const char* sub : {"runtime", "state"}) mkdir((m_dir / sub).c_str(), 0700);
        const std::string pid = qy::test::shell_output(fmt::format(
            "cd / && HOME={0} XDG_RUNTIME_DIR={0}/runtime PULSE_RUNTIME_PATH={0}/runtime "
            "PULSE_STATE_PATH={0}/state pulseaudio -n --daemonize=no --exit-idle-time=-1 "
            "--use-pid-file=no -L module-native-protocol-unix -L 'module-null-sink sink_name=qy_speakers' "
            ">{0}/log 2>&1 & echo $!",
            m_dir.string()));
        m_pid = std::atoi(pid.c_str());
    }
    ~OwnPulseServer() {
        stop();
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
    }
    OwnPulseServer(const OwnPulseServer&) = delete;
    OwnPulseServer& operator=(const OwnPulseServer&) = delete;

    std::string address() const { return "unix:" + (m_dir / "runtime" / "native").string(); }
    bool answers() const { return pactl({"info"}).status == 0; }
    qy::test::ToolRun pactl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"pactl", "--server", address()});
        return qy::test::run_tool(args);
    }
    // Ends the server and waits until it is gone.
    void stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        (void)qy::test::poll_until([&] { return ::kill(m_pid, 0) != 0; }, std::chrono::seconds(20));
        m_pid = 0;
    }
    std::string log() const { return core::file::read_text(m_dir / "log", 1 << 20).value_or(""); }

private:
    std::filesystem::path m_dir;
    pid_t m_pid = 0;
};

// The source descriptions in the server's own order.
std::vector<std::string> source_descriptions(const OwnPulseServer& server) {
    std::istringstream in(server.pactl({"list", "sources"}).output);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (const auto at = line.find("Description: "); at != std::string::npos)
            out.push_back(line.substr(at + 13));
    return out;
}

std::size_t count_of(const std::string& text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(CaptureWindowMicrophones, ListsTheServersSourcesAndOnlyDefaultWhenNothingCanBeListed) {
    if (qy::test::run_tool({"pulseaudio", "--version"}).status != 0) GTEST_SKIP() << "pulseaudio is not installed";
    OwnPulseServer server;
    ASSERT_TRUE(qy::test::poll_until([&] { return server.answers(); })) << server.log();
    // A microphone beside the null sink's monitor.
    const auto loaded = server.pactl({"load-module", "module-null-source", "source_name=qy_cw_mic",
                                      "description=QyWindowMic"});
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    const std::vector<std::string> sources = source_descriptions(server);
    ASSERT_NE(std::ranges::find(sources, "Monitor of Null Output"), sources.end());
    ASSERT_NE(std::ranges::find(sources, "QyWindowMic"), sources.end());
    std::vector<std::string> want{"cw-mic: Default"};
    for (const auto& s : sources) want.push_back("cw-mic: " + s);

    ScopedEnv to_server("PULSE_SERVER", server.address());
    WindowRun run;
    ASSERT_TRUE(run.begin());
    run.click("Video");
    run.state().working.video.microphone = true;
    run.frame(2);
    run.click("cw-mic");
    // The items of the open list, in the order drawn.
    auto listed = [&] {
        std::vector<std::string> out;
        const auto w = run.child();
        if (!w) return out;
        for (const auto& item : frame::recorded_items(run.h->imgui(*w)))
            if (item.label.starts_with("cw-mic: ")) out.push_back(item.label);
        return out;
    };
    // Listed by the first call, or by the cache's refresh on a worker once
    // the listing it holds (another server's, from an earlier test) is 2 s old.
    EXPECT_TRUE(qy::test::poll_until([&] {
        run.frame();
        return listed() == want;
    })) << fmt::format("{}", fmt::join(listed(), ", "));

    // The server stopped, and no ALSA either (its configuration unreadable),
    // so nothing can be listed: "Default" alone, and one warning.
    qy::test::LogCapture log;
    server.stop();
    const auto broken = std::filesystem::path(QY_BUILD_DIR) / "capture_window_broken_asound.conf";
    ASSERT_TRUE(core::file::replace(broken, std::string_view("pcm.broken {{{\n")));
    {
        ScopedEnv no_alsa("ALSA_CONFIG_PATH", broken.string());
        EXPECT_TRUE(qy::test::poll_until([&] {
            run.frame();
            return listed() == std::vector<std::string>{"cw-mic: Default"};
        })) << fmt::format("{}", fmt::join(listed(), ", "));
        // Two more of the cache's refreshes, each failing the same way.
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
             std::chrono::steady_clock::now() < end;)
            run.frame();  // the cache refreshes every 2 s: this span is what is tested
        const std::string text = log.text();
        EXPECT_EQ(count_of(text, "cannot list audio input devices: "), 1u) << text;
        EXPECT_EQ(run.state().working.video.microphone_device, std::nullopt);
    }
    std::filesystem::remove(broken);
}

// [SECTION] Webcam options with the cameras a test gives

struct WebcamApp final : frame::App {
    core::VideoOptions video;
    std::vector<std::string> cameras;
    bool compact = false;
    std::optional<shell::UiTheme> theme;
    void ui(frame::Context&) override {
        if (theme) shell::apply(*std::exchange(theme, std::nullopt));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("webcam", nullptr, ImGuiWindowFlags_NoDecoration);
        if (compact)
            capture_ui::webcam_ui::webcam_row_ui(video, cameras);
        else
            capture_ui::webcam_ui::webcam_options_ui(video, cameras);
        ImGui::End();
    }
};

TEST(WebcamOptions, CamerasCornersAndSize) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    WebcamApp* app = nullptr;
    frame::WindowOptions o;
    o.width = 600;
    o.height = 200;
    auto id = h->open(o, [&](frame::Context&) {
        auto a = std::make_unique<WebcamApp>();
        app = a.get();
        return a;
    });
    ASSERT_TRUE(id);
    auto click = [&](std::string_view label) {
        const auto item = h->find(*id, label);
        ASSERT_TRUE(item) << label;
        h->click(*id, item->box.x + item->box.w / 2, item->box.y + item->box.h / 2);
        h->draw(2);
    };
    h->draw(2);
    // No camera: said so, the other rows still work.
    for (const bool compact : {false, true}) {
        app->compact = compact;
        h->draw(2);
        EXPECT_TRUE(h->find(*id, compact ? "No camera" : "No camera found"));
        click("Top left");
        EXPECT_EQ(app->video.webcam_corner, core::WebcamCorner::TopLeft);
        app->video.webcam_corner = core::WebcamCorner::BottomRight;
    }
    // One camera, index 2: "Camera 3"; the compact button goes back to 0.
    app->cameras = {"Integrated Camera"};
    app->video.webcam_device = 2;
    app->compact = false;
    h->draw(2);
    click("webcam-device");
    EXPECT_TRUE(h->find(*id, "Integrated Camera"));
    click("Integrated Camera");
    EXPECT_EQ(app->video.webcam_device, 0u);
    app->compact = true;
    app->cameras = {"A very long camera name..", "B", "C"};
    h->draw(2);
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 3; ++i) {
        click("webcam-next");
        seen.push_back(app->video.webcam_device);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 0}));

    // The size slider starts at a new preset's 22 % and holds to 8..50 %.
    app->compact = false;
    h->draw(2);
    EXPECT_FLOAT_EQ(app->video.webcam_size, 0.22f);
    for (const auto& [at_left, want] : {std::pair{true, 0.08f}, std::pair{false, 0.5f}}) {
        const auto slider = h->find(*id, "webcam-size");
        ASSERT_TRUE(slider);
        h->click(*id, at_left ? slider->box.x + 1 : slider->box.right() - 1, slider->box.y + slider->box.h / 2);
        h->draw(2);
        EXPECT_FLOAT_EQ(app->video.webcam_size, want);
    }
    app->video.webcam_size = 0.22f;

    // A new preset's look, in both themes: 22 %, Circle, Border, bottom right.
    app->compact = false;
    for (const shell::UiTheme t : {shell::UiTheme::Dark, shell::UiTheme::Light}) {
        app->theme = t;
        h->draw(3);
        const auto shot = h->screenshot(*id);
        ASSERT_TRUE(shot);
        const auto corner = h->find(*id, "Bottom right");
        ASSERT_TRUE(corner);
        // The chosen corner's background, sampled just inside its edge.
        const auto px = shot->pixel(static_cast<std::uint32_t>(corner->box.x + 2),
                                    static_cast<std::uint32_t>(corner->box.y + 11));
        const auto want = capture_ui::webcam_ui::corner_colors(t == shell::UiTheme::Dark, true, false).background;
        EXPECT_NEAR(px.r, want.r, 2) << (t == shell::UiTheme::Dark ? "dark" : "light");
        EXPECT_NEAR(px.g, want.g, 2);
        EXPECT_NEAR(px.b, want.b, 2);
        (void)frame::write_png(*shot, build_file(t == shell::UiTheme::Dark ? "webcam_options_dark.png"
                                                                    : "webcam_options_light.png"));
    }
}

}  // namespace
}  // namespace qy::app::test
