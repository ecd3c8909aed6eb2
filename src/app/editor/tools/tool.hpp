#pragma once
// The pointer tools of the canvas as classes: each tool answers a press, a
// double-click, a drag step, a release, a key, draws its overlay and picks
// the cursor; every hook does nothing unless the tool says otherwise. A
// gesture lives in the EditorDoc's `interaction` and takes at most one undo
// checkpoint; drag steps and releases are handled by the gesture's kind
// (drag.hpp, release.hpp) before the tool's own hook runs.

#include "app/vocabulary/action.hpp"
#include "app/editor/canvas.hpp"
#include "app/editor/editor_doc.hpp"
#include "app/frame/frame.hpp"
#include "app/shell/settings.hpp"
#include "core/model/tools.hpp"

#include <imgui.h>

#include <memory>
#include <optional>
#include <vector>

namespace qy::app::editor::tools {

inline constexpr float k_handle_radius_factor = 1.3f;  // × hit tolerance
inline constexpr float k_crop_handle_factor = 1.5f;    // × hit tolerance
inline constexpr double k_double_click_time = 0.4;     // seconds
inline constexpr float k_double_click_distance = 6.0f; // points
inline constexpr float k_click_threshold = 3.0f;       // image pixels

// Whether a press at `time` and `pos` (points) makes a double-click with
// the previous primary press, at most `max_time` seconds before.
bool is_double_click(const std::optional<CanvasShared::Press>& last, double time, ImVec2 pos,
                     double max_time = k_double_click_time);

// Everything a tool hook sees of one pointer event.
struct ToolContext {
    EditorDoc& doc;
    shell::Settings& settings;
    core::Tool tool;
    core::Point p;          // image pixels
    float tolerance = 6;    // hit tolerance, image pixels (6 points)
    float unit = 1;         // one screen point in image pixels (1/s)
    frame::Modifiers mods;
    bool double_click = false;
    std::vector<vocabulary::Action>* actions = nullptr;

    bool shift() const { return mods.shift; }
    bool alt() const { return mods.alt; }
    bool command() const { return mods.command(); }
    float handle_radius() const { return k_handle_radius_factor * tolerance; }
};

// What the overlay hook draws with.
struct OverlayContext {
    ImDrawList* list = nullptr;
    const EditorDoc& doc;
    const shell::Settings& settings;
    core::Tool tool;
    ImVec2 origin;  // screen position of the image's top-left
    float scale = 1;  // points per image pixel
    std::optional<core::Point> pointer;  // over the canvas, image pixels
    ImVec2 screen_pointer;
    double time = 0;  // GUI clock, seconds

    ImVec2 to_screen(core::Point p) const { return ImVec2(origin.x + p.x * scale, origin.y + p.y * scale); }
};

class ToolBehaviour {
public:
    virtual ~ToolBehaviour() = default;
    virtual void press(ToolContext&) {}
    // A press that came within the double-click time and distance.
    virtual void double_click(ToolContext& c) { press(c); }
    // After the gesture's own step (drag.hpp).
    virtual void drag(ToolContext&) {}
    // After the gesture was finished (release.hpp).
    virtual void release(ToolContext&) {}
    // True when the tool used the key.
    virtual bool key(ToolContext&, frame::Key) { return false; }
    // The tool's preview at the pointer, over every other aid.
    virtual void overlay(const OverlayContext&) {}
    // The cursor away from handles; none keeps the default arrow.
    virtual std::optional<frame::CursorShape> cursor(const ToolContext&) { return std::nullopt; }
};

// The behaviour of each of the 23 tools; lives for the program's run.
ToolBehaviour& behaviour(core::Tool tool);

// [SECTION] Dispatch

// A press first settles a text edit under way: a press on the edited object
// is ignored, any other commits the edit; then the tool's hook runs.
void press(ToolContext& c);
void drag(ToolContext& c);
void release(ToolContext& c);
// The cursor at the pointer: a selection handle's own, else the tool's.
std::optional<frame::CursorShape> cursor(const ToolContext& c);

// The canvas hooks wired to these tools, reading and writing `settings`
// (which must outlive the returned hooks).
CanvasTools canvas_tools(shell::Settings& settings);

// [SECTION] Shared by the tool families

// The topmost unlocked object under p within the hit tolerance.
std::optional<std::uint64_t> object_at(const EditorDoc& doc, core::Point p, float tolerance);
// `selected` becomes just this id.
void select_only(EditorDoc& doc, std::uint64_t id);

}  // namespace qy::app::editor::tools
