#pragma once
// The application object in a real main window under Xvfb, with a real
// settings file and library folder in a private temporary folder, and a
// hand-moved clock.

#include "app/application/main_window.hpp"
#include "app/application/quillotype_app.hpp"
#include "core/model/document.hpp"
#include "core/formats/project.hpp"
#include "test_apps.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace qy::app::test {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("qy-app-test-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A library over a real folder for the application's side of the store:
// project files under the root, thumbnails in .thumbnails, the index kept
// in memory (what the application reads and touches).
class FolderLibrary final : public application::LibraryPort {
public:
    struct Entry {
        application::LibraryEntry e;
        bool pinned = false;
        bool trashed = false;
        std::int64_t created = 0;
        std::int64_t modified = 0;
    };

    explicit FolderLibrary(std::filesystem::path root) : m_root(std::move(root)) {}

    std::filesystem::path root() const override { return m_root; }
    std::optional<application::LibraryEntry> get(const std::string& id) const override {
        for (const auto& x : entries)
            if (x.e.id == id) return x.e;
        return std::nullopt;
    }
    std::vector<std::string> pinned() const override {
        std::vector<std::string> out;
        for (const auto& x : entries)
            if (x.pinned && !x.trashed) out.push_back(x.e.id);
        return out;
    }
    std::vector<std::string> newest(std::size_t n) const override {
        std::vector<const Entry*> live;
        for (const auto& x : entries)
            if (!x.trashed) live.push_back(&x);
        std::stable_sort(live.begin(), live.end(),
                         [](auto* a, auto* b) { return a->created > b->created; });
        std::vector<std::string> out;
        for (std::size_t i = 0; i < live.size() && i < n; ++i) out.push_back(live[i]->e.id);
        return out;
    }
    std::filesystem::path thumbnail_path(const std::string& id) const override {
        return m_root / ".thumbnails" / (id + ".png");
    }
    bool changed() const override { return dirty; }
    Result<void> save() override {
        ++saves;
        dirty = false;
        return {};
    }
    void touch(const std::string& id, std::uint32_t w, std::uint32_t h) override {
        for (auto& x : entries)
            if (x.e.id == id) {
                x.modified = ++clock;
                x.e.width = w;
                x.e.height = h;
            }
        dirty = true;
    }
    std::size_t purge_older_than(std::uint32_t days) override {
        purged_days = days;
        const auto before = entries.size();
        std::erase_if(entries, [](const Entry& x) { return x.created < 0 && !x.pinned; });
        if (entries.size() != before) dirty = true;
        return before - entries.size();
    }
    Result<std::string> add_document(const core::Document& doc) override {
        const std::string id = "item" + std::to_string(entries.size() + 1);
        QY_TRY(add_file(id, doc));
        return id;
    }

    // Recordings: the file is kept where it is and its kind remembered.
    Result<std::string> add_media(const std::filesystem::path& source,
                                  application::LibraryKind kind, const core::CaptureMetadata&,
                                  float, std::uint32_t w, std::uint32_t h,
                                  const core::RgbaImage*) override {
        if (refuse_media) return fail("no room for recordings");
        const std::string id = "item" + std::to_string(entries.size() + 1);
        Entry x;
        x.e = {id, source.filename().string(), kind, w, h, id};
        entries.push_back(x);
        return id;
    }

    // Writes the document's project file and makes its entry.
    Result<void> add_file(const std::string& id, const core::Document& doc,
                          std::int64_t created = 0, bool pin = false) {
        std::filesystem::create_directories(m_root / "Captures");
        std::filesystem::create_directories(m_root / ".thumbnails");
        const std::string file = "Captures/" + id + ".qyproj";
        QY_TRY(core::project::save(doc, m_root / file));
        Entry x;
        x.e = {id, file, application::LibraryKind::image, doc.base.width(), doc.base.height(),
               id};
        x.pinned = pin;
        x.created = created;
        entries.push_back(x);
        return {};
    }
    Entry* find(const std::string& id) {
        for (auto& x : entries)
            if (x.e.id == id) return &x;
        return nullptr;
    }

    std::vector<Entry> entries;
    bool dirty = false;
    int saves = 0;
    std::int64_t clock = 100;
    std::optional<std::uint32_t> purged_days;
    bool refuse_media = false;

private:
    std::filesystem::path m_root;
};

class ScriptedClipboard final : public application::ClipboardService {
public:
    std::optional<core::RgbaImage> image() override { return held; }
    bool set_image(core::RgbaImage i) override {
        held = std::move(i);
        return true;
    }
    bool set_text(const std::string& t) override {
        text = t;
        return true;
    }
    std::optional<core::RgbaImage> held;
    std::string text;
};

