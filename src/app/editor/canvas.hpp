#pragma once
// The canvas view: the active image in the central area, fitted, zoomed
// about the pointer and panned, over a drop shadow and a checkerboard, with
// its effects preview while no gesture or text edit runs, and the
// eyedropper. Pointer tools plug in through CanvasTools.

#include "app/vocabulary/action.hpp"
#include "app/editor/editor_doc.hpp"
#include "app/frame/frame.hpp"
#include "app/shell/settings.hpp"
#include "core/model/tools.hpp"

#include <imgui.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::editor {

inline constexpr float k_min_zoom = 0.02f;
inline constexpr float k_max_zoom = 32.0f;
inline constexpr float k_hit_tolerance = 6.0f;  // points

// Where the pointer tools hook in: a primary press on the canvas, a drag
// while an interaction runs, a primary release, a key pressed over the
// canvas, the cursor over the canvas, and the editing aids drawn over the
// image. Positions are image pixels; `tolerance` is the hit tolerance in
// image pixels.
struct CanvasTools {
    struct Pointer {
        core::Point image;
        ImVec2 screen;
        float tolerance = 0;
        frame::Modifiers modifiers;
        bool double_click = false;  // a press soon and near after the previous one
    };
    struct View {
        ImVec2 origin;  // screen position of the image's top-left
        float scale = 1;  // points per image pixel
        std::optional<core::Point> pointer;  // over the canvas
        ImVec2 screen_pointer;
        double time = 0;
        bool previews = false;  // the pointer's tool preview may show
    };
    std::function<void(EditorDoc&, core::Tool, const Pointer&, std::vector<vocabulary::Action>&)>
        press;
    std::function<void(EditorDoc&, core::Tool, const Pointer&)> drag;
    std::function<void(EditorDoc&, core::Tool, const Pointer&, std::vector<vocabulary::Action>&)>
        release;
    std::function<bool(EditorDoc&, core::Tool, const Pointer&, frame::Key)> key;
    std::function<std::optional<frame::CursorShape>(EditorDoc&, core::Tool, const Pointer&)> cursor;
    std::function<void(ImDrawList*, const EditorDoc&, core::Tool, const View&)> overlay;
};

// A background rebuild of one document's effects preview.
struct FxRebuild;

// Canvas state shared by every tab.
struct CanvasShared {
    CanvasShared();
    ~CanvasShared();
    CanvasShared(CanvasShared&&) noexcept;
    CanvasShared& operator=(CanvasShared&&) noexcept;

    std::optional<frame::TextureHandle> checker_texture;
    bool space_pan = false;  // Space held and no text edit
    // A dialog or file chooser in front owns the keyboard: the canvas and
    // its text edit take no key while it is open.
    bool behind_modal = false;
    struct Press {
        double time = 0;
        ImVec2 pos;
    };
    std::optional<Press> last_press;  // the previous primary press
    // Presses closer in time than this (seconds) can make a double-click;
    // unset: the editor's own interval.
    std::optional<double> double_click_time;
    CanvasTools tools;
    // The side panels' colour field waiting for a colour from the canvas:
    // whether one waits, and how the pick ends (none: cancelled or outside).
    std::function<bool()> eyedropper_pending;
    std::function<void(std::optional<core::Color>)> finish_eyedropper;
    // Whether the last base picture shown (by image id) is wholly opaque.
    std::optional<std::pair<std::string, bool>> opaque_base;
    // Effects previews being rebuilt, by document texture name.
    std::map<vocabulary::TabId, std::shared_ptr<FxRebuild>> fx_rebuilds;
};

// [SECTION] View geometry (pure)

// The zoom that fits a W × H image into the canvas with 20-point margins.
float fit_zoom(float image_w, float image_h, ImVec2 canvas, float ppp, shell::ZoomOnOpen mode);
// Zooms by `factor` keeping the image point under `pointer` where it is.
void zoom_about(EditorDoc& doc, float factor, ImVec2 pointer, ImVec2 centre, float ppp);
// Screen position of the image's top-left corner, snapped to device pixels.
ImVec2 image_origin(const EditorDoc& doc, ImVec2 centre, float ppp);
// The colour at an image point of the picture, made opaque; none outside.
std::optional<core::Color> pick_color(const core::RgbaImage& image, core::Point at);
// Whether the canvas shows the effects preview rather than the document.
bool shows_effects_preview(const EditorDoc& doc);

// [SECTION] Drawing

// The 8-point checkerboard over the rectangle.
void paint_checker(ImDrawList* list, CanvasShared& shared, ImVec2 min, ImVec2 max);

// The canvas of the active image over the area (screen points), one frame.
void canvas_ui(frame::Context& context, ImVec2 area_min, ImVec2 area_size, EditorDoc& doc, const shell::Settings& settings,
               core::Tool tool, CanvasShared& shared, std::vector<vocabulary::Action>& actions);

}  // namespace qy::app::editor
