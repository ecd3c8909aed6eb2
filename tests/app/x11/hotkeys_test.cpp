// Global shortcuts on the test display, pressed with xdotool (XTest).

#include "core/basics/child_process.hpp"
#include "app/model_run.hpp"
#include "app/shell/hotkeys.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

namespace shell = qy::app::shell;
namespace cp = qy::core::child_process;
using qy::core::CapturePreset;

CapturePreset preset(std::string id, std::optional<std::string> hotkey) {
    CapturePreset p;
    p.id = std::move(id);
    p.name = p.id;
    p.hotkey = std::move(hotkey);
    return p;
}

void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto done = cp::run(args);
    ASSERT_TRUE(done && done->success()) << (done ? done->err : done.error().to_string());
}

// Polls until `count` ids arrived or a generous bound passes; the presses
// travel through the X server and the service thread.
std::vector<std::string> wait_for(shell::Hotkeys& hotkeys, std::size_t count) {
    std::vector<std::string> got;
    for (int i = 0; i < 300 && got.size() < count; ++i) {
        for (auto& id : hotkeys.poll()) got.push_back(std::move(id));
        if (got.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more comes: anything extra on its way
    for (auto& id : hotkeys.poll()) got.push_back(std::move(id));
    return got;
}

// Whether Num Lock is on, from the server's indicator state.
bool num_lock_on() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr);
    const bool on = reply && (reply->mask & XCB_MOD_MASK_2);
    std::free(reply);
    xcb_disconnect(c);
    return on;
}

TEST(Hotkeys, PressesReachThePresetWithNumLockOnAndOff) {
    std::atomic<int> wakes{0};
    auto hotkeys = shell::Hotkeys::create([&] { ++wakes; });
    ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
    const std::vector<CapturePreset> presets = {preset("first", std::nullopt),
                                                preset("region", "Ctrl+Shift+C"),
                                                preset("window", "super + alt + K")};
    EXPECT_TRUE((*hotkeys)->register_presets(presets).empty());

    xdotool({"key", "ctrl+shift+c"});
    EXPECT_EQ(wait_for(**hotkeys, 1), std::vector<std::string>{"region"});
    EXPECT_GE(wakes.load(), 1);

    xdotool({"key", "Num_Lock"});
    const bool lock_toggled = num_lock_on();
    xdotool({"key", "ctrl+shift+c", "super+alt+k", "ctrl+shift+c"});
    EXPECT_EQ(wait_for(**hotkeys, 3), (std::vector<std::string>{"region", "window", "region"}));
    xdotool({"key", "Num_Lock"});
    EXPECT_TRUE(lock_toggled) << "Num Lock did not turn on";

    // Caps Lock too.
    xdotool({"key", "Caps_Lock"});
    xdotool({"key", "ctrl+shift+c"});
    EXPECT_EQ(wait_for(**hotkeys, 1), std::vector<std::string>{"region"});
    xdotool({"key", "Caps_Lock"});

    // Other combinations and releases give nothing: only the closing
    // registered press arrives.
    xdotool({"key", "ctrl+c", "shift+c", "ctrl+shift+d", "super+k", "ctrl+shift+c"});
    EXPECT_EQ(wait_for(**hotkeys, 1), std::vector<std::string>{"region"});
}

TEST(Hotkeys, ReRegistrationMovesAndDropsCombinations) {
    // The service wakes the program after every press it has queued.
    std::atomic<int> queued{0};
    auto hotkeys = shell::Hotkeys::create([&] { ++queued; });
    ASSERT_TRUE(hotkeys) << hotkeys.error().to_string();
    auto& h = **hotkeys;
    EXPECT_TRUE(h.register_presets(std::vector{preset("a", "Ctrl+Shift+C"), preset("b", "Ctrl+Shift+V")}).empty());
    xdotool({"key", "ctrl+shift+c", "ctrl+shift+v"});
    // Both presses are queued before the shortcuts change: the one whose
    // combination now belongs to another preset reports that preset, the
    // one no longer registered is dropped.
    ASSERT_TRUE(qy::test::poll_until([&] { return queued.load() == 2; })) << queued.load() << " presses queued";
    EXPECT_TRUE(h.register_presets(std::vector{preset("c", "Ctrl+Shift+C")}).empty());
    EXPECT_EQ(wait_for(h, 1), std::vector<std::string>{"c"});
    // The released grab is really gone: another client may take it now.
    auto other = shell::Hotkeys::create({});
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)->register_presets(std::vector{preset("x", "Ctrl+Shift+V")}).empty());
}

