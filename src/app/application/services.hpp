#pragma once
// What the application object is given from outside: the clock, the system
// clipboard, global shortcuts, file dialogs, the desktop opener and the
// capture controller. The program passes the real services; tests pass
// real ones where the machine has them and scripted ones for time.

#include "core/error.hpp"
#include "core/pixels.hpp"
#include "core/presets.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qy::app {
struct Settings;
}
namespace qy::app::frame {
class Context;
}

namespace qy::app::application {

class LibraryPort;

// Time as the application reads it: the GUI input time of the frame (toasts,
// the autosave timer) and a monotonic instant (capture-window delay).
class Clock {
public:
    virtual ~Clock() = default;
    virtual double gui_time(frame::Context& context) const;
    virtual std::chrono::steady_clock::time_point monotonic() const;
};

// A clock the test moves by hand.
class ManualClock final : public Clock {
public:
    double gui_time(frame::Context&) const override { return now; }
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
    virtual bool set_image(const core::RgbaImage& image) = 0;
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

// The desktop's open-file dialog. It never blocks the frame: the answer is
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
    // The chosen paths of a finished dialog (empty when cancelled), once.
    virtual std::optional<std::vector<std::string>> poll() = 0;
    // A dialog is open: a new request would be dropped.
    virtual bool busy() const { return false; }
};

// Runs capture helpers. Until the capture helper exists in the program the
// default controller only remembers what it was asked to capture.
class CaptureController {
public:
    virtual ~CaptureController() = default;
    virtual bool busy() const = 0;
    // Drops the preset while a capture runs.
    virtual void start(const core::CapturePreset& preset, const Settings& settings) = 0;
    // A copy of the preset most recently started.
    virtual std::optional<core::CapturePreset> last_started() const = 0;
};

class QueuedCaptures final : public CaptureController {
public:
    bool busy() const override { return false; }
    void start(const core::CapturePreset& preset, const Settings&) override;
    std::optional<core::CapturePreset> last_started() const override { return m_last; }
    // Every preset started, oldest first.
    const std::vector<core::CapturePreset>& started() const { return m_started; }

private:
    std::vector<core::CapturePreset> m_started;
    std::optional<core::CapturePreset> m_last;
};

struct Services {
    // The settings file; empty: the usual place ($QUILLOTYPE_SETTINGS or the
    // configuration folder).
    std::filesystem::path settings_path;
    std::shared_ptr<Clock> clock;                    // default: the frame's time
    std::shared_ptr<ClipboardService> clipboard;     // none: unavailable
    std::shared_ptr<ShortcutService> shortcuts;      // none: unavailable
    std::shared_ptr<FileDialogs> file_dialogs;       // none: Open does nothing
    std::function<void(const std::string&)> opener;  // default: util::open_path
    std::shared_ptr<CaptureController> capture;      // default: QueuedCaptures
    // Opens the capture library at the settings' folder; default: the
    // library store.
    std::function<Result<std::unique_ptr<LibraryPort>>(const std::filesystem::path&)>
        open_library;
    // Starts the font warm-up thread; off in tests that count threads.
    bool warm_up_fonts = true;
};

}  // namespace qy::app::application
