// Building the application state in start-up order.

#include "app/application/quillotype_app.hpp"
#include "app/editor/tools/tool.hpp"
#include "app/shell/stamp_store.hpp"

#include "app/shell/theme.hpp"
#include "app/shell/util.hpp"
#include "core/basics/log.hpp"
#include "core/basics/temp_files.hpp"
#include "core/render/text.hpp"

#include <thread>

namespace qy::app::application {
namespace {
constexpr std::string_view k_target = "quillotype::app";
}

const std::optional<std::string>& library_identity(const Item& item) {
    return std::visit([](const auto& d) -> const std::optional<std::string>& { return d.library_id; },
                      item);
}

QuillotypeApp::QuillotypeApp(frame::Context& context, StartRequest start, Services s)
    : services(std::move(s)) {
    if (!services.clock) services.clock = std::make_shared<Clock>();
    if (!services.capture) services.capture = std::make_shared<HelperCaptures>();
    services.capture->attach(capture::CaptureHooks{
        [&window = context.window()] { frame::Context(window).set_visible(false); },
        [gui = context.frame().handle()] { gui.wake(); }});
    if (!services.opener) services.opener = [](const std::string& p) { util::open_path(p); };
    m_now = services.clock->gui_time(context);

    // 1-3: fonts, settings, the look.
    theme::install_fonts();
    settings_path = services.settings_path.empty() ? settings::settings_path()
                                                   : services.settings_path;
    settings = Settings::load_from(settings_path);
    // The settings name imported stamp pictures by id only.
    shell::resolve_stamp_pictures(settings, shell::stamps_dir(settings_path));
    theme::apply(settings.theme);
    // The pointer tools read and write the tool settings in place.
    canvas.tools = editor::tools::canvas_tools(settings);

    // 4: the document renderer's font store, built off the GUI thread so the
    // first text drawn in the editor does not wait for the system font scan.
    if (services.warm_up_fonts) {
        try {
            std::thread([] { core::render::text::warm_up(); }).detach();
        } catch (const std::system_error&) {
            // The store is also built on first use.
        }
    }

    // Requests and pictures that killed runs left in the private folder.
    core::sweep_temp_dir(3600);

    // 5: the capture library, with the age purge.
    const std::filesystem::path root = settings.library_root.empty()
                                           ? settings::default_library_root()
                                           : std::filesystem::path(settings.library_root);
    if (!services.open_library) services.open_library = application::open_library;
    if (auto opened = services.open_library(root)) {
        library = std::move(*opened);
        if (settings.autodelete_days) {
            const std::size_t n = library->purge_older_than(*settings.autodelete_days);
            if (n > 0) log::info(k_target, "auto-deleted {} old captures", n);
            if (library->changed()) (void)library->save();
        }
    } else {
        log::error(k_target, "library unavailable: {}", opened.error().to_string());
    }

    // 6: the job channel wakes the frame when a worker answers.
    m_jobs.sender().set_wake([&frame = context.frame()] { frame.wake(); });

    // 7-11: shortcuts and the clipboard come opened (their services log
    // when they are unavailable); the capture window waits from now.
    capture_window_after = services.clock->monotonic();

    // 12: the command line, in its order, then one capture.
    for (auto& file : start.files) pending.emplace_back(action::OpenPath{std::move(file)});
    if (start.capture && !settings.presets.empty())
        pending.emplace_back(action::CaptureWithPreset{settings.presets.front()});

    // 13: the presets' global shortcuts (the first registration tells
    // nobody about failures).
    sync_presets();

    // 14-15: recent work as tabs, or the Library view.
    if (library) {
        std::vector<std::string> ids = library->pinned();
        for (auto& id : library->newest(k_reopened_newest))
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
        open_library_items(ids);
        active = 0;
    }
    if (items.empty()) show_library = true;
}

QuillotypeApp::~QuillotypeApp() = default;

void QuillotypeApp::toast(std::string text) {
    toasts.push_back(Toast{std::move(text), m_now + k_toast_seconds});
}

EditorDoc* QuillotypeApp::active_image() {
    if (active >= items.size()) return nullptr;
    return std::get_if<EditorDoc>(&items[active]);
}

void QuillotypeApp::sync_presets() {
    decltype(preset_shortcuts) now;
    for (const auto& p : settings.presets) now.emplace_back(p.id, p.name, p.hotkey);
    if (now == preset_shortcuts) return;
    const bool first = preset_shortcuts.empty();
    preset_shortcuts = std::move(now);
    if (!services.shortcuts) return;
    const auto failures = services.shortcuts->register_presets(settings.presets);
    if (first || failures.empty()) return;
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    toast("Some shortcuts could not be registered: " + joined);
}

}  // namespace qy::app::application
