/*
 * Runs one frame of an in-place edit: it finds the edited object's text box, feeds keyboard events
 * and then the pointer into doc.text_edit, and draws selection, text and caret from one layout of
 * the resulting buffer. Input comes before layout, so the picture matches what was just typed. The
 * text picture is cached between frames in per-window UI state and redrawn when its inputs differ.
 * Changes go back to the document at the very end, after the last use of the references into the
 * edit state.
 */
#include "app/editor/text_edit_overlay.hpp"

#include "app/editor/text_editor.hpp"
#include "app/frame/textures.hpp"
#include "app/frame/ui_state.hpp"
#include "app/shell/palette.hpp"
#include "core/render/draw.hpp"
#include "core/render/text.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace qy::app::editor {

namespace text = core::render::text;

namespace {

// Turns a rectangle with negative sides into the same area with positive ones: {50, 10, -20, 5}
// becomes {30, 10, 20, 5}.
core::Rect positive(core::Rect r) {
    if (r.w < 0) r = {r.x + r.w, r.y, -r.w, r.h};
    if (r.h < 0) r = {r.x, r.y + r.h, r.w, -r.h};
    return r;
}

// The top of the laid-out text inside the box, by vertical alignment, as the
// renderer places it.
float text_top(const core::Rect& box, const core::TextStyle& style, float height) {
    switch (style.valign) {
        case core::VAlign::Top:
            break;
        case core::VAlign::Middle:
            // Text taller than the box spills evenly over both edges: in a box of height 20, text
            // 30 high starts 5 above box.y.
            return box.y + (box.h - height) / 2;
        case core::VAlign::Bottom:
            return box.y + box.h - height;
    }
    return box.y;
}

// The last picture of the edited text uploaded, so a frame without a change
// draws the same texture again.
struct Shown {
    std::string name, text;
    float zoom = 0;
    std::uint64_t revision = 0;
    std::optional<frame::TextureHandle> texture;
    float x = 0, y = 0;  // the picture's top-left on screen (points)
};

}  // namespace

std::optional<TextEditArea> text_edit_area(const core::Object& object) {
    // The editor's area and the text box have different minimum sizes. A rectangle 12 wide with
    // padding 4 leaves 4 for the text box, which is what wraps the text, while the area is held at
    // 10 so it can still be clicked.
    if (const auto* t = std::get_if<core::TextObj>(&object.kind)) {
        const core::Rect r = positive(t->rect);
        const float p = t->padding;
        return TextEditArea{{r.x + p, r.y + p, std::max(r.w - 2 * p, 10.0f), std::max(r.h - 2 * p, 10.0f)},
                            {r.x + p, r.y + p, std::max(r.w - 2 * p, 1.0f), std::max(r.h - 2 * p, 1.0f)},
                            t->style};
    }
    if (const auto* c = std::get_if<core::CalloutObj>(&object.kind)) {
        const core::Rect a = core::render::callout_text_area(*c);
        return TextEditArea{a, a, c->text_style};
    }
    return std::nullopt;
}

std::shared_ptr<const text::TextLayout> text_edit_layout(const TextEditArea& area,
                                                        const std::string& buffer) {
    return text::layout(buffer, area.style, area.text_box.w);
}

float text_edit_top(const TextEditArea& area, float layout_height) {
    return text_top(area.text_box, area.style, layout_height);
}

std::pair<ImVec2, ImVec2> text_edit_screen_rect(const core::Rect& area, ImVec2 origin, float scale) {
    return {ImVec2(origin.x + area.x * scale, origin.y + area.y * scale),
            ImVec2(origin.x + (area.x + area.w) * scale, origin.y + (area.y + area.h) * scale)};
}

bool over_text_edit(const EditorDoc& doc, ImVec2 origin, float scale, ImVec2 point) {
    if (!doc.text_edit) return false;
    const core::Object* o = doc.document.find(doc.text_edit->editing_id);
    if (!o) return false;
    const auto area = text_edit_area(*o);
    if (!area) return false;
    const auto [min, max] = text_edit_screen_rect(area->area, origin, scale);
    return point.x >= min.x && point.y >= min.y && point.x < max.x && point.y < max.y;
}

