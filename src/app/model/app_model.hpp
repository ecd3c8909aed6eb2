#pragma once
// The application without its window: settings, library, the open
// documents (tabs), the job channel, the current dialog, toasts and the
// queued commands, and every command that needs no window. The main window
// draws it and appends commands; tests drive it headless. Everything here
// runs on the GUI thread; workers get copies and answer through the job
// channel.

#include "app/model/autosave.hpp"
#include "app/model/item.hpp"
#include "app/model/job.hpp"
#include "app/model/library_port.hpp"
#include "app/model/services.hpp"
#include "app/shell/settings.hpp"
#include "app/vocabulary/action.hpp"
#include "app/vocabulary/dialog.hpp"
#include "core/model/tools.hpp"
#include "core/model/edit.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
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
inline constexpr double k_autosave_delay = 2.0;
inline constexpr std::size_t k_reopened_newest = 8;

// A preset's repeated captures still to take.
struct TimeLapse {
    core::CapturePreset preset;
    std::uint32_t remaining = 0;
    std::chrono::steady_clock::time_point due;
};

// A picture shared or copied from a HiDPI capture, scaled down by the
// capture's factor (above 1.01; halves rounded away from zero, at least 1).
core::RgbaImage downscale_for_share(core::RgbaImage image, float scale_factor);

// Reads the picture at `path` for a new stamp on a worker (a raster one is
// kept under `stamps`) and answers with job::StampImported.
void import_stamp_file(const std::string& path, const std::filesystem::path& stamps,
                       JobChannel::Sender tx);

// The saved programs after `program` was chosen: moved or inserted at the
// front, at most 8 kept.
inline constexpr std::size_t k_max_share_programs = 8;
void remember_program(std::vector<std::string>& programs, const std::string& program);

// What the command line asks of a normal start.
struct StartRequest {
    std::vector<std::string> files;
    bool capture = false;
};

// The autosave bookkeeping (`autosaving`, `autosave_due`) is a part of the
// model, so the rest of the program reads it by those names.
class AppModel : public AutosaveBook {
public:
    // Builds the state in start-up order at GUI time `now`; never fails
    // (what fails is logged and left out).
    AppModel(StartRequest start, Services services, double now);
    virtual ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // [SECTION] Steps
    // One step without a window at the frame's time (the clock's when it is
    // a manual one): a file dialog's answer, the workers' answers, the
    // queued commands, the tabs still to read and the autosave timer. The
    // window's logic step runs the same parts in this order between its own.
    void step(double frame_time);
    void set_now(double frame_time) { m_now = services.clock->gui_time(frame_time); }
    // The answer of the open file dialog, once it is there.
    void poll_file_dialogs();
    // Every worker's answer waiting now, in sending order.
    void drain_jobs();
    // The queued commands, in order (commands queued meanwhile wait).
    void run_pending();
    // Placeholder tabs are read once the first frame is drawn, or at once
    // when one is the active tab.
    void read_tabs_when_due();
    // Seconds after which the autosave timer wants to look again, if it is
    // running. `pointer_held`: a gesture is under way, the save waits.
    std::optional<double> autosave_timer(bool pointer_held);

    // [SECTION] Commands, toasts, jobs
    // Any command; Quit and ShowHelp only ask the window (quit_requested,
    // help_requested).
    void execute(Action action);
    // A command of the table not built yet: a toast names it.
    void not_available(const Action& action);
    // Copy and Cut, Paste, and the images the commands share.
    void copy(bool cut);
    void paste();
    // Copy All of the active image: flattened by a worker, handed to the
    // clipboard when the picture comes back (copy_all_ready).
    void copy_all();
    void copy_all_ready(job::ClipboardPicture picture);
    // Every other write to the clipboard calls this, so a Copy All still
    // flattening never replaces what was copied after it.
    void clipboard_written() { ++m_clipboard_serial; }
    bool copies_flattening() const { return m_copies_flattening > 0; }
    std::optional<core::RgbaImage> active_flattened();
    core::RgbaImage maybe_downscale(core::RgbaImage image);
    // Save and Save As of the active tab; the file is written off the GUI
    // thread and reported by a job.
    void save_active(bool save_as);
    void share_active(core::ShareDestination destination);
    void share_item(std::size_t index, core::ShareDestination destination);
    void save_settings_now();
    void item_saved(job::ItemSaved saved);
    void stamp_imported(job::StampImported imported);
    void toast(std::string text);
    void handle_job(Job job);
    // An answer of a file dialog this model asked for (Open, Save As,
    // share to a file, Import Stamp).
    void file_dialog_answered(std::vector<std::string> paths);
    void start_capture(const core::CapturePreset& preset);
    // Registers the presets' global shortcuts again when they changed.
    void sync_presets();

