// The Capture, Image, Tools and View menus.

#include "app/menus/menus.hpp"

namespace qy::app::menus {

namespace a = vocabulary::action;

std::vector<MenuEntry> capture_menu(const std::vector<core::CapturePreset>& presets) {
    std::vector<MenuEntry> out = {
        button("Capture Window\u2026", a::ShowCaptureWindow{}),
        item("Repeat Last Capture", "", a::RepeatLastCapture{}),
        item("Webcam Photo", "", a::WebcamPhoto{}),
        separator(),
    };
    // Hotkeys are shown in their own stored form: they are the desktop's
    // global shortcuts, not the table's.
    for (const auto& preset : presets)
        out.push_back(button(preset.name, a::CaptureWithPreset{preset}, preset.hotkey.value_or("")));
    return out;
}

std::vector<MenuEntry> image_menu() {
    return {
        item("Crop", "Cmd+K", a::Crop{}),
        item("Crop to Selection", "", a::CropToSelection{}),
        item("Trim", "Cmd+Shift+X", a::Trim{}),
        item("Resize Image\u2026", "Cmd+Shift+R", a::ResizeImage{}),
        item("Canvas Size\u2026", "", a::CanvasSize{}),
        item("Expand Canvas to Fit Objects", "", a::ExpandCanvas{}),
        separator(),
        item("Rotate Right", "Cmd+R", a::Rotate90{true}),
        item("Rotate Left", "", a::Rotate90{false}),
        item("Rotate 180\u00B0", "", a::Rotate180{}),
        item("Rotate\u2026", "", a::RotateArbitrary{}),
        item("Flip Horizontal", "", a::FlipHorizontal{}),
        item("Flip Vertical", "", a::FlipVertical{}),
        separator(),
        item("Grab Text", "Cmd+Shift+G", a::GrabText{}),
        item("Smart Redact\u2026", "", a::SmartRedact{}),
        item("Auto Simplify", "", a::AutoSimplify{}),
        separator(),
        item("Combine Images\u2026", "", a::CombineImages{}),
        item("Create from Template\u2026", "", a::CreateFromTemplate{}),
        item("Create Video from Images\u2026", "", a::CreateVideoFromImages{}),
    };
}

std::optional<char> tool_letter(core::Tool tool) {
    const auto i = static_cast<std::size_t>(tool);
    if (i == 0 || i > k_tool_letters.size()) return std::nullopt;
    return k_tool_letters[i - 1];
}

std::vector<MenuEntry> tools_menu(core::Tool current) {
    std::vector<MenuEntry> out;
    for (std::size_t i = 0; i < core::k_tool_count; ++i) {
        const auto tool = static_cast<core::Tool>(i);
        const auto letter = tool_letter(tool);
        MenuEntry e = button(std::string(core::tools::label(tool)), a::SelectTool{tool},
                             letter ? std::string("Alt+") + *letter : std::string());
        e.selected = tool == current;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MenuEntry> view_menu() {
    return {
        item("Library", "Cmd+1", a::ShowLibrary{}),
        item("Editor", "", a::ShowEditor{}),
        separator(),
        item("Zoom In", "Cmd++", a::ZoomIn{}),
        item("Zoom Out", "Cmd+-", a::ZoomOut{}),
        item("Actual Size", "Cmd+0", a::ActualSize{}),
        item("Zoom to Fit", "Cmd+Shift+0", a::ZoomToFit{}),
        separator(),
        item("Show/Hide Effects", "Cmd+2", a::ToggleEffects{}),
        item("Show/Hide Properties", "Cmd+3", a::ToggleProperties{}),
        item("Show/Hide Sidebar", "Cmd+Alt+T", a::ToggleSidebar{}),
        item("Next Capture", "Cmd+]", a::NextItem{}),
        item("Previous Capture", "Cmd+[", a::PreviousItem{}),
    };
}

}  // namespace qy::app::menus
