#pragma once
// What the application object is given from outside: the clock, the system
// clipboard, global shortcuts, file dialogs, the desktop opener, the capture
// controller and the cameras. The program passes the real services; tests pass
// real ones where the machine has them and scripted ones for time.

#include "app/capture/controller.hpp"
#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/image_ref.hpp"
#include "core/model/presets.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qy::app::shell {
struct Settings;
}
namespace qy::capture::video::webcam {
class CameraBackend;
}
namespace qy::app::frame {
class Context;
}

namespace qy::app::model {

class LibraryPort;

// Time as the application reads it: the GUI input time of the frame (toasts,
// the autosave timer; the frame's own by default) and a monotonic instant
// (capture-window delay).
class Clock {
public:
    virtual ~Clock() = default;
    virtual double gui_time(double frame_time) const { return frame_time; }
    virtual std::chrono::steady_clock::time_point monotonic() const;
};

// A clock the test moves by hand.
class ManualClock final : public Clock {
public:
    double gui_time(double) const override { return now; }
    std::chrono::steady_clock::time_point monotonic() const override {
        return std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(now)));
    }
    double now = 0;
};

// The system clipboard for RGBA images and text.
class ClipboardService {
public:
    virtual ~ClipboardService() = default;
    virtual std::optional<core::RgbaImage> image() = 0;
    // Takes the pixels over; move a large picture in.
    virtual bool set_image(core::RgbaImage image) = 0;
    // A shared picture: the system clipboard offers the PNG bytes it keeps
    // (a fresh capture's) instead of encoding it again.
    virtual bool set_picture(core::ImageRef picture) {
        return set_image(core::RgbaImage(picture.image()));
    }
    virtual bool set_text(const std::string& text) = 0;
    virtual std::optional<std::string> text() { return std::nullopt; }
};

// Global shortcuts of capture presets.
class ShortcutService {
public:
    virtual ~ShortcutService() = default;
    // Replaces the registered shortcuts; returns one failure text per
    // shortcut that could not be registered.
    virtual std::vector<std::string> register_presets(
        const std::vector<core::CapturePreset>& presets) = 0;
    // Ids of the presets whose shortcuts were pressed, in press order.
    virtual std::vector<std::string> poll() = 0;
};

// The desktop's open- and save-file dialogs and its folder chooser. They never block the frame: the answer is
// collected by poll() on a later frame.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    struct OpenRequest {
        std::string title;
        std::string filter_name;
        std::vector<std::string> extensions;  // lower case, without the dot
        bool multiple = true;
    };
    virtual void open(const OpenRequest& request) = 0;
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;  // lower case, without the dot
    };
    struct SaveRequest {
        std::string title;
        std::string file_name;              // proposed name
        std::optional<std::string> folder;  // none: the desktop's default
        std::vector<Filter> filters;
    };
    // The save-file dialog; its answer is one path (or none) through poll().
    virtual void save(const SaveRequest& request) = 0;
    struct FolderRequest {
        std::string title;
        std::optional<std::string> folder;  // shown first; none: the default
    };
    // The folder chooser; its answer is one folder (or none) through poll().
    virtual void choose_folder(const FolderRequest& request) = 0;
    // The chosen paths of a finished dialog (empty when cancelled), once.
    virtual std::optional<std::vector<std::string>> poll() = 0;
    // A dialog is open: a new request would be dropped.
    virtual bool busy() const { return false; }
    // Draws a dialog that lives in the main window, once per frame; true
    // when it drew one (the application's own dialog then waits).
    virtual bool draw(frame::Context&) { return false; }
};

// A controller that runs nothing: it keeps what it was asked for and hands
// over the answers queued with answer(). For tests of the application.
class QueuedCaptures final : public capture_ui::CaptureController {
public:
    QueuedCaptures();
    ~QueuedCaptures() override;
    void attach(capture_ui::CaptureHooks hooks) override { m_hooks = std::move(hooks); }
    bool busy() const override { return held_busy; }
    void start(const core::CapturePreset& preset, const shell::Settings& settings) override;
    void spawn(capture_ui::HelperRequest request, core::CapturePreset preset) override;
    std::vector<capture_ui::CaptureEvent> poll() override;
    bool main_hidden() const override { return m_hidden; }
    void set_main_hidden(bool hidden) override { m_hidden = hidden; }
    std::optional<core::CapturePreset> last_started() const override { return m_last; }

    // Queues an answer for the next poll, for `preset`.
    void answer(capture_ui::HelperResponse response, const core::CapturePreset& preset);
    // Every preset started, oldest first.
    const std::vector<core::CapturePreset>& started() const { return m_started; }
    // Every follow-up request, oldest first.
    const std::vector<capture_ui::HelperRequest>& spawned() const { return m_spawned; }
    // What busy() reports.
    bool held_busy = false;
    // start() hides the main window through the hook, as the settings ask.
    bool hides = false;

private:
    capture_ui::CaptureHooks m_hooks;
    std::vector<core::CapturePreset> m_started;
    std::vector<capture_ui::HelperRequest> m_spawned;
    std::vector<capture_ui::CaptureEvent> m_answers;
    std::optional<core::CapturePreset> m_last;
    bool m_hidden = false;
};

struct Services {
    // Made and copied in one file (services.cpp), not in every file that
    // starts a model.
    Services();
    Services(const Services&);
    Services(Services&&) noexcept;
    Services& operator=(const Services&);
    Services& operator=(Services&&) noexcept;
    ~Services();

    // The settings file; empty: the usual place ($QUILLOTYPE_SETTINGS or the
    // configuration folder).
    std::filesystem::path settings_path;
    std::shared_ptr<Clock> clock;                    // default: the frame's time
    std::shared_ptr<ClipboardService> clipboard;     // none: unavailable
    std::shared_ptr<ShortcutService> shortcuts;      // none: unavailable
    std::shared_ptr<FileDialogs> file_dialogs;       // none: Open does nothing
    std::function<void(const std::string&)> opener;  // default: shell::open_path
    std::shared_ptr<capture_ui::CaptureController> capture;  // default: HelperCaptures
    // The cameras of webcam photos; default: the system's (V4L2).
    std::shared_ptr<qy::capture::video::webcam::CameraBackend> cameras;
    // Opens the capture library at the settings' folder; default: the
    // library store.
    std::function<Result<std::unique_ptr<LibraryPort>>(const std::filesystem::path&)>
        open_library;
    // Starts the font warm-up thread; off in tests that count threads.
    bool warm_up_fonts = true;
};

}  // namespace qy::app::model
