#pragma once
// The application object in a real main window under Xvfb, with a real
// settings file and library folder in a private temporary folder, and a
// hand-moved clock.

#include "app/app_services.hpp"
#include "app/application/main_window.hpp"
#include "app/application/quillotype_app.hpp"
#include "app/frame/window.hpp"
#include "test_apps.hpp"

#include <GLFW/glfw3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace qy::app::test {

// One application in its main window.
struct AppRun : DrivesCommands<AppRun>, RunFolders {
    std::unique_ptr<frame::Harness> h;
    frame::WindowId id = 0;
    application::QuillotypeApp* app = nullptr;
    std::shared_ptr<model::ManualClock> clock =
        std::make_shared<model::ManualClock>();
    std::shared_ptr<model::QueuedCaptures> captures =
        std::make_shared<model::QueuedCaptures>();
    // Replaces `captures` when set (the real helper runner, say).
    std::shared_ptr<capture_ui::CaptureController> controller;
    std::shared_ptr<ScriptedClipboard> clipboard = std::make_shared<ScriptedClipboard>();
    std::shared_ptr<model::ClipboardService> clipboard_service;  // set: used instead
    std::shared_ptr<model::ShortcutService> shortcuts;
    std::shared_ptr<model::FileDialogs> file_dialogs;
    std::shared_ptr<qy::capture::video::webcam::CameraBackend> cameras;  // none: the system's
    // Writes the settings (defaults changed by `edit`) and opens the window.
    bool start(std::vector<std::string> files = {}, bool capture = false,
               const std::function<void(shell::Settings&)>& edit = {}) {
        shell::Settings s = shell::Settings::make_default();
        s.library_root = library_root().string();
        // The Capture window opens only for the tests that ask for it.
        s.show_capture_window_on_start = false;
        if (edit) edit(s);
        if (!s.save_to(settings_path())) return false;
        h = make_harness();
        if (!h) return false;
        model::Services services;
        services.settings_path = settings_path();
        services.clock = clock;
        services.capture = controller ? controller : captures;
        services.clipboard = clipboard_service ? clipboard_service : clipboard;
        services.shortcuts = shortcuts;
        services.file_dialogs = file_dialogs;
        services.cameras = cameras;
        services.warm_up_fonts = false;
        services.open_library = library_opener();
        StartApp start{capture, std::move(files)};
        auto opened = h->open(application::main_window_options(), [&](frame::Context& c) {
            auto a = application::make_main_app(c, start, services);
            app = static_cast<application::QuillotypeApp*>(a.get());
            return a;
        });
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
        if (!opened) return false;
        id = *opened;
        return true;
    }

    // The window opened on no capture with the library hidden and the
    // keyboard ours, as the dialog and panel tests begin.
    bool start_bare(const std::function<void(shell::Settings&)>& edit = {}) {
        if (!start({}, false, edit)) return false;
        app->model.show_library = false;
        h->settle(5);
        take_focus();
        h->draw(2);
        return true;
    }

    void frame(int n = 1) { h->draw(n); }

    bool focused() { return glfwGetWindowAttrib(h->window(id).glfw(), GLFW_FOCUSED) != 0; }
    // Our window takes the keyboard focus, as a click on it would give.
    void take_focus() {
        h->window(id).context().focus();
        for (int i = 0; i < 50 && !focused(); ++i) {
            h->settle(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period: the window manager focuses
        }
        ASSERT_TRUE(focused());
    }
    // A real key press through XTest with modifiers held, then what it
    // caused drawn.
    void keys(std::initializer_list<std::uint32_t> held, std::uint32_t key) {
        for (auto m : held) ASSERT_TRUE(h->x_key(m, true));
        ASSERT_TRUE(h->x_key(key, true));
        ASSERT_TRUE(h->x_key(key, false));
        for (auto m : held) ASSERT_TRUE(h->x_key(m, false));
        h->settle(20);
    }
    // A real click at a point of the window, then what it caused drawn.
    void click_at(float x, float y) {
        const auto [sx, sy] = h->screen_position(id);
        ASSERT_TRUE(h->x_click(sx + static_cast<int>(x), sy + static_cast<int>(y)));
        h->settle(20);
    }
    // A real click in the middle of the widget recorded under `label`.
    void click(std::string_view label) {
        auto item = h->find(id, label);
        ASSERT_TRUE(item) << label;
        click_at(item->box.x + item->box.w / 2, item->box.y + item->box.h / 2);
    }
    // Draws frames until no tab waits for its project (they are read on a
    // worker); the cap only keeps a stuck read from hanging the run.
    bool open_all() {
        auto waiting = [&] {
            return std::any_of(
                app->model.tabs.items.begin(), app->model.tabs.items.end(),
                [](const model::Item& i) { return std::holds_alternative<model::PendingDoc>(i); });
        };
        for (int i = 0; i < 3000 && waiting(); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: projects are read on a worker
        }
        return !waiting();
    }
};

// Draws the main window's frames until `done` holds (the helper is another
// process and workers answer in their own time, so this waits on them; the
// bound only stops a broken run).
template <typename F>
bool pump_until(AppRun& app, F done, int seconds = 60) {
    for (int i = 0; i < seconds * 50; ++i) {
        app.frame();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the poll's period
    }
    return false;
}

}  // namespace qy::app::test
