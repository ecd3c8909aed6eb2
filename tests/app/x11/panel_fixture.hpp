#pragma once
// A real window under Xvfb that draws one right-hand panel body per frame,
// with the program's fonts and theme, so tests click its widgets by label.

#include "app/shell/settings.hpp"
#include "app/shell/theme.hpp"
#include "core/model/document.hpp"
#include "test_apps.hpp"

#include <imgui.h>

#include <functional>
#include <memory>
#include <string>

namespace qy::app::test {

struct PanelWindow {
    std::unique_ptr<frame::Harness> h;
    frame::WindowId id = 0;
    ScriptedApp* app = nullptr;
    // The panel body, drawn inside a window the size of the panel.
    std::function<void(frame::Context&)> body;

    static std::unique_ptr<PanelWindow> open(shell::UiTheme look = shell::UiTheme::Dark, int width = 300,
                                             int height = 1000) {
        auto w = std::make_unique<PanelWindow>();
        w->h = make_harness();
        if (!w->h) return nullptr;
        frame::WindowOptions o = small_window("panel");
        o.width = width;
        o.height = height;
        PanelWindow* self = w.get();
        auto opened = w->h->open(o, [self, look](frame::Context&) {
            shell::install_fonts();
            shell::apply(look);
            auto app = std::make_unique<ScriptedApp>();
            self->app = app.get();
            return app;
        });
        if (!opened) {
            ADD_FAILURE() << opened.error().to_string();
            return nullptr;
        }
        w->id = *opened;
        w->app->on_ui = [self](frame::Context& c) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("panel-body", nullptr, ImGuiWindowFlags_NoDecoration);
            if (self->body) self->body(c);
            ImGui::End();
        };
        return w;
    }

    void draw(int n = 1) { h->draw(n); }
    bool click(std::string_view label) {
        const bool found = h->click_item(id, label);
        if (!found) ADD_FAILURE() << "no widget " << label;
        return found;
    }
    bool has(std::string_view label) { return h->find(id, label).has_value(); }
    std::optional<frame::ItemRecord> find(std::string_view label) { return h->find(id, label); }
    void type(std::string_view text) { h->type(id, text); }
    void enter() { h->tap(id, frame::Key::Enter); }
    // Opens a drop-down and chooses an entry.
    bool choose(std::string_view dropdown, std::string_view entry) {
        return click(dropdown) && click(std::string(dropdown) + ":" + std::string(entry));
    }
    // A press at `from` of the slider's width, moves to `to` over several
    // frames, then the release: one gesture. Fractions beyond 0…1 drag past
    // the ends.
    void drag_slider(std::string_view label, float from, float to) {
        auto r = find(label);
        ASSERT_TRUE(r) << label;
        const float y = r->box.y + r->box.h / 2;
        auto x = [&](float f) { return r->box.x + r->box.w * f; };
        h->move(id, x(from), y);
        draw();
        h->press(id, x(from), y);
        draw();
        for (int i = 1; i <= 4; ++i) {
            h->move(id, x(from + (to - from) * float(i) / 4), y);
            draw();
        }
        h->release(id, x(to), y);
        draw(2);
    }
};

inline core::Document blank_document(std::uint32_t w = 320, std::uint32_t h = 200) {
    return core::Document::create(QY_MUST(core::RgbaImage::create(w, h)));
}

inline std::vector<std::string> undo_labels(const core::Document& doc) {
    std::vector<std::string> out;
    for (const auto& s : doc.history().undo) out.push_back(s.label);
    return out;
}

}  // namespace qy::app::test
