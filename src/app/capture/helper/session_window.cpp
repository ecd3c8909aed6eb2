/*
 * Creates and runs the small dark windows that helper sessions draw in, and turns the outcome into
 * one HelperResponse. run_session_window reuses a window or frame prepared by the warm start where
 * it can, otherwise creates its own, then stays in the frame's loop until that ends. During the
 * loop an application built on SessionApp draws with the panel, button, label and preview
 * functions here. Its answer travels through a ResultSlot shared with the caller, which answer_of
 * reads once the loop is over.
 */
#include "app/capture/helper/session_window.hpp"

#include "app/capture/helper/warm_start.hpp"
#include "app/frame/panels.hpp"
#include "app/frame/window.hpp"
#include "app/shell/palette.hpp"
#include "app/shell/recorder_fonts.hpp"
#include "core/basics/readiness.hpp"

#include <algorithm>

namespace qy::app::capture_ui::helper {

// All fields set here except x and y are compared by same_but_place, so changing one also decides
// whether a window opened ahead still matches.
frame::WindowOptions session_window(std::string title, int x, int y, int width, int height) {
    frame::WindowOptions w;
    w.title = std::move(title);
    w.app_id = "quillotype-capture";
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    w.resizable = false;
    w.transparent = false;
    w.decorated = false;
    w.always_on_top = true;
    return w;
}

SessionApp::SessionApp(std::shared_ptr<ResultSlot> result, SessionFonts fonts)
    : m_result(std::move(result)) {
    if (fonts == SessionFonts::Recorder)
        shell::install_recorder_fonts();
    else
        shell::install_fonts();
    shell::apply(shell::UiTheme::Dark);
}

void SessionApp::finish(frame::Context& ctx, HelperResponse response) {
    // Stored before the close, so the answer is in the slot by the time the loop ends and
    // answer_of looks.
    m_result->offer(std::move(response));
    ctx.close();
}

void begin_session_panel() {
    frame::PanelOptions o;
    o.fill = shell::to_imgui(shell::k_session_panel);
    o.padding = ImVec2(10, 8);
    frame::begin_central_panel("session", o);
}

void end_session_panel() { frame::end_panel(); }

bool primary_button(const char* label, shell::Color32 fill) {
    ImGui::PushStyleColor(ImGuiCol_Button, shell::to_imgui_vec(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, shell::to_imgui_vec(shell::multiply(fill, 1.1f)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, shell::to_imgui_vec(shell::multiply(fill, 0.9f)));
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui_vec(shell::k_white));
    const bool clicked = ImGui::Button(label);
    // Must equal the number of pushes above; a colour left on the stack would tint whatever is
    // drawn next.
    ImGui::PopStyleColor(4);
    return clicked;
}

void heading(const char* text, float size) {
    ImGui::PushFont(shell::font({size, shell::Family::Bold}));
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui_vec(shell::k_white));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void weak_label(const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", text);
    ImGui::PopStyleColor();
}

void error_label(const std::string& text) {
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui_vec(k_error_text));
    // Passed through "%s" because an error text may hold percent signs, which would otherwise be
    // read as format codes.
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
}

float fit_scale(float avail_w, float avail_h, float tex_w, float tex_h) {
    // A 1200 × 400 texture in a 300 × 200 space gives min(0.25, 0.5, 1) = 0.25; a 100 × 50 one
    // gives 1. Raising the texture's sides to at least 1 avoids dividing by zero.
    return std::min({avail_w / std::max(tex_w, 1.0f), avail_h / std::max(tex_h, 1.0f), 1.0f});
}

void show_fitted_texture(frame::Context& ctx, const char* name) {
    const auto tex = ctx.textures().get(name);
    if (!tex) return;
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = static_cast<float>(tex->width), h = static_cast<float>(tex->height);
    // The remaining space can be negative in a crowded panel, which would make the scale negative
    // too.
    const float s = std::max(fit_scale(avail.x, avail.y, w, h), 0.0f);
    ImGui::Image(tex->id, ImVec2(w * s, h * s));
}

void set_preview_texture(frame::Context& ctx, const char* name, const core::RgbaImage& image) {
    (void)ctx.textures().set_rgba(name, image, {});  // a failed upload keeps the old preview
}

std::string chained(const Error& e) { return e.to_string(); }

Result<void> run_session_window(const frame::WindowOptions& options, frame::AppFactory factory) {
    // A helper started ahead may have this very window open, hidden: it gets
    // its application, its place, and is shown.
    if (auto ahead = take_warm_session_window(options, factory)) {
        frame::Frame& frame = *ahead->frame;
        frame::Window* w = frame.window(ahead->id);
        // Moved while still hidden, so it does not appear at its old place first. A missing
        // coordinate counts as 0; with neither given the window stays where it is.
        if (w && (options.x || options.y)) w->set_outer_position(options.x.value_or(0), options.y.value_or(0));
        if (options.visible) frame.show_window(ahead->id);
        log_timing("session window shown");
        readiness::report("session window opened ahead shown");
        if (auto ran = frame.run(); !ran) return fail("{}", ran.error().to_string());
        return {};
    }
    // A helper started ahead has its frame up already.
    std::unique_ptr<frame::Frame> warm = take_warm_frame();
    if (!warm) {
        auto created = frame::Frame::create();
        if (!created) return fail("{}", created.error().to_string());
        warm = std::move(*created);
    }
    auto& frame = *warm;
    // The factory is moved only here, because the attempt with the window opened ahead needs it
    // intact.
    if (auto opened = frame.open_window(options, std::move(factory)); !opened)
        return fail("{}", opened.error().to_string());
    if (auto ran = frame.run(); !ran) return fail("{}", ran.error().to_string());
    return {};
}

HelperResponse answer_of(ResultSlot& slot, const Result<void>& ran) {
    // A failed run wins over an answer already in the slot.
    if (!ran) return HelperResponse::error(ran.error().to_string());
    if (auto answer = slot.take()) return std::move(*answer);
    return HelperResponse::Cancelled{};
}

}  // namespace qy::app::capture_ui::helper
