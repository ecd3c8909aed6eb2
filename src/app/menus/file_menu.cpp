// The File menu.

#include "app/menus/menus.hpp"

#include "core/basics/utf8.hpp"

namespace qy::app::menus {

namespace a = vocabulary::action;

std::vector<MenuEntry> file_menu(const std::vector<std::string>& recent_files, bool has_document) {
    std::vector<MenuEntry> recent;
    for (const auto& path : recent_files)
        recent.push_back(button(qy::lossy_utf8(path), a::OpenPath{path}));
    if (recent.empty()) {
        // An empty sub-menu reads as broken; say why there is nothing.
        MenuEntry none;
        none.label = "No recent files";
        none.enabled = false;
        recent.push_back(std::move(none));
    }
    // What acts on the open document is greyed while there is none.
    auto on_document = [&](Action action) {
        MenuEntry e = entry(std::move(action));
        e.enabled = e.enabled && has_document;
        return e;
    };
    return {
        entry(a::NewImage{}),
        entry(a::NewFromClipboard{}),
        entry(a::Open{}),
        submenu("Open Recent", std::move(recent)),
        separator(),
        on_document(a::Save{}),
        on_document(a::SaveAs{}),
        entry(a::SaveAll{}),
        on_document(a::Export{}),
        entry(a::ExportGuide{}),
        entry(a::BatchConvert{}),
        separator(),
        on_document(a::Print{}),
        separator(),
        on_document(a::Close{}),
        entry(a::CloseAll{}),
        separator(),
        entry(a::Preferences{}),
        entry(a::Quit{}),
    };
}

}  // namespace qy::app::menus