// Answers each file dialog with the next queued path ("" cancels) and keeps
// what the last open and save dialogs were asked.
class AnswerDialogs final : public application::FileDialogs {
public:
    void open(const OpenRequest& r) override {
        last_open = r;
        ++asked;
    }
    void save(const SaveRequest& r) override {
        last_save = r;
        ++asked;
    }
    std::optional<std::vector<std::string>> poll() override {
        if (asked == answered || answers.empty()) return std::nullopt;
        ++answered;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a.empty() ? std::vector<std::string>{} : std::vector<std::string>{a};
    }
    int asked = 0, answered = 0;
    std::vector<std::string> answers;
    OpenRequest last_open;
    SaveRequest last_save;
};

// A plain shape object over `r`.
inline core::Object box_object(core::Rect r) {
    core::ShapeObj shape;
    shape.rect = r;
    core::Object o;
    o.kind = shape;
    return o;
}

inline core::RgbaImage solid(std::uint32_t w, std::uint32_t h, core::Rgba8 c) {
    auto img = *core::RgbaImage::create(w, h);
    img.fill(c);
    return img;
}

// One application in its main window.
struct AppRun {
    ScopedConfigHome home;
    TempDir dir;
    std::unique_ptr<frame::Harness> h;
    frame::WindowId id = 0;
    application::QuillotypeApp* app = nullptr;
    std::shared_ptr<application::ManualClock> clock =
        std::make_shared<application::ManualClock>();
    std::shared_ptr<application::QueuedCaptures> captures =
        std::make_shared<application::QueuedCaptures>();
    // Replaces `captures` when set (the real helper runner, say).
    std::shared_ptr<application::CaptureController> controller;
    std::shared_ptr<ScriptedClipboard> clipboard = std::make_shared<ScriptedClipboard>();
    std::shared_ptr<application::ClipboardService> clipboard_service;  // set: used instead
    std::shared_ptr<application::ShortcutService> shortcuts;
    std::shared_ptr<application::FileDialogs> file_dialogs;
    std::shared_ptr<qy::capture::video::webcam::CameraBackend> cameras;  // none: the system's
    FolderLibrary* library = nullptr;  // owned by the app once started
    std::unique_ptr<FolderLibrary> library_to_give;

    std::filesystem::path settings_path() const { return dir.path / "settings.json"; }
    std::filesystem::path library_root() const { return dir.path / "library"; }

    // A library that start-up will open.
    FolderLibrary& make_library() {
        library_to_give = std::make_unique<FolderLibrary>(library_root());
        library = library_to_give.get();
        return *library;
    }

    // Writes the settings (defaults changed by `edit`) and opens the window.
    bool start(std::vector<std::string> files = {}, bool capture = false,
               const std::function<void(Settings&)>& edit = {}) {
        Settings s = Settings::make_default();
        s.library_root = library_root().string();
        if (edit) edit(s);
        if (!s.save_to(settings_path())) return false;
        h = make_harness();
        if (!h) return false;
        application::Services services;
        services.settings_path = settings_path();
        services.clock = clock;
        services.capture = controller ? controller : captures;
        services.clipboard = clipboard_service ? clipboard_service : clipboard;
        services.shortcuts = shortcuts;
        services.file_dialogs = file_dialogs;
        services.cameras = cameras;
        services.warm_up_fonts = false;
        services.open_library = [this](const std::filesystem::path&)
            -> Result<std::unique_ptr<application::LibraryPort>> {
            // Without a prepared folder library, the real store.
            if (!library_to_give) return application::open_library(library_root());
            return std::unique_ptr<application::LibraryPort>(std::move(library_to_give));
        };
        StartApp start{capture, std::move(files)};
        auto opened = h->open(application::main_window_options(), [&](frame::Context& c) {
            auto a = application::make_main_app(c, start, services);
            app = static_cast<application::QuillotypeApp*>(a.get());
            return a;
        });
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().to_string());
        if (!opened) return false;
        id = *opened;
        return true;
    }

    void frame(int n = 1) { h->draw(n); }
    // Draws frames until no tab waits for its project (they are read on a
    // worker); the cap only keeps a stuck read from hanging the run.
    bool open_all() {
        auto waiting = [&] {
            return std::any_of(app->items.begin(), app->items.end(), [](const application::Item& i) {
                return std::holds_alternative<application::PendingDoc>(i);
            });
        };
        for (int i = 0; i < 3000 && waiting(); ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return !waiting();
    }
    void at(double t, int n = 1) {
        clock->now = t;
        frame(n);
    }

    // Opens `doc` as the only, active tab.
    application::EditorDoc& open(core::Document doc) {
        app->open_item(application::EditorDoc(std::move(doc)));
        app->active = 0;
        return std::get<application::EditorDoc>(app->items[0]);
    }
    // Queues `a` as a menu or shortcut would and draws the frame that runs it.
    void run(application::Action a) {
        app->pending.push_back(std::move(a));
        frame();
    }
    // Frames until a toast shows (workers answer through the job channel);
    // takes it off the list, "" when none came.
    std::string next_toast() {
        for (int i = 0; i < 400 && app->toasts.empty(); ++i) {
            frame();
            if (app->toasts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (app->toasts.empty()) return "";
        auto t = app->toasts.front().text;
        app->toasts.erase(app->toasts.begin());
        return t;
    }
};

}  // namespace qy::app::test