TextOverlayResult text_edit_overlay(frame::Context& context, EditorDoc& doc, ImVec2 origin,
                                    float scale, float zoom, EditInput input_owner) {
    TextOverlayResult out;
    if (!doc.text_edit) return out;
    TextEditState& edit = *doc.text_edit;
    const core::Object* object = doc.document.find(edit.editing_id);
    if (!object) {
        doc.text_edit.reset();  // the object went: the edit ends without a commit
        return out;
    }
    const auto area = text_edit_area(*object);
    if (!area) return out;
    edit.focus_pending = false;
    const bool live = input_owner == EditInput::Live;
    // The keyboard belongs to the edit (menus and shortcuts see a text field).
    if (live) ImGui::GetCurrentContext()->WantTextInputNextFrame = 1;

    const core::TextStyle style = area->style;
    const float wrap = area->text_box.w;
    const LayoutFor layout_for = [&](const std::string& buffer) {
        return text_edit_layout(*area, buffer);
    };

    // Keyboard, typed text and the clipboard.
    const TextInputResult input =
        live ? apply_text_input(edit, context.input().events(), layout_for) : TextInputResult{};
    if (input.copied) ImGui::SetClipboardText(input.copied->c_str());
    out.changed = input.changed;
    out.done = input.done;

    // Laid out again after the input, since the buffer may have changed; hit tests, selection and
    // caret below all read this one layout.
    const auto layout = layout_for(edit.buffer);
    const float top = text_edit_top(*area, layout->height);
    const float left = area->text_box.x;
    const auto to_screen = [&](float x, float y) {
        return ImVec2(origin.x + x * scale, origin.y + y * scale);
    };

    // The pointer places the caret, drags a selection, double-clicks a word.
    const auto [amin, amax] = text_edit_screen_rect(area->area, origin, scale);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool inside = mouse.x >= amin.x && mouse.y >= amin.y && mouse.x < amax.x && mouse.y < amax.y;
    const auto at_pointer = [&] {
        // Undoes to_screen and then removes the layout's own offset: with origin 100, scale 2 and
        // left 20, a pointer at x 160 is image x 30 and layout x 10.
        return caret_at(*layout, (mouse.x - origin.x) / scale - left, (mouse.y - origin.y) / scale - top);
    };
    if (live && inside && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const std::size_t at = std::min(at_pointer(), edit.buffer.size());
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            // Jump to the start of the word, make that the anchor, then extend from the clicked
            // spot to the word's end. In "one two" a double-click at byte 5 goes to 4, then to 7,
            // selecting "two".
            edit.anchor = at;
            edit.caret = at;
            move_caret(edit, *layout, CaretMove::WordLeft, CaretSelection::Collapse);
            edit.anchor = edit.caret;
            edit.caret = at;
            move_caret(edit, *layout, CaretMove::WordRight, CaretSelection::Extend);
        } else {
            edit.caret = at;
            if (!ImGui::GetIO().KeyShift) edit.anchor = at;
            edit.dragging = true;
        }
        // A click ends the typing run, so the next character starts a new undo step, and drops the
        // column remembered for Up and Down.
        edit.typing = false;
        edit.goal_x = -1;
    } else if (live && edit.dragging && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // Only the caret follows the drag; the anchor stays at the press. The pointer may leave
        // the box, as caret_at falls back to the first or last line.
        edit.caret = std::min(at_pointer(), edit.buffer.size());
    }
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) edit.dragging = false;
    if (live && inside) context.set_cursor(frame::CursorShape::Text);

    // The text itself, drawn by the renderer at the zoom: only the part on
    // the canvas, so a deep zoom never makes a picture of the whole box.
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Device pixels per screen point: zoom 3 at scale 1.5 gives 2.
    const float ppp = zoom / scale;
    const ImVec2 box_min = to_screen(left, top);
    const ImVec2 box_max = to_screen(left + std::max(wrap, layout->width), top + layout->height);
    const ImVec2 clip_min = list->GetClipRectMin(), clip_max = list->GetClipRectMax();
    const ImVec2 vmin(std::max(box_min.x, clip_min.x), std::max(box_min.y, clip_min.y));
    const ImVec2 vmax(std::min(box_max.x, clip_max.x), std::min(box_max.y, clip_max.y));
    // The picture shown belongs to this window's textures.
    Shown& shown = frame::ui_state<Shown>();
    const std::string name = "text-edit-" + std::to_string(edit.editing_id);
    const bool visible = vmax.x > vmin.x && vmax.y > vmin.y;
    if (visible && (shown.name != name || shown.text != edit.buffer || shown.zoom != zoom ||
                    shown.revision != doc.document.revision() || !shown.texture ||
                    shown.x != vmin.x || shown.y != vmin.y)) {
        const auto pw = static_cast<std::uint32_t>(std::ceil((vmax.x - vmin.x) * ppp));
        const auto ph = static_cast<std::uint32_t>(std::ceil((vmax.y - vmin.y) * ppp));
        shown.texture.reset();
        if (auto pm = core::Pixmap::create(pw, ph)) {
            // The layout is scaled to device pixels, then shifted by the part cut off at the top
            // left. With box_min.x at -40, vmin.x at 0 and ppp 2 the text moves 80 pixels left.
            const auto map = core::render::Affine::scale(zoom, zoom)
                                 .then(core::render::Affine::translate((box_min.x - vmin.x) * ppp,
                                                                       (box_min.y - vmin.y) * ppp));
            if (!edit.buffer.empty())
                text::draw_layout(*pm, *layout, map, style.color, std::nullopt, 0, 0, 1);
            if (auto handle = context.textures().set(name, *pm)) shown.texture = *handle;
        }
        // The key is stored even when no texture was made; the missing handle in the test above
        // makes the next visible frame try again.
        shown.name = name;
        shown.text = edit.buffer;
        shown.zoom = zoom;
        shown.revision = doc.document.revision();
        shown.x = vmin.x;
        shown.y = vmin.y;
    }

    const ImU32 selection_fill = ImGui::GetColorU32(ImGuiCol_TextSelectedBg);
    // The selection behind the text, line by line.
    if (edit.caret != edit.anchor) {
        const std::size_t a = std::min(edit.caret, edit.anchor), b = std::max(edit.caret, edit.anchor);
        const CaretPlace pa = caret_place(*layout, a), pb = caret_place(*layout, b);
        for (std::size_t l = pa.line; l <= pb.line && l < layout->lines.size(); ++l) {
            const auto& line = layout->lines[l];
            if (line.carets.empty()) continue;
            float x0 = l == pa.line ? pa.x : line.carets.front().x;
            float x1 = l == pb.line ? pb.x : line.carets.back().x;
            for (const auto& c : line.carets) {  // a line's full extent when it is crossed
                if (l != pa.line) x0 = std::min(x0, c.x);
                if (l != pb.line) x1 = std::max(x1, c.x);
            }
            // Stops need not run left to right in byte order, for instance in right-to-left text,
            // so the ends may arrive reversed.
            if (x1 < x0) std::swap(x0, x1);
            // At least 2 screen points wide, so a selected empty line still shows: at scale 4 that
            // is 0.5 image pixels.
            list->AddRectFilled(to_screen(left + x0, top + line.top),
                                to_screen(left + std::max(x1, x0 + 2.0f / scale), top + line.top + line.height),
                                selection_fill);
        }
    }
    if (visible && shown.texture) {
        // Sized from the texture, not from vmax, so rounding up to whole pixels does not stretch
        // the text: 201 pixels at ppp 2 cover 100.5 points.
        const float w = static_cast<float>(shown.texture->width) / ppp;
        const float h = static_cast<float>(shown.texture->height) / ppp;
        frame::draw_texture(list, *shown.texture, ImVec2(shown.x, shown.y),
                            ImVec2(shown.x + w, shown.y + h));
    }
    // The caret, in the text's colour.
    const CaretPlace place = caret_place(*layout, edit.caret);
    if (place.line < layout->lines.size()) {
        const auto& line = layout->lines[place.line];
        const core::Color c = style.color;
        list->AddLine(to_screen(left + place.x, top + line.top),
                      to_screen(left + place.x, top + line.top + line.height),
                      shell::imgui_rgba(c.r, c.g, c.b), std::max(1.0f, scale));
    }

    // The buffer is written back before the commit, so text typed in the same frame as Escape
    // still reaches the object. Both calls come last because edit refers into doc.text_edit, which
    // they may alter.
    if (out.changed) doc.apply_text_buffer();
    if (out.done) doc.commit_text_edit();
    return out;
}

}  // namespace qy::app::editor
