// The Help menu and the Share menu.

#include "app/application/quillotype_app.hpp"
#include "app/menus/menus.hpp"
#include "app/shell/help.hpp"
#include "app/shell/util.hpp"
#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"

#include <algorithm>

namespace qy::app::menus {

namespace a = application::action;
namespace d = application::dialog;

std::vector<MenuEntry> help_menu(std::optional<application::Dialog>& dialog) {
    std::vector<MenuEntry> out;
    bool first = true;
    for (const auto& article : shell::help::articles()) {
        out.push_back(item(article.title(), first ? "F1" : "", a::ShowHelp{article.slug}));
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

void remember_program(std::vector<std::string>& programs, const std::string& program) {
    std::erase(programs, program);
    programs.insert(programs.begin(), program);
    if (programs.size() > k_max_share_programs) programs.resize(k_max_share_programs);
}

void program_chosen(application::QuillotypeApp& app, const std::string& path,
                    std::vector<Action>& actions) {
    if (qy::lossy_utf8(path) != path) {
        app.toast("This program cannot be used: its path is not valid UTF-8");
        return;
    }
    remember_program(app.settings.share_programs, path);
    (void)app.settings.save_to(app.settings_path);  // failures are logged there
    actions.emplace_back(a::Share{core::ShareDestination::Program{path}});
}

namespace {

bool active_is_video(const application::QuillotypeApp& app) {
    return app.active < app.items.size() &&
           std::holds_alternative<application::VideoDoc>(app.items[app.active]);
}

MenuEntry share(core::ShareDestination destination) {
    std::string label = destination.label();
    return button(std::move(label), a::Share{std::move(destination)});
}

}  // namespace

std::vector<MenuEntry> share_menu(application::QuillotypeApp& app) {
    std::vector<MenuEntry> open_with;
    for (const auto& program : app.settings.share_programs)
        open_with.push_back(button(util::program_label(program),
                                   a::Share{core::ShareDestination::Program{program}}));
    if (!app.settings.share_programs.empty()) open_with.push_back(separator());
    MenuEntry choose;
    choose.label = "Choose Application\u2026";
    choose.effect = [&app] { app.choose_share_program(); };
    open_with.push_back(std::move(choose));

    MenuEntry ftp;
    ftp.label = "FTP / SFTP\u2026";
    ftp.effect = [&app] {
        app.dialog = d::FtpUpload{app.settings.ftp_url, app.settings.ftp_user, {}};
    };

    const bool video = active_is_video(app);
    MenuEntry gif = button("Animated GIF\u2026", a::AnimatedGif{});
    gif.enabled = video;
    MenuEntry exp = button("Export\u2026", a::Export{});
    exp.enabled = !video;

    core::ShareDestination::File file;
    file.pattern = "Capture {datetime}";
    file.format = core::ImageFormat::png;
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
