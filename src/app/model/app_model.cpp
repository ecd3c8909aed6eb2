// Building the model in start-up order, and its steps.

#include "app/model/app_model.hpp"

#include "app/capture/helper/helper.hpp"
#include "app/shell/hotkeys.hpp"
#include "app/shell/stamp_store.hpp"
#include "app/shell/util.hpp"
#include "capture/video/recorder/leftovers.hpp"
#include "core/basics/log.hpp"
#include "core/basics/temp_files.hpp"

#include <algorithm>

namespace qy::app::model {
namespace {
constexpr std::string_view k_target = "quillotype::app";
}

AppModel::AppModel(StartRequest start, Services s, double now) : services(std::move(s)) {
    if (!services.clock) services.clock = std::make_shared<Clock>();
    if (!services.capture) services.capture = std::make_shared<capture_ui::HelperCaptures>();
    if (!services.opener) services.opener = [](const std::string& p) { shell::open_path(p); };
    m_now = services.clock->gui_time(now);

    // 2: the settings.
    settings_path = services.settings_path.empty() ? shell::settings::settings_path()
                                                   : services.settings_path;
    settings = shell::Settings::load_from(settings_path);
    // The settings name imported stamp pictures by id only.
    shell::resolve_stamp_pictures(settings, shell::stamps_dir(settings_path));

    // Requests and pictures that killed runs left in the private folder.
    core::sweep_temp_dir(3600);
    // Recordings go there first: what a killed recorder left of its movie.
    qy::capture::video::recorder::sweep_leftovers(core::temp_dir());

    // 5: the capture library, with the age purge.
    const std::filesystem::path root = settings.library_root.empty()
                                           ? shell::settings::default_library_root()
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
    capture_window.open = settings.show_capture_window_on_start;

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
        tabs.open_library_items(ids);
        tabs.active = 0;
    }
    if (tabs.items.empty()) show_library = true;
}

AppModel::~AppModel() = default;

// [SECTION] Steps

void AppModel::step(double frame_time) {
    set_now(frame_time);
    sync_presets();
    files.poll();
    drain_jobs();
    run_pending();
    tabs.read_when_due();
    (void)autosave.timer(Autosave::Pointer::Free);
}

void AppModel::run_pending() {
    auto queued = std::move(pending);
    pending.clear();
    for (auto& a : queued) execute(std::move(a));
}

void AppModel::save_settings_now() {
    auto saved = settings.save_to(settings_path);  // the reason is logged there
    if (saved) {
        m_settings_failure_shown = false;
        return;
    }
    // Saves run after every change and every few seconds: one toast per run
    // of failures, not one per save.
    if (std::exchange(m_settings_failure_shown, true)) return;
    toast(fmt::format("Settings could not be saved: {}", saved.error().to_string()));
}

void AppModel::save_settings_and_index() {
    save_settings_now();
    if (library && library->changed()) (void)library->save();
}

// [SECTION] Small commands

void AppModel::toast(std::string text) {
    toasts.push_back(Toast{std::move(text), m_now + k_toast_seconds});
}

namespace {

// The toast for failures of which some are keys already taken by another
// client; none when no key was taken.
std::optional<std::string> shortcut_holder(const std::vector<std::string>& failures) {
    bool quillotype = false, program = false;
    for (const auto& f : failures) {
        quillotype |= f.find(fmt::format("taken by {}", shell::k_taken_by_quillotype)) !=
                      std::string::npos;
        program |= f.find(fmt::format("taken by {}", shell::k_taken_by_program)) !=
                   std::string::npos;
    }
    if (quillotype) return "Global shortcuts are in use by another Quillotype window";
    if (program) return "Global shortcuts are in use by another program";
    return std::nullopt;
}

}  // namespace

void AppModel::sync_presets() {
    if (hold_hotkeys) return;
    decltype(preset_shortcuts) now;
    for (const auto& p : settings.presets) now.emplace_back(p.id, p.name, p.hotkey);
    if (now == preset_shortcuts) return;
    const bool first = preset_shortcuts.empty();
    preset_shortcuts = std::move(now);
    if (!services.shortcuts) return;
    const auto failures = services.shortcuts->register_presets(settings.presets);
    // The keys are grabbed once this returns: from here a press reaches us.
    log::info("quillotype::shortcuts", "preset shortcuts registered ({} failed)", failures.size());
    if (failures.empty()) return;
    if (first) {
        // At start only keys another window holds are worth a word: a second
        // Quillotype would otherwise sit there with every shortcut dead.
        if (const auto holder = shortcut_holder(failures)) toast(*holder);
        return;
    }
    std::string joined;
    for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
    toast("Some shortcuts could not be registered: " + joined);
}

void AppModel::start_capture(const core::CapturePreset& preset) {
    if (services.capture->busy()) return;
    if (EditorDoc* image = tabs.active_image()) image->commit_text_edit();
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
    capture_ui::helper::log_timing("capture started");
    services.capture->start(preset, settings);
}

void AppModel::replace_library(std::unique_ptr<LibraryPort> next) {
    // Edits of tabs from the old library go to the old library.
    if (library) autosave.save_library_items_now(10.0);
    if (library && library->changed()) (void)library->save();
    for (auto& item : tabs.items) std::visit([](auto& d) { d.library_id.reset(); }, item);
    library = std::move(next);
    // Ids and thumbnails of the old library mean nothing in the new one.
    library_view.selected.clear();
    ++library_generation;
}

std::vector<Job> AppModel::wait_for_jobs(double seconds) { return m_jobs.drain_within(seconds); }

}  // namespace qy::app::model
