#pragma once
// The application model without a window or an X server, over a real
// settings file and library folder in a private temporary folder, with a
// hand-moved clock. Steps stand for the window's frames.

#include "app/app_services.hpp"
#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace qy::app::test {

// Text recognition finds no models in an empty folder, whatever the machine has.
struct NoModels {
    std::optional<std::string> old;
    explicit NoModels(const std::filesystem::path& empty) {
        if (const char* v = std::getenv("QUILLOTYPE_OCR_MODELS")) old = v;
        std::filesystem::create_directories(empty);
        ::setenv("QUILLOTYPE_OCR_MODELS", empty.c_str(), 1);
    }
    ~NoModels() {
        if (old)
            ::setenv("QUILLOTYPE_OCR_MODELS", old->c_str(), 1);
        else
            ::unsetenv("QUILLOTYPE_OCR_MODELS");
    }
};

struct ModelRun : DrivesCommands<ModelRun>, RunFolders {
    std::unique_ptr<model::AppModel> app;
    std::shared_ptr<model::ManualClock> clock = std::make_shared<model::ManualClock>();
    std::shared_ptr<model::QueuedCaptures> captures = std::make_shared<model::QueuedCaptures>();
    std::shared_ptr<ScriptedClipboard> clipboard = std::make_shared<ScriptedClipboard>();
    std::shared_ptr<model::FileDialogs> file_dialogs;
    std::shared_ptr<model::ShortcutService> shortcuts;  // none: unavailable
    // Writes the settings (defaults changed by `edit`) and builds the model
    // as a first frame would have been drawn.
    bool start(std::vector<std::string> files = {}, bool capture = false,
               const std::function<void(shell::Settings&)>& edit = {}) {
        shell::Settings s = shell::Settings::make_default();
        s.library_root = library_root().string();
        if (edit) edit(s);
        if (!s.save_to(settings_path())) return false;
        model::Services services;
        services.settings_path = settings_path();
        services.clock = clock;
        services.capture = captures;
        services.clipboard = clipboard;
        services.file_dialogs = file_dialogs;
        services.shortcuts = shortcuts;
        services.warm_up_fonts = false;
        services.open_library = library_opener();
        app = std::make_unique<model::AppModel>(model::StartRequest{std::move(files), capture},
                                                std::move(services), 0.0);
        app->tabs.first_frame_drawn = true;
        return true;
    }

    void frame(int n = 1) {
        for (int i = 0; i < n; ++i) app->step(0.0);
    }

    // The folders' and NoModels' setenv run after this: a worker of this run
    // still reading the environment would read it while it is rewritten.
    ~ModelRun() {
        app.reset();
        (void)qy::test::poll_until([] { return model::running_jobs() == 0; }, std::chrono::seconds(30));
    }
};

}  // namespace qy::app::test
