#include "app/editor/canvas.hpp"

#include "app/editor/context_menu.hpp"
#include "app/editor/text_edit_overlay.hpp"
#include "app/editor/tools/crop_tool.hpp"
#include "app/editor/tools/tool.hpp"

#include "app/frame/gpu_textures.hpp"
#include "app/frame/panels.hpp"
#include "core/render/effects.hpp"
#include "core/render/render.hpp"
#include "app/shell/palette.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace qy::app::editor {

// The preview of one revision, rendered on a worker thread from a copy of
// the document (objects are copied; pixels are shared).
struct FxRebuild {
    std::uint64_t revision = 0;
    std::atomic<bool> done{false};
    core::Pixmap pixmap;
    core::Point offset;
};

namespace {

constexpr float k_wheel_zoom = 1.1f;     // per wheel step with Ctrl
constexpr float k_wheel_pan = 48.0f;     // points per wheel step
// How long a frame waits for the tiles an edit dirtied: a render that takes
// longer shows in a later frame, the tiles keeping their previous content.
constexpr std::chrono::microseconds k_tile_wait{6000};

ImVec2 add(ImVec2 a, ImVec2 b) { return ImVec2(a.x + b.x, a.y + b.y); }
ImVec2 sub(ImVec2 a, ImVec2 b) { return ImVec2(a.x - b.x, a.y - b.y); }

std::shared_ptr<FxRebuild> start_fx_rebuild(const core::Document& document,
                                            frame::GuiHandle gui) {
    auto job = std::make_shared<FxRebuild>();
    job->revision = document.revision();
    std::thread([job, doc = document.clone(), gui] {
        const std::uint32_t W = doc.base.width(), H = doc.base.height();
        core::Pixmap pm = core::render::render_upto(doc, core::IRect{0, 0, W, H}, doc.objects.size());
        core::Point offset;
        for (const core::Effect& e : doc.effects) {
            core::render::EffectOutput out = core::render::apply_effect(std::move(pm), e, doc.meta);
            pm = std::move(out.pixmap);
            offset.x += out.offset_x;
            offset.y += out.offset_y;
        }
        job->pixmap = std::move(pm);
        job->offset = offset;
        job->done.store(true, std::memory_order_release);
        gui.wake();
    }).detach();
    return job;
}

// Brings the preview to the document's revision; true when it shows that
// revision. The rebuild runs off the GUI thread; until it is back the
// canvas shows the document itself.
bool update_fx_preview(frame::Context& context, EditorDoc& doc, CanvasShared& shared) {
    const std::uint64_t revision = doc.document.revision();
    if (doc.fx_revision == revision && doc.fx_tiles.width > 0) return true;
    auto& job = shared.fx_rebuilds[doc.tab];
    if (job && job->done.load(std::memory_order_acquire)) {
        if (job->revision == revision) {
            doc.fx_tiles.set_full(gl_tile_store(), job->pixmap);
            doc.fx_offset = job->offset;
            doc.fx_revision = revision;
            shared.fx_rebuilds.erase(doc.tab);
            return true;
        }
        job.reset();
    }
    if (!job) job = start_fx_rebuild(doc.document, context.frame().handle());
    return false;
}

void paint_shadow(ImDrawList* list, ImVec2 min, ImVec2 max) {
    // Black at alpha 60 on a rectangle 1 point larger than the image,
    // blurred over 16 points: rings of falling alpha. Only the part outside
    // the image is drawn, since the image covers the rest; on a software
    // renderer full-size layers cost more than the picture itself.
    constexpr int k_rings = 8;
    constexpr float k_spread = 16.0f;
    constexpr float k_step = k_spread / k_rings;
    constexpr float k_alpha = shell::k_picture_shadow.a;
    for (int i = 0; i < k_rings; ++i) {
        const float inner = 1.0f + k_step * static_cast<float>(i);
        const float t = 1.0f - (static_cast<float>(i) + 0.5f) / k_rings;
        const int alpha = std::clamp(static_cast<int>(std::lround(k_alpha * t * t)), 0, 255);
        const float mid = inner + k_step / 2.0f;
        list->AddRect(sub(min, ImVec2(mid, mid)), add(max, ImVec2(mid, mid)),
                      shell::to_imgui(shell::black_alpha(static_cast<std::uint8_t>(alpha))), mid,
                      ImDrawFlags_RoundCornersAll, k_step);
    }
    list->AddRect(sub(min, ImVec2(0.5f, 0.5f)), add(max, ImVec2(0.5f, 0.5f)),
                  shell::to_imgui(shell::k_picture_shadow), 0.0f, ImDrawFlags_None, 1.0f);
}

// Whether every pixel of the picture is opaque: the rendered document is
// then opaque over the whole image and the checkerboard under it never
// shows. Kept per picture id.
bool opaque_base(CanvasShared& shared, const core::ImageRef& base) {
    if (shared.opaque_base && shared.opaque_base->first == base.id())
        return shared.opaque_base->second;
    const core::RgbaImage& image = base.image();
    bool opaque = true;
    const std::uint8_t* p = image.data();
    const std::size_t n = std::size_t{image.width()} * image.height();
    for (std::size_t i = 0; i < n && opaque; ++i) opaque = p[i * 4 + 3] == 255;
    shared.opaque_base = std::pair(base.id(), opaque);
    return opaque;
}

}  // namespace

