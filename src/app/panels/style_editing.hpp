#pragma once
// What every style control stands on: committing an edited style to the
// current tool's prototype and to the selected objects (one undo step per
// gesture), the object key and the cached style previews, the colour button
// with its colour menu and swatch painting, and the pick of a colour from
// the image, which the canvas completes through the context's memory.

#include "app/editor/editor_doc.hpp"
#include "app/frame/textures.hpp"
#include "app/panels/panel_state.hpp"
#include "app/shell/settings.hpp"
#include "core/model/color.hpp"
#include "core/model/object.hpp"
#include "core/model/tool_catalogue.hpp"
#include "core/model/tools.hpp"
#include "core/model/edit.hpp"

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

struct ImGuiContext;

namespace qy::app::panels {

// [SECTION] Committing styles

// The tools that draw an annotation and keep a prototype in
// `current_styles`.
constexpr bool is_annotation_tool(core::Tool tool) {
    return core::tools::entry(tool).draws_annotation;
}

// The label of the undo step every style gesture takes.
inline constexpr std::string_view k_change_properties = "Change Properties";

// Carries `edited` (a changed copy of the first selected object, or of the
// tool's prototype) to the tool's prototype and, with apply_to_selection and
// a document, to the selection: the first selected object is replaced by
// `edited`, the others of the same kind take its style. The first change of
// `gesture` takes the undo step "Change Properties"; callers end it in a
// frame without change and with no pointer button held. Marks the union of
// each object's old and new visual bounds dirty (the whole picture for a
// spotlight).
void commit_style(core::EditGesture& gesture, editor::EditorDoc* doc, shell::Settings& settings,
                  core::Tool tool, bool apply_to_selection, const core::Object& edited);

// The area a style change repaints: both boxes; a before-box of all zeros
// is empty, and a NaN edge takes the other box's edge.
core::Rect changed_area(const core::Rect& before, const core::Rect& after);

// [SECTION] Keys and previews

// SipHash-1-3 (keys 0) of the object's compact JSON, the byte 0xFF, then
// `extra` as 4 little-endian bytes. Equal objects give equal keys in every
// run; the preview cache passes the width as `extra`.
std::uint64_t hash_obj(const core::Object& object, std::uint32_t extra);

// Where preview pictures become textures; the window's textures in the
// program, a recorder in tests.
class PreviewTextures {
public:
    virtual ~PreviewTextures() = default;
    virtual std::optional<frame::TextureHandle> load(std::string_view name,
                                                     const core::RgbaImage& pixels) = 0;
    virtual void free(std::string_view name) = 0;
};

// Over a window's textures: linear filtering both ways, no mipmaps.
class WindowPreviewTextures final : public PreviewTextures {
public:
    explicit WindowPreviewTextures(frame::Textures& textures) : m_textures(textures) {}
    std::optional<frame::TextureHandle> load(std::string_view name,
                                             const core::RgbaImage& pixels) override;
    void free(std::string_view name) override;

private:
    frame::Textures& m_textures;
};

inline constexpr std::uint32_t k_preview_height = 40;

// The object with sample content so a bare prototype shows something
// (a text, a callout bubble, a pen wave, …); other kinds stay as they are.
core::Object preview_sample(const core::Object& object);

// The texture of the object's preview, width × 40, made once per object and
// width. None when nothing could be rendered (not cached: asked again next
// time).
std::optional<frame::TextureHandle> preview_tex(PreviewTextures& textures, PreviewCache& cache,
                                                const core::Object& object, std::uint32_t width);

// [SECTION] Colour controls

// A colour sample: white under a 2 × 2 checkerboard, the colour, a red
// diagonal when fully transparent, a grey outline.
void paint_swatch(ImDrawList* list, ImVec2 min, ImVec2 max, core::Color color);

// A 36 × 20 swatch that opens the colour menu, then the label. True when
// the colour changed this frame.
bool color_button(std::string_view label, core::Color& color,
                  const std::vector<core::Color>& my_colors);

// The colour menu of the control just drawn (the last item): a click on it
// opens the menu under it, another closes it. A chosen colour sets
// `changed`. `id` names the control in a pick from the image.
void color_menu(const std::vector<core::Color>& my_colors, core::Color& color, bool& changed,
                ImGuiID id);

// What a colour comes back as from the toolkit's picker: R, G, B ×
// 255 / alpha, rounded and clamped (taken as they are at alpha 0 and 255).
core::Color unpremultiply(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

// "#RRGGBB", with "AA" when alpha is below 255.
std::string hex_text(core::Color color);

// [SECTION] Pick from the image
// The context's memory holds "qy-eyedropper-pending" (the control that
// waits) and "qy-eyedropper-result" (that control and the picked colour).

std::optional<ImGuiID> eyedropper_pending(ImGuiContext* context);
// Starts a pick for the control; replaces any pending one.
void begin_eyedropper(ImGuiContext* context, ImGuiID id);
// Ends the pick: with a colour, the pending control gets it.
void finish_eyedropper(ImGuiContext* context, std::optional<core::Color> picked);
// The colour picked for this control, once.
std::optional<core::Color> take_eyedropper_result(ImGuiContext* context, ImGuiID id);

// [SECTION] Drop-downs
// The drop-down of the last item: a click opens the popup under it; a click
// on the item while the popup is open only closes it.
void toggle_popup(const char* popup_id, bool clicked);

}  // namespace qy::app::panels
