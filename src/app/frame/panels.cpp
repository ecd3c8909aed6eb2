/*
 * Lays out a window's panels by cutting strips off a rectangle that starts each frame as the whole
 * display, and wraps ImGui's modals and popups. The side panels shrink that rectangle in call
 * order and the central panel takes what remains, so it has to come last. The layout lives in one
 * per-window state that resets itself on first use in a new frame. When the central fill is opaque
 * it is recorded as the backdrop colour for the window's clear, and the panel draws no background
 * of its own.
 */
#include "app/frame/panels.hpp"

#include "app/frame/colours.hpp"
#include "app/frame/items.hpp"
#include "app/frame/ui_state.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <string_view>

namespace qy::app::frame {
namespace {

struct PanelLayout {
    // No real frame has the number -1, so the first call to state() always sets the layout up.
    int frame = -1;
    core::Rect free;
    // Not reset with the frame: a fill set once stays until set_panel_fill changes it.
    ImU32 fill = k_default_panel_fill;
    // The central panel's opaque fill, painted by the window's clear.
    std::optional<ImU32> backdrop;
    // Has meaning only while backdrop holds a value; a new frame clears that one and leaves an old
    // rectangle here.
    core::Rect central;
};

bool opaque(ImU32 c) { return ((c >> IM_COL32_A_SHIFT) & 0xFF) == 0xFF; }

// The window's panel layout, reset on a new frame.
PanelLayout& state() {
    PanelLayout& s = ui_state<PanelLayout>();
    const int frame = ImGui::GetFrameCount();
    // Whichever panel call comes first in a frame does the reset, so no separate start call is
    // needed. Later calls in the frame see the strips already taken.
    if (s.frame != frame) {
        s.frame = frame;
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        s.free = core::Rect{0, 0, display.x, display.y};
        s.backdrop.reset();
    }
    return s;
}

constexpr ImGuiWindowFlags k_panel_flags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;

// Side panels may be dragged wider; the central one fills what they leave.
enum class Sizing : std::uint8_t { Fixed, Resizable };
// With Clear, ImGui draws no window background and the colour must come from the backdrop; with
// Quad, ImGui paints the fill itself.
enum class Fill : std::uint8_t { Quad, Clear };

void open_panel(const char* id, const core::Rect& area, const PanelOptions& o, Sizing sizing,
                Fill painted = Fill::Quad) {
    const bool resizable = sizing == Sizing::Resizable;
    PanelLayout& s = state();
    ImGuiWindowFlags flags = k_panel_flags;
    if (painted == Fill::Clear) flags |= ImGuiWindowFlags_NoBackground;
    if (!o.scroll) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (!resizable) flags |= ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings;
    ImGui::SetNextWindowPos(ImVec2(area.x, area.y), ImGuiCond_Always);
    // A resizable panel's size is set by begin_side_panel before this; forcing it here would undo
    // the user's drag on each frame.
    if (!resizable) ImGui::SetNextWindowSize(ImVec2(area.w, area.h), ImGuiCond_Always);
    // Begin reads these values, so they are popped right after it and the panel's content gets the
    // normal style. The count given to PopStyleVar must match the pushes.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, o.padding);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, o.fill.value_or(s.fill));
    ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

}  // namespace

core::Rect free_area() { return state().free; }

void set_panel_fill(ImU32 fill) { state().fill = fill; }

// Cuts the strip from the free area first, then opens a window over it. With 800 × 600 free, a Top
// panel of 40 followed by a Left one of 200 leaves x 200..800, y 40..600; in the other order the
// left panel would reach the top edge.
void begin_side_panel(const char* id, Side side, float size, const PanelOptions& o) {
    PanelLayout& s = state();
    core::Rect& f = s.free;
    const bool horizontal = side == Side::Left || side == Side::Right;
    if (o.resizable) {
        // ImGui keeps the dragged size (and saves it with the UI memory);
        // the constraints pin the panel to its strip.
        const float h = f.h, w = f.w;
        ImGui::SetNextWindowSize(horizontal ? ImVec2(size, h) : ImVec2(w, size),
                                 ImGuiCond_FirstUseEver);
        // The cross axis gets the same minimum and maximum, so only the inner edge can be dragged
        // and the panel still follows a change of the window's size.
        if (horizontal)
            ImGui::SetNextWindowSizeConstraints(ImVec2(o.min_size, h),
                                                ImVec2(std::min(o.max_size, w), h));
        else
            ImGui::SetNextWindowSizeConstraints(ImVec2(w, o.min_size),
                                                ImVec2(w, std::min(o.max_size, h)));
        // This is the size before this frame's Begin handles a drag, so the free area follows a
        // drag one frame later.
        if (ImGuiWindow* existing = ImGui::FindWindowByName(id))
            size = horizontal ? existing->SizeFull.x : existing->SizeFull.y;
        // std::clamp needs its bounds in order; the inner max ensures that even if max_size is
        // below min_size.
        size = std::clamp(size, o.min_size, std::max(o.min_size, o.max_size));
    }
    core::Rect a = f;
    switch (side) {
        case Side::Top:
            // A strip never exceeds what is free: with a height of 30 left, a size of 40 gives 30
            // and leaves nothing for later panels.
            a.set_bottom(std::min(f.bottom(), f.y + size));
            f.set_top(a.bottom());
            break;
        case Side::Bottom:
            // Measured back from the far edge: with y 40..600 free, a size of 30 gives the strip
            // 570..600 and the free area then ends at 570.
            a.set_top(std::max(f.y, f.bottom() - size));
            f.set_bottom(a.y);
            break;
        case Side::Left:
            a.set_right(std::min(f.right(), f.x + size));
            f.set_left(a.right());
            break;
        case Side::Right:
            a.set_left(std::max(f.x, f.right() - size));
            f.set_right(a.x);
            break;
    }
    open_panel(id, a, o, o.resizable ? Sizing::Resizable : Sizing::Fixed);
    // Goes into the panel's own draw list before the caller adds anything, so the content is drawn
    // over the line.
    if (o.outline) {
        ImDrawList* list = ImGui::GetWindowDrawList();
        const ImU32 line = ImGui::GetColorU32(ImGuiCol_Separator);
        switch (side) {
            case Side::Top:
                list->AddLine(ImVec2(a.x, a.bottom() - 0.5f), ImVec2(a.right(), a.bottom() - 0.5f),
                              line);
                break;
            case Side::Bottom:
                list->AddLine(ImVec2(a.x, a.y + 0.5f), ImVec2(a.right(), a.y + 0.5f), line);
                break;
            case Side::Left:
                list->AddLine(ImVec2(a.right() - 0.5f, a.y), ImVec2(a.right() - 0.5f, a.bottom()),
                              line);
                break;
            case Side::Right:
                list->AddLine(ImVec2(a.x + 0.5f, a.y), ImVec2(a.x + 0.5f, a.bottom()), line);
                break;
        }
    }
    note_item(id, ImVec2(a.x, a.y), ImVec2(a.right(), a.bottom()), ImGui::IsWindowHovered(), false);
}

void begin_central_panel(const char* id, const PanelOptions& o) {
    PanelLayout& s = state();
    // The free area is not reduced here, so free_area() still returns the central rectangle
    // afterwards.
    const core::Rect a = s.free;
    // The side panels paint their strips and this panel the rest, so an
    // opaque fill here is the whole window's clear, not a quad over it.
    const ImU32 fill = o.fill.value_or(s.fill);
    const Fill painted = opaque(fill) ? Fill::Clear : Fill::Quad;
    if (painted == Fill::Clear) {
        s.backdrop = fill;
        s.central = a;
    }
    open_panel(id, a, o, Sizing::Fixed, painted);
    note_item(id, ImVec2(a.x, a.y), ImVec2(a.right(), a.bottom()), ImGui::IsWindowHovered(), false);
}

// ImGui wants End after each Begin, whatever Begin returned, which is why open_panel can ignore
// its result.
void end_panel() { ImGui::End(); }

void fill_central(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 fill) {
    PanelLayout& s = state();
    const core::Rect& c = s.central;
    // Covering the panel is enough, exact edges are not needed. For a central area from x 200, a
    // fill starting at 200 or less can replace the backdrop, while one starting at 201 becomes a
    // quad. Testing backdrop first also keeps an old central rectangle from being used.
    const bool whole = s.backdrop && min.x <= c.x && min.y <= c.y && max.x >= c.right() && max.y >= c.bottom();
    if (whole && opaque(fill))
        s.backdrop = fill;
    else
        list->AddRectFilled(min, max, fill);
}

// Read it after the panels and before the next NewFrame: once the frame number changes, state()
// empties it.
std::optional<ImU32> backdrop() { return state().backdrop; }

bool begin_modal(const char* id, std::uint8_t backdrop_alpha, ImGuiWindowFlags flags,
                 float min_width) {
    // Reopens the popup whenever it is not open, so the modal goes away for good only when the
    // caller stops calling this; close_modal() alone is undone by the next call.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // Always centred: one id serves dialogs of different sizes in turn.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    if (min_width > 0) {
        // The constraint applies to the whole window, so the padding of both sides is added: a
        // content width of 300 with a padding of 8 asks for 316.
        const float pad = ImGui::GetStyle().WindowPadding.x * 2;
        ImGui::SetNextWindowSizeConstraints(ImVec2(min_width + pad, 0),
                                            ImVec2(FLT_MAX, FLT_MAX));
    }
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, modal_backdrop(backdrop_alpha));
    const bool shown =
        ImGui::BeginPopupModal(id, nullptr, flags | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    // Found by its id, whatever title it shows ("Title###id").
    std::string_view label = id;
    if (const auto hashes = label.find("###"); hashes != std::string_view::npos)
        label.remove_prefix(hashes + 3);
    if (shown)
        note_item(label, ImGui::GetWindowPos(),
                  ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowWidth(),
                         ImGui::GetWindowPos().y + ImGui::GetWindowHeight()),
                  ImGui::IsWindowHovered(), false);
    return shown;
}

bool modal_dismissed() {
    const ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // The current window must be the modal's own, so this cannot be asked from inside a child
    // window.
    const bool topmost = !g.OpenPopupStack.empty() && g.OpenPopupStack.back().Window == window;
    if (!topmost) return false;
    // The false turns key repeat off, so a held Escape counts once.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false)) return true;
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left)) return false;
    // Tests the whole window rectangle, so a click on the title bar or the padding does not
    // dismiss.
    return !window->Rect().Contains(ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left]);
}

void end_modal() { ImGui::EndPopup(); }
void close_modal() { ImGui::CloseCurrentPopup(); }

// ImGui hashes the name with the current id stack, so this and begin_popup must run at the same id
// level.
void open_popup(const char* id) { ImGui::OpenPopup(id); }
bool begin_popup(const char* id) { return ImGui::BeginPopup(id); }
// Opens itself on the secondary click, so it needs no open_popup(); when it returns true,
// end_popup() closes it off.
bool begin_context_menu(const char* id) { return ImGui::BeginPopupContextItem(id); }
void end_popup() { ImGui::EndPopup(); }

}  // namespace qy::app::frame
