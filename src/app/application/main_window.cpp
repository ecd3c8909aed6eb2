/*
 * Sets up the main window and connects the application to the desktop. run_main_window creates the
 * frame and opens the window with a callback that builds the services and hands them to the
 * application; then it runs the frame. Small adapters put the shell's clipboard and hotkeys behind
 * the service interfaces the application works with.
 */
#include "app/application/main_window.hpp"

#include "app/dialogs/file_dialogs.hpp"
#include "app/shell/app_icon.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/hotkeys.hpp"
#include "core/basics/log.hpp"

namespace qy::app::application {

using model::ClipboardService;
using model::Services;
using model::ShortcutService;

frame::WindowOptions main_window_options() {
    frame::WindowOptions o;
    o.title = "Quillotype";
    o.app_id = k_app_id;
    o.width = 1280;
    o.height = 820;
    o.min_width = 720;
    o.min_height = 480;
    o.icon = shell::icon_data_sized(128);
    o.memory_name = k_app_name;
    return o;
}

namespace {

class SystemClipboard final : public ClipboardService {
public:
    std::optional<core::RgbaImage> image() override { return m_clipboard.image(); }
    // The image arrives by value and is moved on, so a caller that gives up its image causes no
    // further pixel copy here.
    bool set_image(core::RgbaImage image) override {
        return m_clipboard.set_image(std::move(image));
    }
    bool set_picture(core::ImageRef picture) override {
        return m_clipboard.set_image(std::move(picture));
    }
    bool set_text(const std::string& text) override { return m_clipboard.set_text(text); }
    std::optional<std::string> text() override { return m_clipboard.text(); }

private:
    shell::Clipboard m_clipboard;  // logs when the clipboard is unavailable
};

class SystemShortcuts final : public ShortcutService {
public:
    // The pointer must not be null, since both methods dereference it unchecked.
    explicit SystemShortcuts(std::unique_ptr<shell::Hotkeys> hotkeys)
        : m_hotkeys(std::move(hotkeys)) {}
    std::vector<std::string> register_presets(
        const std::vector<core::CapturePreset>& presets) override {
        return m_hotkeys->register_presets(presets);
    }
    std::vector<std::string> poll() override { return m_hotkeys->poll(); }

private:
    std::unique_ptr<shell::Hotkeys> m_hotkeys;
};

}  // namespace

// Every call makes a clipboard object of its own, separate from the one in default_services.
std::shared_ptr<ClipboardService> system_clipboard() { return std::make_shared<SystemClipboard>(); }

Services default_services(frame::Frame& frame) {
    Services s;
    s.clipboard = std::make_shared<SystemClipboard>();
    // The callback holds the frame by reference, so the frame must outlive the hotkeys; the file
    // dialogs below depend on it in the same way. When creation fails, shortcuts stays null and
    // poll_jobs skips it.
    if (auto hotkeys = shell::Hotkeys::create([&frame] { frame.wake(); }))
        s.shortcuts = std::make_shared<SystemShortcuts>(std::move(*hotkeys));
    else
        log::warn("quillotype::app", "global shortcuts unavailable: {}",
                  hotkeys.error().to_string());
    s.file_dialogs = dialogs::desktop_file_dialogs([&frame] { frame.wake(); });
    return s;
}

std::unique_ptr<frame::App> make_main_app(frame::Context& context, const StartApp& start,
                                          Services services) {
    return std::make_unique<QuillotypeApp>(context, model::StartRequest{start.files, start.capture},
                                           std::move(services));
}

Result<void> run_main_window(const StartApp& start) {
    auto frame = QY_TRY(frame::Frame::create({.config_dir = shell::settings::config_dir(), .clock = {}}));
    // The callback refers to the caller's start request, which stays valid until this function
    // returns, and so throughout the run.
    QY_TRY(frame->open_window(main_window_options(), [&start](frame::Context& ctx) {
        return make_main_app(ctx, start, default_services(ctx.frame()));
    }));
    return frame->run();
}

}  // namespace qy::app::application
