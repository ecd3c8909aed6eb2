// The Help menu and the Share menu.

#include "app/model/app_model.hpp"
#include "app/menus/menus.hpp"
#include "app/shell/help.hpp"
#include "app/shell/util.hpp"
#include "app/vocabulary/commands.hpp"
#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"

#include <algorithm>

namespace qy::app::menus {

namespace a = vocabulary::action;
namespace d = vocabulary::dialog;

// The last two entries keep a reference to the caller's dialog and write to it when they are
// chosen, so it must outlive the returned entries. Only the first article shows the Help key,
// because the key belongs to the one command and not to each article.
std::vector<MenuEntry> help_menu(std::optional<vocabulary::Dialog>& dialog) {
    std::vector<MenuEntry> out;
    bool first = true;
    for (const auto& article : shell::help::articles()) {
        out.push_back(item(article.title(),
                           first ? vocabulary::command_of<a::ShowHelp>().shortcut : "",
                           a::ShowHelp{article.slug}));
        first = false;
    }
    out.push_back(separator());
    MenuEntry keys;
    keys.label = "Keyboard Shortcuts";
    keys.effect = [&dialog] { dialog = d::KeyboardShortcuts{}; };
    out.push_back(std::move(keys));
    MenuEntry about;
    about.label = "About Quillotype";
    about.effect = [&dialog] { dialog = d::About{}; };
    out.push_back(std::move(about));
    return out;
}

namespace {

// The bounds check has to come first: with no tabs open there is no item to index, and the answer
// is then false.
bool active_is_video(const model::AppModel& app) {
    return app.tabs.active < app.tabs.items.size() &&
           std::holds_alternative<model::VideoDoc>(app.tabs.items[app.tabs.active]);
}

// The label is read in its own statement before the destination is moved into the action. Inside
// one call the order of the two arguments is unspecified, and the label could be asked of a
// moved-from value.
MenuEntry share(core::ShareDestination destination) {
    std::string label = destination.label();
    return button(std::move(label), a::Share{std::move(destination)});
}

}  // namespace

// The effects below hold app by reference, so the entries must not outlive it. The upload entry
// reads the saved address and user when it is chosen, not when the menu is built.
std::vector<MenuEntry> share_menu(model::AppModel& app) {
    std::vector<MenuEntry> open_with;
    for (const auto& program : app.settings.share_programs)
        open_with.push_back(button(shell::program_label(program),
                                   a::Share{core::ShareDestination::Program{program}}));
    // Without saved programs there is nothing to divide, and the sub-menu holds the chooser alone.
    if (!app.settings.share_programs.empty()) open_with.push_back(separator());
    MenuEntry choose;
    choose.label = "Choose Application\u2026";
    choose.effect = [&app] { app.sharing.choose_program(); };
    open_with.push_back(std::move(choose));

    MenuEntry ftp;
    ftp.label = "FTP / SFTP\u2026";
    ftp.effect = [&app] {
        app.dialog = d::FtpUpload{app.settings.ftp_url, app.settings.ftp_user, {}};
    };

    // The two entries are gated in opposite ways. The GIF entry needs a video and also stays
    // greyed if the command table greys it; Export is enabled for everything but a video, which
    // includes having no open tab.
    const bool video = active_is_video(app);
    MenuEntry gif = entry(a::AnimatedGif{});
    gif.enabled = gif.enabled && video;
    MenuEntry exp = button("Export\u2026", a::Export{});
    exp.enabled = !video;

    core::ShareDestination::File file;
    file.pattern = "Capture {datetime}";
    file.format = core::ImageFormat::Png;
    file.ask = true;
    std::vector<MenuEntry> out;
    out.push_back(share(file));
    out.push_back(share(core::ShareDestination::Clipboard{}));
    out.push_back(share(core::ShareDestination::Email{}));
    out.push_back(share(core::ShareDestination::Print{}));
    out.push_back(share(core::ShareDestination::Reveal{}));
    out.push_back(submenu("Open With", std::move(open_with)));
    out.push_back(std::move(ftp));
    out.push_back(separator());
    out.push_back(std::move(gif));
    out.push_back(std::move(exp));
    return out;
}

}  // namespace qy::app::menus