    // [SECTION] Items
    void open_item(Item item);
    void open_path(const std::string& path);
    void open_library_item(const std::string& id, bool activate);
    // Opens these library items as tabs at the end, in this order, as
    // open_library_item does without activation; only the tab shown first
    // (index `active` when no tab was open) is read now, the other images
    // are placeholders read by read_pending_tabs.
    void open_library_items(const std::vector<std::string>& ids);
    // Starts one worker reading every placeholder tab not yet being read;
    // the logic step calls it once the first frame is drawn, or at once
    // when a placeholder is the active tab.
    void read_pending_tabs();
    // A placeholder's project arrived: the tab becomes the image, or goes
    // (with the error logged) when the read failed.
    void tab_read(job::TabRead read);
    void close_item(std::size_t index);
    // Close and Close All as the user asks them: a tab whose edits would be
    // lost (a file with unsaved changes, a picture kept nowhere) is only
    // closed after the Unsaved Changes question; library tabs close as
    // close_item does.
    void request_close(std::size_t index);
    void request_close_all();
    // The question's answers: save the tab (to its file, else through Save
    // As) and close it once written; or close it as it is.
    void save_and_close(TabId tab, bool then_all);
    void discard_and_close(TabId tab, bool then_all);
    // Closing this tab would lose work.
    bool would_lose_work(const Item& item) const;
    // Drops the tabs of these library items without saving them.
    void close_library_items(const std::vector<std::string>& ids);
    // Stores a new document in the library (when there is one) and opens
    // it; returns its library id.
    std::optional<std::string> add_capture(core::Document document, bool activate);
    EditorDoc* active_image();
    // The one lookup of a tab by its identity: where it is now, or nothing
    // once it was closed.
    std::optional<std::size_t> tab_index(TabId tab) const;
    Item* find_tab(TabId tab);
    // The tab when it is an image (not a video or a placeholder).
    EditorDoc* find_image(TabId tab);
    // The "Open With" picker: the chosen program is stored and shared to.
    void choose_share_program();

    // [SECTION] Text recognition
    // True when both models are there (the pending command is dropped);
    // otherwise opens the Text Recognition dialog holding it.
    bool ensure_models(Action pending_command);
    // Grab Text over the active image: the area, else its pixel selection's
    // box, else all of it.
    void start_grab_text(std::optional<core::Rect> area);
    // Recognises text and QR codes of `image` on a worker; without models the
    // image is kept as a capture first.
    void ocr_image(core::RgbaImage image, std::string title, bool copy_only);
    // The Text Recognition dialog's Download: one detached worker.
    void start_model_download();
    // Stores a program chosen in the "Open With" picker and queues its share
    // command; a path that is not valid UTF-8 cannot be stored as text and
    // run again, so it is refused with a toast.
    void program_chosen(const std::string& path);

    // [SECTION] Autosave
    void flush_item_autosave(std::size_t index);
    // Writes every library image with unsaved changes now, on this thread
    // (the exit save). Waits for running autosaves of the same items first.
    void save_library_items_now(double wait_seconds);
    // Swaps the library (Preferences): every library tab is written first.
    void replace_library(std::unique_ptr<LibraryPort> library);
    void save_settings_and_index();

    // [SECTION] State (the names the rest of the program reads)
    Settings settings;
    std::filesystem::path settings_path;
    std::unique_ptr<LibraryPort> library;
    std::vector<Item> items;
    std::vector<Toast> toasts;
    std::optional<Dialog> dialog;
    std::vector<Action> pending;
    std::optional<std::string> status;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> preset_shortcuts;
    std::optional<TimeLapse> timelapse;
    std::chrono::steady_clock::time_point capture_window_after;
    std::size_t active = 0;
    std::uint64_t clipboard_stamp = 0;
    // The objects of the last object Copy or Cut, as they were.
    std::vector<core::Object> copied_objects;
    bool show_library = false;
    bool quit_confirmed = false;
    // A Quit command ran; the window closes.
    bool quit_requested = false;
    // A help article a command asked for; the window opens it.
    std::optional<std::string_view> help_requested;
    core::Tool tool = core::Tool::arrow;
    // The style bar's gesture ("Change Properties").
    core::EditGesture style_gesture;
    // The file dialog open now asks for a program ("Open With").
    bool choosing_program = false;
    // Image tabs closed since the window last looked (it drops what it
    // keeps for them).
    std::vector<TabId> closed_tabs;
    // Placeholder tabs wait for this before they are read.
    bool first_frame_drawn = false;
    Services services;

    JobChannel::Sender job_sender() const { return m_jobs.sender(); }
    // GUI input time of the current frame (the clock's, in tests).
    double now() const { return m_now; }

private:
    void handle_autosave_done(job::AutosaveDone done);
    bool start_autosave(const std::string& id, const core::Document& doc);
    // The one rule for handing a library tab's unsaved edits to a writer:
    // from the timer and Show Library (`closing` false: nothing while the
    // item is being written or a gesture runs), or as the tab closes (its
    // edits wait behind a running write; a gesture is over).
    void write_back(EditorDoc& image, bool closing);
    void write_to_file(TabId tab, std::string path);

    // What the open file dialog was asked for.
    struct OpenFiles {};
    struct SaveItem {
        TabId tab;
    };
    struct ShareToFile {
        TabId tab;
        core::ShareDestination destination;
    };
    struct ImportStampFile {};
    std::optional<std::variant<OpenFiles, SaveItem, ShareToFile, ImportStampFile>> m_file_request;
    JobChannel m_jobs;
    double m_now = 0;
    std::uint64_t m_clipboard_serial = 0;  // one per write to the clipboard
    int m_copies_flattening = 0;           // Copy All workers not yet answered
    // The tab to close once its save reports, and whether a Close All goes
    // on after it.
    struct CloseAfterSave {
        TabId tab;
        bool then_all = false;
    };
    std::optional<CloseAfterSave> m_close_after_save;
    // Library items the start could not open, told once in one toast when
    // the last tab has been read.
    std::size_t m_unopened = 0;
    void report_unopened();
};

}  // namespace qy::app::model
