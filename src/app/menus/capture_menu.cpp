// The Capture, Image, Tools and View menus.

#include "app/menus/menus.hpp"

#include "app/menus/shortcuts.hpp"
#include "core/model/tool_catalogue.hpp"

namespace qy::app::menus {

namespace a = vocabulary::action;

// The fixed commands come first, then one button per preset in the given order; without presets
// the menu ends at the separator. A preset without a hotkey passes an empty text, which
// global_shortcut_text gives back unchanged.
std::vector<MenuEntry> capture_menu(const std::vector<core::CapturePreset>& presets) {
    std::vector<MenuEntry> out = {
        entry(a::ShowCaptureWindow{}),
        entry(a::RepeatLastCapture{}),
        entry(a::WebcamPhoto{}),
        separator(),
    };
    // Hotkeys are shown in their own stored form: they are the desktop's
    // global shortcuts, not the table's.
    for (const auto& preset : presets)
        out.push_back(button(preset.name, a::CaptureWithPreset{preset},
                             global_shortcut_text(preset.hotkey.value_or(""))));
    return out;
}

// Rotate90 appears twice with different turns. The command table has one row per action type, so
// the counter-clockwise entry must bring its own label or both would read the same.
std::vector<MenuEntry> image_menu() {
    return {
        entry(a::Crop{}),
        entry(a::CropToSelection{}),
        entry(a::Trim{}),
        entry(a::ResizeImage{}),
        entry(a::CanvasSize{}),
        entry(a::ExpandCanvas{}),
        separator(),
        entry(a::Rotate90{a::Turn::Clockwise}),
        entry("Rotate Left", a::Rotate90{a::Turn::CounterClockwise}),
        entry(a::Rotate180{}),
        entry(a::RotateArbitrary{}),
        entry(a::FlipHorizontal{}),
        entry(a::FlipVertical{}),
        separator(),
        entry(a::GrabText{}),
        entry(a::SmartRedact{}),
        entry(a::AutoSimplify{}),
        separator(),
        entry(a::CombineImages{}),
        entry(a::CreateFromTemplate{}),
        entry(a::CreateVideoFromImages{}),
    };
}

// Turns the catalogue's 0 for "no key" into an empty optional, so that callers cannot put a NUL
// character into a shortcut text.
std::optional<char> tool_letter(core::Tool tool) {
    const char key = core::tools::entry(tool).key;
    if (key == 0) return std::nullopt;
    return key;
}

// Counts through the enum by value, which needs the tools to be numbered from 0 without gaps up to
// k_tool_count.
std::vector<MenuEntry> tools_menu(core::Tool current) {
    std::vector<MenuEntry> out;
    for (std::size_t i = 0; i < core::k_tool_count; ++i) {
        const auto tool = static_cast<core::Tool>(i);
        const auto letter = tool_letter(tool);
        // The explicit std::string matters: a bare literal plus a char would be pointer
        // arithmetic. A tool with the letter T shows "Alt+T", one without a letter shows no
        // shortcut.
        MenuEntry e = button(std::string(core::tools::label(tool)), a::SelectTool{tool},
                             letter ? std::string("Alt+") + *letter : std::string());
        e.selected = tool == current;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<MenuEntry> view_menu() {
    return {
        entry(a::ShowLibrary{}),
        entry(a::ShowEditor{}),
        separator(),
        entry(a::ZoomIn{}),
        entry(a::ZoomOut{}),
        entry(a::ActualSize{}),
        entry(a::ZoomToFit{}),
        separator(),
        entry(a::ToggleEffects{}),
        entry(a::ToggleProperties{}),
        entry(a::ToggleSidebar{}),
        entry(a::NextItem{}),
        entry(a::PreviousItem{}),
    };
}

}  // namespace qy::app::menus
