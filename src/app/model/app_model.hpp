#pragma once
// The application without its window. It owns the state every part reads
// (settings, library, the current dialog, toasts, the queued commands, the
// tool) and composes the parts that own the rest: the open items (tabs), the
// clipboard and sharing, autosave, text recognition and the file-dialog
// requests; capture intake (capture_intake.hpp) works on it. The main window
// draws it and appends commands; tests drive it headless. Everything here
// runs on the GUI thread; workers get copies and answer through the jobs.

#include "app/model/autosave.hpp"
#include "app/model/capture_window.hpp"
#include "app/model/composition.hpp"
#include "app/model/file_requests.hpp"
#include "app/model/item.hpp"
#include "app/model/job.hpp"
#include "app/model/library_port.hpp"
#include "app/model/library_view.hpp"
#include "app/model/services.hpp"
#include "app/model/sharing.hpp"
#include "app/model/tabs.hpp"
#include "app/model/text_recognition.hpp"
#include "app/shell/settings.hpp"
#include "app/vocabulary/action.hpp"
#include "app/vocabulary/dialog.hpp"
#include "core/model/edit.hpp"
#include "core/model/tools.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace qy::app::model {

using vocabulary::Action;
using vocabulary::Dialog;
namespace action = vocabulary::action;
namespace dialog = vocabulary::dialog;

struct Toast {
    std::string text;
    double expires = 0;  // GUI input time: creation + 3.5 s
};

inline constexpr double k_toast_seconds = 3.5;
inline constexpr std::size_t k_reopened_newest = 8;

// A preset's repeated captures still to take.
struct TimeLapse {
    core::CapturePreset preset;
    std::uint32_t remaining = 0;
    std::chrono::steady_clock::time_point due;
};

// What the command line asks of a normal start.
struct StartRequest {
    std::vector<std::string> files;
    bool capture = false;
};

class AppModel final {
public:
    // Builds the state in start-up order at GUI time `now`; never fails
    // (what fails is logged and left out).
    AppModel(StartRequest start, Services services, double now);
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // [SECTION] Steps
    // One step without a window at the frame's time (the clock's when it is
    // a manual one): a file dialog's answer, the workers' answers, the
    // queued commands, the tabs still to read and the autosave timer. The
    // window's logic step runs the same parts in this order between its own.
    void step(double frame_time);
    void set_now(double frame_time) { m_now = services.clock->gui_time(frame_time); }
    // Every worker's answer waiting now, in sending order.
    void drain_jobs();
    // The queued commands, in order (commands queued meanwhile wait).
    void run_pending();

    // [SECTION] Commands, toasts, jobs
    // Any command; Quit and ShowHelp only ask the window (quit_requested,
    // help_requested).
    void execute(Action action);
    // A command of the table not built yet: a toast names it.
    void not_available(const Action& action);
    void toast(std::string text);
    void handle_job(Job job);
    void start_capture(const core::CapturePreset& preset);
    // Registers the presets' global shortcuts again when they changed.
    void sync_presets();
    void stamp_imported(job::StampImported imported);
    // Writes the settings file. The first failure after a good save is
    // shown once in a toast; later ones are only logged.
    void save_settings_now();
    void save_settings_and_index();

    // [SECTION] Preferences
    // Opens the desktop's folder chooser; its answer applies when it comes,
    // if Preferences is still open then.
    void choose_folder(FolderPurpose purpose);
    void folder_chosen(FolderPurpose purpose, const std::string& path);
    // Opens the library at `root` and makes it the program's (tabs of the
    // old one are written first); a folder that cannot be opened keeps the
    // old library and `library_root`, logged and told in a toast.
    void change_library(const std::filesystem::path& root);

    // Swaps the library (Preferences): every library tab is written first.
    void replace_library(std::unique_ptr<LibraryPort> library);

    // [SECTION] State (the names the rest of the program reads)
    shell::Settings settings;
    std::filesystem::path settings_path;
    std::unique_ptr<LibraryPort> library;
    std::vector<Toast> toasts;
    std::optional<Dialog> dialog;
    std::vector<Action> pending;
    std::optional<std::string> status;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> preset_shortcuts;
    std::optional<TimeLapse> timelapse;
    // The Capture window's working preset, chosen row, tab and open flag.
    CaptureWindowState capture_window;
    std::chrono::steady_clock::time_point capture_window_after;
    bool show_library = false;
    // The Library view's filter, sort, tile size and selection.
    LibraryView library_view;
    // Library items whose thumbnail an autosave rewrote since the window
    // last looked (it drops their textures).
    std::vector<std::string> refreshed_thumbs;
    // Counts library replacements: what the window keeps of the old
    // library (thumbnails) goes when it changes.
    std::uint64_t library_generation = 0;
    bool quit_confirmed = false;
    // Set with quit_confirmed by a quit that restarts the program.
    bool explicit_quit = false;
    // A shortcut field is being typed into: the presets' global shortcuts
    // are registered again only once it is left, never half-typed.
    bool hold_hotkeys = false;
    // A Quit command ran; the window closes.
    bool quit_requested = false;
    // A help article a command asked for; the window opens it.
    std::optional<std::string_view> help_requested;
    core::Tool tool = core::Tool::Arrow;
    // The style bar's gesture ("Change Properties").
    core::EditGesture style_gesture;
    Services services;

    // [SECTION] The parts
    // The open items and the active tab.
    Tabs tabs{*this};
    // Copy, paste and the share destinations.
    Sharing sharing{*this};
    // Writing library tabs back to their projects.
    Autosave autosave{*this};
    // Grab Text and the models it needs.
    TextRecognition recognition{*this};
    // The file-dialog question open now, if any.
    FileRequests files{*this};
    // Templates, Combine Images and slide shows of the selected captures.
    Composition composition{*this};

    JobChannel::Sender job_sender() const { return m_jobs.sender(); }
    // Waits until a worker answered or `seconds` pass, then takes every
    // answer there (the exit save waits so for autosaves).
    std::vector<Job> wait_for_jobs(double seconds);
    // GUI input time of the current frame (the clock's, in tests).
    double now() const { return m_now; }

private:
    JobChannel m_jobs;
    double m_now = 0;
    // A settings save failed and the toast saying so was shown.
    bool m_settings_failure_shown = false;
};

}  // namespace qy::app::model
