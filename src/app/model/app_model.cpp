// Building the model in start-up order, and its steps.

#include "app/model/app_model.hpp"

#include "app/capture/helper/helper.hpp"
#include "app/shell/stamp_store.hpp"
#include "app/shell/util.hpp"
#include "capture/video/recorder/leftovers.hpp"
#include "core/basics/log.hpp"
#include "core/basics/temp_files.hpp"
#include "core/basics/utf8.hpp"

#include <algorithm>

namespace qy::app::model {
namespace {
constexpr std::string_view k_target = "quillotype::app";
}

const std::optional<std::string>& library_identity(const Item& item) {
    return std::visit([](const auto& d) -> const std::optional<std::string>& { return d.library_id; },
                      item);
}

TabId tab_of(const Item& item) {
    return std::visit([](const auto& d) { return d.tab; }, item);
}

void remember_program(std::vector<std::string>& programs, const std::string& program) {
    std::erase(programs, program);
    programs.insert(programs.begin(), program);
    if (programs.size() > k_max_share_programs) programs.resize(k_max_share_programs);
}

AppModel::AppModel(StartRequest start, Services s, double now) : services(std::move(s)) {
    if (!services.clock) services.clock = std::make_shared<Clock>();
    if (!services.capture) services.capture = std::make_shared<capture::HelperCaptures>();
    if (!services.opener) services.opener = [](const std::string& p) { util::open_path(p); };
    m_now = services.clock->gui_time(now);

    // 2: the settings.
    settings_path = services.settings_path.empty() ? settings::settings_path()
                                                   : services.settings_path;
    settings = Settings::load_from(settings_path);
    // The settings name imported stamp pictures by id only.
    shell::resolve_stamp_pictures(settings, shell::stamps_dir(settings_path));

    // Requests and pictures that killed runs left in the private folder.
    core::sweep_temp_dir(3600);
    // Recordings go there first: what a killed recorder left of its movie.
    qy::capture::video::recorder::sweep_leftovers(core::temp_dir());

    // 5: the capture library, with the age purge.
    const std::filesystem::path root = settings.library_root.empty()
                                           ? settings::default_library_root()
                                           : std::filesystem::path(settings.library_root);
    if (!services.open_library) services.open_library = model::open_library;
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

AppModel::~AppModel() = default;

// [SECTION] Steps

void AppModel::step(double frame_time) {
    set_now(frame_time);
    sync_presets();
    poll_file_dialogs();
    drain_jobs();
    run_pending();
    read_tabs_when_due();
    (void)autosave_timer(false);
}

void AppModel::run_pending() {
    auto queued = std::move(pending);
    pending.clear();
    for (auto& a : queued) execute(std::move(a));
}

void AppModel::read_tabs_when_due() {
    const bool shown_pending =
        active < items.size() && std::holds_alternative<PendingDoc>(items[active]);
    if (first_frame_drawn || shown_pending) read_pending_tabs();
}

void AppModel::poll_file_dialogs() {
    if (!services.file_dialogs) return;
    auto chosen = services.file_dialogs->poll();
    if (!chosen) return;
    if (std::exchange(choosing_program, false)) {
        if (!chosen->empty()) program_chosen(chosen->front());
    } else {
        file_dialog_answered(std::move(*chosen));
    }
}

void AppModel::save_settings_and_index() {
    (void)settings.save_to(settings_path);  // failures are logged there
    if (library && library->changed()) (void)library->save();
}

// [SECTION] Small commands

void AppModel::toast(std::string text) {
    toasts.push_back(Toast{std::move(text), m_now + k_toast_seconds});
}

EditorDoc* AppModel::active_image() {
    if (active >= items.size()) return nullptr;
    return std::get_if<EditorDoc>(&items[active]);
}

std::optional<std::size_t> AppModel::tab_index(TabId tab) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (tab_of(items[i]) == tab) return i;
    return std::nullopt;
}

Item* AppModel::find_tab(TabId tab) {
    const auto i = tab_index(tab);
    return i ? &items[*i] : nullptr;
}

EditorDoc* AppModel::find_image(TabId tab) {
    Item* item = find_tab(tab);
    return item ? std::get_if<EditorDoc>(item) : nullptr;
}

void AppModel::sync_presets() {
    decltype(preset_shortcuts) now;
    for (const auto& p : settings.presets) now.emplace_back(p.id, p.name, p.hotkey);
    if (now == preset_shortcuts) return;
    const bool first = preset_shortcuts.empty();
    preset_shortcuts = std::move(now);
    if (!services.shortcuts) return;
    const auto failures = services.shortcuts->register_presets(settings.presets);
    // The keys are grabbed once this returns: from here a press reaches us.
    log::info("quillotype::shortcuts", "preset shortcuts registered ({} failed)", failures.size());
    if (first || failures.empty()) return;
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    toast("Some shortcuts could not be registered: " + joined);
}

void AppModel::program_chosen(const std::string& path) {
    if (qy::lossy_utf8(path) != path) {
        toast("This program cannot be used: its path is not valid UTF-8");
        return;
    }
    remember_program(settings.share_programs, path);
    (void)settings.save_to(settings_path);  // failures are logged there
    pending.emplace_back(action::Share{core::ShareDestination::Program{path}});
}

void AppModel::start_capture(const core::CapturePreset& preset) {
    if (services.capture->busy()) return;
    if (EditorDoc* image = active_image()) image->commit_text_edit();
    if (std::holds_alternative<core::selection_kind::Clipboard>(preset.selection)) {
        pending.emplace_back(action::NewFromClipboard{});
        return;
    }
    if (std::holds_alternative<core::selection_kind::Webcam>(preset.selection)) {
        pending.emplace_back(action::WebcamPhoto{});
        return;
    }
    if (preset.delay.is_time_lapse()) {
        const std::uint32_t wait =
            (preset.delay.enabled ? preset.delay.seconds : 0) + *preset.delay.repeat_interval;
        timelapse = TimeLapse{preset, preset.delay.repeat_count - 1,
                              services.clock->monotonic() + std::chrono::seconds(wait)};
    } else {
        timelapse.reset();
    }
    capture::helper::log_timing("capture started");
    services.capture->start(preset, settings);
}

}  // namespace qy::app::model