CanvasShared::CanvasShared() = default;
CanvasShared::~CanvasShared() {
    if (checker_texture) frame::release_texture(checker_texture->id);
}
CanvasShared::CanvasShared(CanvasShared&&) noexcept = default;
CanvasShared& CanvasShared::operator=(CanvasShared&&) noexcept = default;

// [SECTION] View geometry

float fit_zoom(float image_w, float image_h, ImVec2 canvas, float ppp, shell::ZoomOnOpen mode) {
    float z = std::min((canvas.x - 40.0f) / std::max(image_w, 1.0f),
                       (canvas.y - 40.0f) / std::max(image_h, 1.0f)) *
              ppp;
    if (mode == shell::ZoomOnOpen::FitIfLarger) z = std::min(z, 1.0f);
    return std::max(z, k_min_zoom);
}

void zoom_about(EditorDoc& doc, float factor, ImVec2 pointer, ImVec2 centre, float ppp) {
    const float s = doc.zoom / ppp;
    const float z = std::clamp(doc.zoom * factor, k_min_zoom, k_max_zoom);
    const float s2 = z / ppp;
    const float k = s2 / s;
    doc.pan.x = pointer.x - centre.x - k * (pointer.x - centre.x - doc.pan.x);
    doc.pan.y = pointer.y - centre.y - k * (pointer.y - centre.y - doc.pan.y);
    doc.zoom = z;
}

ImVec2 image_origin(const EditorDoc& doc, ImVec2 centre, float ppp) {
    const float s = doc.zoom / ppp;
    const float W = static_cast<float>(doc.document.base.width());
    const float H = static_cast<float>(doc.document.base.height());
    const float ox = centre.x + doc.pan.x - s * W / 2.0f;
    const float oy = centre.y + doc.pan.y - s * H / 2.0f;
    return ImVec2(std::round(ox * ppp) / ppp, std::round(oy * ppp) / ppp);
}

std::optional<core::Color> pick_color(const core::RgbaImage& image, core::Point at) {
    const float fx = std::floor(at.x), fy = std::floor(at.y);
    if (!(fx >= 0 && fy >= 0) || fx >= static_cast<float>(image.width()) ||
        fy >= static_cast<float>(image.height()))
        return std::nullopt;
    const core::Rgba8 p = image.pixel(static_cast<std::uint32_t>(fx), static_cast<std::uint32_t>(fy));
    return core::Color{p.r, p.g, p.b, 255};
}

bool shows_effects_preview(const EditorDoc& doc) {
    return !doc.interaction && !doc.text_edit && !doc.document.effects.empty() && !doc.crop;
}

// [SECTION] Drawing

void paint_checker(ImDrawList* list, CanvasShared& shared, ImVec2 min, ImVec2 max) {
    if (!shared.checker_texture) {
        // White and grey (222) on the first row, grey and white on the second.
        const std::uint32_t white = 0xFFFFFFFFu, grey = 0xFFDEDEDEu;
        const std::uint32_t px[4] = {white, grey, grey, white};
        shared.checker_texture = frame::TextureHandle{frame::repeating_texture(px, 2, 2), 2, 2, {}};
    }
    const float w = max.x - min.x, h = max.y - min.y;
    list->AddImage(shared.checker_texture->id, min, max, ImVec2(0, 0), ImVec2(w / 16.0f, h / 16.0f));
}