TEST(Hotkeys, FailuresNameTheShortcutAndTheReason) {
    // Another Quillotype (a second service, on a connection of its own) holds
    // Ctrl+Alt+G.
    auto other = shell::Hotkeys::create({});
    ASSERT_TRUE(other);
    EXPECT_TRUE((*other)->register_presets(std::vector{preset("theirs", "Ctrl+Alt+G")}).empty());

    auto hotkeys = shell::Hotkeys::create({});
    ASSERT_TRUE(hotkeys);
    const auto failures = (*hotkeys)->register_presets(std::vector{
        preset("one", "Ctrl+Shift+X"), preset("two", "shift+ctrl+x"), preset("three", "Ctrl+Alt+G"),
        preset("four", "Ctrl+"), preset("five", "Ctrl+Shift+Y")});
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0], "shift+ctrl+x: HotKey already registered: Control+Shift+KeyX");
    EXPECT_EQ(failures[1],
              "Ctrl+Alt+G: Unable to register hotkey: Alt+Control+KeyG is already taken by "
              "another Quillotype window (X error BadAccess)");
    EXPECT_EQ(failures[2], "Ctrl+: Found empty token while parsing hotkey: Ctrl+");
    // The others work.
    xdotool({"key", "ctrl+shift+x", "ctrl+shift+y", "ctrl+alt+g"});
    EXPECT_EQ(wait_for(**hotkeys, 2), (std::vector<std::string>{"one", "five"}));
    EXPECT_EQ(wait_for(**other, 1), std::vector<std::string>{"theirs"});
}

// A plain X client that holds every key pressed with Ctrl+Shift, as a
// desktop's own shortcut daemon might.
struct OtherProgram {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool grabbed = false;
    OtherProgram() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        auto cookie = xcb_grab_key_checked(c, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
                                           XCB_GRAB_ANY, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* e = xcb_request_check(c, cookie);
        grabbed = !e;
        std::free(e);
    }
    ~OtherProgram() { xcb_disconnect(c); }
};

class RealShortcuts final : public qy::app::model::ShortcutService {
public:
    explicit RealShortcuts(std::unique_ptr<shell::Hotkeys> h) : m_h(std::move(h)) {}
    std::vector<std::string> register_presets(const std::vector<CapturePreset>& p) override {
        return m_h->register_presets(p);
    }
    std::vector<std::string> poll() override { return m_h->poll(); }

private:
    std::unique_ptr<shell::Hotkeys> m_h;
};

std::vector<std::string> shortcut_toasts(const qy::app::model::AppModel& app) {
    std::vector<std::string> out;
    for (const auto& t : app.toasts)
        if (t.text.find("shortcuts") != std::string::npos) out.push_back(t.text);
    return out;
}

// A second Quillotype starts with every default shortcut held by the first:
// one toast says so, and nothing more while the presets stay as they are.
TEST(Hotkeys, AStartWhoseShortcutsAreTakenSaysByWhomOnce) {
    struct Case {
        bool other_quillotype;
        const char* toast;
    };
    for (const Case c : {Case{true, "Global shortcuts are in use by another Quillotype window"},
                         Case{false, "Global shortcuts are in use by another program"}}) {
        SCOPED_TRACE(c.toast);
        std::unique_ptr<shell::Hotkeys> first;
        std::unique_ptr<OtherProgram> program;
        if (c.other_quillotype) {
            auto created = shell::Hotkeys::create({});
            ASSERT_TRUE(created);
            first = std::move(*created);
            EXPECT_TRUE(first->register_presets(CapturePreset::defaults()).empty());
        } else {
            program = std::make_unique<OtherProgram>();
            ASSERT_TRUE(program->grabbed);
        }
        auto second = shell::Hotkeys::create({});
        ASSERT_TRUE(second);
        qy::app::test::ModelRun r;
        r.shortcuts = std::make_shared<RealShortcuts>(std::move(*second));
        ASSERT_TRUE(r.start());
        r.frame(3);
        EXPECT_EQ(shortcut_toasts(*r.app), std::vector<std::string>{c.toast});
    }
}

TEST(Hotkeys, UnavailableUnderWayland) {
    ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    auto hotkeys = shell::Hotkeys::create({});
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(hotkeys);
    EXPECT_EQ(hotkeys.error().to_string(), "global shortcuts unavailable");
}

}  // namespace
