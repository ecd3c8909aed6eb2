/*
 * Gives window tests an app whose behaviour is set from outside. A test makes a harness, opens a
 * window on it through open_scripted, and assigns on_ui or on_logic to the app it gets back;
 * frames drawn after that run the callbacks, while counters record the calls. The window owns the
 * app, so the returned pointer must not be used once the window is gone.
 */
#pragma once
// Small applications for driving the frame layer in tests.

#include "app/frame/frame.hpp"
#include "app/frame/test_harness.hpp"
#include "app/app_services.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace qy::app::test {

struct ScriptedApp final : frame::App {
    std::function<void(frame::Context&)> on_logic;
    std::function<void(frame::Context&)> on_ui;
    int frames = 0;
    int saves = 0;
    int exits = 0;

    void logic(frame::Context& c) override {
        if (on_logic) on_logic(c);
    }
    void ui(frame::Context& c) override {
        ++frames;
        if (on_ui) on_ui(c);
    }
    void save(frame::Context&) override { ++saves; }
    void on_exit(frame::Context&) override { ++exits; }
};

// Opens a window whose app is `app` (owned by the window) and returns it.
inline ScriptedApp* open_scripted(frame::Harness& h, const frame::WindowOptions& options,
                                  frame::WindowId* id_out = nullptr) {
    ScriptedApp* raw = nullptr;
    auto id = h.open(options, [&raw](frame::Context&) {
        auto app = std::make_unique<ScriptedApp>();
        // The factory hands the address out through `raw`, which stays null if opening fails
        // before the app is made.
        raw = app.get();
        return app;
    });
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().to_string());
    if (id_out && id) *id_out = *id;
    return raw;
}

inline frame::WindowOptions small_window(const char* title, int x = 0, int y = 0) {
    frame::WindowOptions o;
    o.title = title;
    o.width = 400;
    o.height = 300;
    o.x = x;
    o.y = y;
    return o;
}

// Time that moves only when the test says so.
struct ManualClock {
    double now = 100;
    std::function<double()> function() {
        // The function holds `this`, so the clock must outlive it and stay in place.
        return [this] { return now; };
    }
};

inline std::unique_ptr<frame::Harness> make_harness(frame::FrameOptions options = {}) {
    auto h = frame::Harness::create(std::move(options));
    if (!h) {
        ADD_FAILURE() << h.error().to_string();
        // ADD_FAILURE does not end the test, so callers check for null.
        return nullptr;
    }
    return std::move(*h);
}

}  // namespace qy::app::test