void canvas_ui(frame::Context& context, ImVec2 pos, ImVec2 size, EditorDoc& doc,
               const shell::Settings& settings, core::Tool tool, CanvasShared& shared,
               std::vector<vocabulary::Action>& actions) {
    ImGuiIO& io = ImGui::GetIO();
    const float ppp = std::max(context.pixels_per_point(), 0.01f);
    // An edit whose object went (undo, delete) ends without a commit.
    if (doc.text_edit && !doc.document.find(doc.text_edit->editing_id)) doc.text_edit.reset();
    const bool editing_text = doc.text_edit.has_value();

    // 1. Layout and background.
    ImGui::SetCursorScreenPos(pos);
    ImGui::InvisibleButton("canvas", ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    const bool hovered = ImGui::IsItemHovered();
    const bool dragged = ImGui::IsItemActive() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0);
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImVec2 end = add(pos, size);
    list->PushClipRect(pos, end, true);
    const shell::UiPalette palette = shell::ui_palette(shell::current().dark);
    frame::fill_central(list, pos, end, shell::to_imgui(palette.entry(shell::k_palette_canvas)));

    const float W = static_cast<float>(doc.document.base.width());
    const float H = static_cast<float>(doc.document.base.height());
    // A crop frame never outlives a change of the picture's size.
    tools::fit_crop_to_image(doc.crop, doc.document.base.width(), doc.document.base.height());
    const ImVec2 centre(pos.x + size.x / 2.0f, pos.y + size.y / 2.0f);

    // 2. Fit.
    if (doc.fit_pending && size.x > 50.0f) {
        doc.zoom = fit_zoom(W, H, size, ppp, settings.editor_zoom_on_open);
        doc.pan = {};
        doc.fit_pending = false;
    }

    // 3. Zoom about the pointer, or pan by scrolling.
    if (hovered) {
        const float factor = io.KeyCtrl && io.MouseWheel != 0 ? std::pow(k_wheel_zoom, io.MouseWheel) : 1.0f;
        if (factor != 1.0f) {
            zoom_about(doc, factor, io.MousePos, centre, ppp);
        } else if ((io.MouseWheel != 0 || io.MouseWheelH != 0) && !editing_text) {
            doc.pan.x += io.MouseWheelH * k_wheel_pan;
            doc.pan.y += io.MouseWheel * k_wheel_pan;
        }
    }

    // 4. Space pan.
    shared.space_pan = ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space)) && !editing_text &&
                       !io.WantTextInput && !shared.behind_modal;

    // 5. View scale and origin.
    const float s = doc.zoom / ppp;
    const ImVec2 o = image_origin(doc, centre, ppp);

    // 6. Document tiles.
    core::render::RenderOptions options;
    if (doc.text_edit) options.editing = doc.text_edit->editing_id;
    const auto wake = [gui = context.frame().handle()] { gui.wake(); };
    doc.doc_tiles.sync_within(gl_tile_store(), doc.document, options, k_tile_wait, wake);
    // Drawn tiles that did not fit this frame's budget go in the next.
    if (doc.doc_tiles.tiles_waiting()) context.request_redraw();

    // 7. Effects preview, or shadow, checkerboard and document.
    const bool preview = shows_effects_preview(doc) && update_fx_preview(context, doc, shared);
    if (preview) {
        const ImVec2 at(o.x - s * doc.fx_offset.x, o.y - s * doc.fx_offset.y);
        const ImVec2 to(at.x + s * static_cast<float>(doc.fx_tiles.width),
                        at.y + s * static_cast<float>(doc.fx_tiles.height));
        paint_checker(list, shared, at, to);
        doc.fx_tiles.paint(list, at, s, IM_COL32_WHITE, ppp);
    } else {
        const ImVec2 to(o.x + s * W, o.y + s * H);
        paint_shadow(list, o, to);
        // The checkerboard also stands in for tiles of a new grid still
        // being drawn.
        if (!doc.doc_tiles.complete() || !opaque_base(shared, doc.document.base))
            paint_checker(list, shared, o, to);
        doc.doc_tiles.paint(list, o, s, IM_COL32_WHITE, ppp);
    }

    // 8. Pointer.
    const ImVec2 q = io.MousePos;
    const bool known = ImGui::IsMousePosValid(&q);
    const core::Point p{(q.x - o.x) / s, (q.y - o.y) / s};
    doc.hover_pos = hovered && known ? std::optional(p) : std::nullopt;
    CanvasTools::Pointer pointer{p, q, k_hit_tolerance / s,
                                 frame::Modifiers{io.KeyAlt, io.KeyCtrl, io.KeyShift, io.KeySuper}};

    // The in-place text edit over the image; presses on it stay with it.
    const bool on_text_edit = over_text_edit(doc, o, s, q);
    if (doc.text_edit)
        text_edit_overlay(context, doc, o, s, doc.zoom,
                          shared.behind_modal ? EditInput::BehindModal : EditInput::Live);

    // 9. Eyedropper, pan, or tools.
    const bool picking = shared.eyedropper_pending && shared.eyedropper_pending();
    bool tools_have_pointer = false;
    if (picking) {
        if (!doc.eyedropper_image) doc.eyedropper_image = core::render::flatten_without_effects(doc.document);
        if (hovered) context.set_cursor(frame::CursorShape::Crosshair);
        if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            shared.finish_eyedropper(pick_color(*doc.eyedropper_image, p));
        } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) ||
                   (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right))) {
            shared.finish_eyedropper(std::nullopt);
        }
    } else {
        doc.eyedropper_image.reset();
        const bool middle = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
        tools_have_pointer = !middle && !shared.space_pan;
        if (middle || shared.space_pan) {
            const bool held = ImGui::IsAnyMouseDown();
            if (hovered || held) context.set_cursor(held ? frame::CursorShape::Grabbing : frame::CursorShape::Grab);
            if (dragged || (middle && hovered)) {
                doc.pan.x += io.MouseDelta.x;
                doc.pan.y += io.MouseDelta.y;
            }
        } else if (hovered && known && !on_text_edit && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
            const double now = io.MouseClickedTime[ImGuiMouseButton_Left];
            pointer.double_click = tools::is_double_click(shared.last_press, now, q,
                                                         shared.double_click_time.value_or(tools::k_double_click_time));
            shared.last_press = CanvasShared::Press{now, q};
            if (shared.tools.press) shared.tools.press(doc, tool, pointer, actions);
        } else if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && known && doc.interaction &&
                   (io.MouseDelta.x != 0 || io.MouseDelta.y != 0)) {
            if (shared.tools.drag) shared.tools.drag(doc, tool, pointer);
        }
    }

    // 10. Release, in every branch; 11. a drag shows in the same frame.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) {
        // When the frames ran behind the pointer, its last motion comes in
        // the release's own frame: that motion is where the drag ends.
        if (tools_have_pointer && known && doc.interaction && shared.tools.drag &&
            (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
            shared.tools.drag(doc, tool, pointer);
        if (shared.tools.release) shared.tools.release(doc, tool, pointer, actions);
    }
    // Keys over the canvas go to the tool unless a text field has them.
    const bool tool_pointer = hovered && known && !picking && !shared.space_pan &&
                              !ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    if (shared.tools.key && hovered && !editing_text && !context.wants_keyboard() &&
        !shared.behind_modal) {
        for (const frame::Event& e : context.input().events())
            if (e.kind == frame::Event::Kind::Key && e.pressed) shared.tools.key(doc, tool, pointer, e.key);
    }
    if (doc.interaction)
        doc.doc_tiles.sync_within(gl_tile_store(), doc.document, options, k_tile_wait, wake);

    // 12. Editing aids over the image, and the tool's cursor.
    if (shared.tools.overlay) {
        const CanvasTools::View view{o, s, doc.hover_pos, q, ImGui::GetTime(), tool_pointer};
        shared.tools.overlay(list, doc, tool, view);
        if (doc.pixel_selection) context.request_redraw_after(0.08);  // marching ants
    }
    if (tool_pointer && shared.tools.cursor) {
        if (const auto shape = shared.tools.cursor(doc, tool, pointer)) context.set_cursor(*shape);
    }

    // 13. The right-click menu, over what is under the pointer.
    if (!picking && hovered && known && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        select_for_context_menu(doc, p, k_hit_tolerance / s);
        ImGui::OpenPopup("canvas-context");
    }
    if (ImGui::BeginPopup("canvas-context")) {
        context_menu(doc, actions);
        ImGui::EndPopup();
    }

    list->PopClipRect();
}

}  // namespace qy::app::editor
