#pragma once
// What the application is given in tests: a real settings file and library
// folder in a private temporary folder, a clipboard and file dialogs that
// answer as the test says, and small documents.

#include "app/model/app_model.hpp"
#include "app/model/library_port.hpp"
#include "app/model/services.hpp"
#include "core/model/document.hpp"
#include "core/formats/project.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qy::app::test {

// A private configuration folder (XDG_CONFIG_HOME) while the test runs.
struct ScopedConfigHome {
    std::filesystem::path dir;
    std::string old;
    bool had = false;
    ScopedConfigHome() {
        dir = std::filesystem::temp_directory_path() /
              ("qy-frame-test-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
        std::filesystem::create_directories(dir);
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) had = true, old = v;
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ScopedConfigHome() {
        if (had)
            ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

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
class FolderLibrary final : public model::LibraryPort {
public:
    struct Entry {
        model::LibraryEntry e;
        bool pinned = false;
        bool trashed = false;
        std::int64_t created = 0;
        std::int64_t modified = 0;
    };

    explicit FolderLibrary(std::filesystem::path root) : m_root(std::move(root)) {}

    std::filesystem::path root() const override { return m_root; }
    std::optional<model::LibraryEntry> get(const std::string& id) const override {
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
    Result<std::string> add_media(const std::filesystem::path& source, model::ItemKind kind,
                                  const core::CaptureMetadata&, std::uint32_t w, std::uint32_t h,
                                  float, const core::RgbaImage*) override {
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
        x.e = {id, file, model::ItemKind::Image, doc.base.width(), doc.base.height(),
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

class ScriptedClipboard final : public model::ClipboardService {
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
// what the last open, save and folder dialogs were asked.
class AnswerDialogs final : public model::FileDialogs {
public:
    void open(const OpenRequest& r) override {
        last_open = r;
        ++asked;
    }
    void save(const SaveRequest& r) override {
        last_save = r;
        ++asked;
    }
    void choose_folder(const FolderRequest& r) override {
        last_folder = r;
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
    FolderRequest last_folder;
};

// A headless or windowed run (`Run`) whose file dialogs answer from a queue.
template <class Run>
struct ActionRunOf : Run {
    std::shared_ptr<AnswerDialogs> dialogs = std::make_shared<AnswerDialogs>();
    ActionRunOf() { this->file_dialogs = dialogs; }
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

// What the headless and the windowed runs do alike with their application
// (`app`), their clock and their step (`frame`): open a tab, run a command
// as a menu would, move the clock, wait for a toast.
template <class Run>
struct DrivesCommands {
    void at(double t, int n = 1) {
        self().clock->now = t;
        self().frame(n);
    }
    // The model the run drives: the application's own in a window.
    model::AppModel& driven_model() {
        if constexpr (requires { self().app->model; })
            return self().app->model;
        else
            return *self().app;
    }
    // Opens `doc` as the only, active tab.
    model::EditorDoc& open(core::Document doc) {
        auto& app = driven_model();
        app.tabs.open_item(model::EditorDoc(std::move(doc)));
        app.tabs.active = 0;
        return std::get<model::EditorDoc>(app.tabs.items[0]);
    }
    // Queues `a` as a menu or shortcut would and takes the step that runs it.
    void run(vocabulary::Action a) {
        driven_model().pending.push_back(std::move(a));
        self().frame();
    }
    // Steps until a toast shows (workers answer through the job channel);
    // takes it off the list, "" when none came.
    std::string next_toast() {
        auto& toasts = driven_model().toasts;
        for (int i = 0; i < 400 && toasts.empty(); ++i) {
            self().frame();
            if (toasts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the poll's period
        }
        if (toasts.empty()) return "";
        auto t = toasts.front().text;
        toasts.erase(toasts.begin());
        return t;
    }

private:
    Run& self() { return static_cast<Run&>(*this); }
};

// The folders an application under test runs over: its own configuration
// home, a temporary folder with the settings file, and the library, either
// prepared by the test or the real store opened at start-up.
struct RunFolders {
    ScopedConfigHome home;
    TempDir dir;
    FolderLibrary* library = nullptr;  // owned by the application once started
    std::unique_ptr<FolderLibrary> library_to_give;

    std::filesystem::path settings_path() const { return dir.path / "settings.json"; }
    std::filesystem::path library_root() const { return dir.path / "library"; }

    // A library that start-up will open.
    FolderLibrary& make_library() {
        library_to_give = std::make_unique<FolderLibrary>(library_root());
        library = library_to_give.get();
        return *library;
    }
    // What the services open the library with: the prepared one, else the
    // real store.
    std::function<Result<std::unique_ptr<model::LibraryPort>>(const std::filesystem::path&)> library_opener() {
        return [this](const std::filesystem::path&) -> Result<std::unique_ptr<model::LibraryPort>> {
            if (!library_to_give) return model::open_library(library_root());
            return std::unique_ptr<model::LibraryPort>(std::move(library_to_give));
        };
    }
};

}  // namespace qy::app::test
