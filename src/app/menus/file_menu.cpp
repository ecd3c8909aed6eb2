// The File menu.

#include "app/menus/menus.hpp"

#include "core/basics/utf8.hpp"

namespace qy::app::menus {

namespace a = application::action;

std::vector<MenuEntry> file_menu(const std::vector<std::string>& recent_files) {
    std::vector<MenuEntry> recent;
    for (const auto& path : recent_files)
        recent.push_back(button(qy::lossy_utf8(path), a::OpenPath{path}));
    return {
        item("New Image\u2026", "Cmd+N", a::NewImage{}),
        item("New from Clipboard", "Cmd+Shift+N", a::NewFromClipboard{}),
        item("Open\u2026", "Cmd+O", a::Open{}),
        submenu("Open Recent", std::move(recent)),
        separator(),
        item("Save", "Cmd+S", a::Save{}),
        item("Save As\u2026", "Cmd+Shift+S", a::SaveAs{}),
        item("Save All", "Cmd+Alt+S", a::SaveAll{}),
        item("Export\u2026", "Cmd+Shift+E", a::Export{}),
        item("Export as Guide (HTML, Word, PowerPoint, Markdown)\u2026", "", a::ExportGuide{}),
        item("Batch Convert\u2026", "", a::BatchConvert{}),
        separator(),
        item("Print\u2026", "Cmd+P", a::Print{}),
        separator(),
        item("Close", "Cmd+W", a::Close{}),
        item("Close All", "Cmd+Alt+W", a::CloseAll{}),
        separator(),
        item("Preferences\u2026", "Cmd+,", a::Preferences{}),
        item("Quit Quillotype", "Cmd+Q", a::Quit{}),
    };
}

}  // namespace qy::app::menus
