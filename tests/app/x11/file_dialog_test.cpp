// The built-in file dialog in a real main window: choosing, replacing and
// cancelling through real input, and the end-to-end save of an opened PNG
// as a project file through it.

#include "app/dialogs/builtin_file_dialog.hpp"
#include "app/frame/window.hpp"
#include "app_fixture.hpp"
#include "capture/x11/x11_fixtures.hpp"
#include "core/export/open.hpp"

#include <GLFW/glfw3.h>

#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

using namespace application;
using namespace model;
using namespace dialogs;
using frame::Key;

// Shows the dialog in the window but keeps its answers from the
// application, for the test to read.
class Held final : public FileDialogs {
public:
    explicit Held(std::shared_ptr<BuiltinFileDialog> d) : m_d(std::move(d)) {}
    void open(const OpenRequest& r) override { m_d->open(r); }
    void save(const SaveRequest& r) override { m_d->save(r); }
    void choose_folder(const FolderRequest& r) override { m_d->choose_folder(r); }
    std::optional<std::vector<std::string>> poll() override { return std::nullopt; }
    bool busy() const override { return m_d->busy(); }
    bool draw(frame::Context& c) override { return m_d->draw(c); }

private:
    std::shared_ptr<BuiltinFileDialog> m_d;
};

struct DialogRun : AppRun {
    std::shared_ptr<BuiltinFileDialog> dialogs;
    // held: the answers stay for the test instead of going to the application.
    explicit DialogRun(bool held = true) {
        dialogs = std::make_shared<BuiltinFileDialog>(dir.path, [this] { h->frame().wake(); });
        if (held)
            file_dialogs = std::make_shared<Held>(dialogs);
        else
            file_dialogs = dialogs;
    }
    // Frames until the dialog has drawn and focused its path field.
    void settle() {
        for (int i = 0; i < 4; ++i) h->settle(5);
    }
    void type_path(const std::filesystem::path& p) {
        h->type(id, p.string());
        settle();
        h->tap(id, Key::Enter);
        settle();
    }
};

void touch(const std::filesystem::path& p) { std::ofstream(p) << "x"; }

TEST(BuiltinFileDialog, ListsFoldersFirstThenFilteredFilesWithoutHiddenOnes) {
    TempDir d;
    std::filesystem::create_directories(d.path / "b-folder");
    std::filesystem::create_directories(d.path / "a-folder");
    std::filesystem::create_directories(d.path / ".hidden-folder");
    for (const char* f : {"z.png", "A.PNG", "notes.txt", ".secret.png", "noext"})
        touch(d.path / f);
    using E = BuiltinFileDialog::Entry;
    auto names = [](const std::vector<E>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.folder ? e.name + "/" : e.name);
        return out;
    };
    EXPECT_EQ(names(BuiltinFileDialog::list(d.path, {"png"})),
              (std::vector<std::string>{"a-folder/", "b-folder/", "A.PNG", "z.png"}));
    EXPECT_EQ(names(BuiltinFileDialog::list(d.path, {})),
              (std::vector<std::string>{"a-folder/", "b-folder/", "A.PNG", "noext", "notes.txt",
                                        "z.png"}));
    EXPECT_TRUE(BuiltinFileDialog::list(d.path / "missing", {}).empty());
}

TEST(BuiltinFileDialog, ChoosesReplacesAndCancelsThroughRealInput) {
    DialogRun r;
    ASSERT_TRUE(r.start());
    r.app->model.show_library = false;
    const auto sub = r.dir.path / "sub";
    std::filesystem::create_directories(sub);
    touch(sub / "taken.png");

    // A typed name lands in the starting folder; the proposed name is
    // selected, so typing replaces it.
    r.dialogs->save({"", "Proposed.png", sub.string(), {{"PNG", {"png"}}}});
    r.settle();
    ASSERT_TRUE(r.h->find(r.id, "File name"));
    r.type_path("fresh.png");
    EXPECT_EQ(r.dialogs->poll(), std::vector<std::string>{(sub / "fresh.png").string()});
    EXPECT_FALSE(r.dialogs->busy());

    // An existing file asks first; "Replace" takes it.
    r.dialogs->save({"", "x.png", sub.string(), {}});
    r.settle();
    r.type_path("taken.png");
    EXPECT_FALSE(r.dialogs->poll().has_value());
    ASSERT_TRUE(r.h->click_item(r.id, "Replace"));
    r.settle();
    EXPECT_EQ(r.dialogs->poll(), std::vector<std::string>{(sub / "taken.png").string()});

    // A typed folder is entered, not chosen; Escape cancels with no path.
    r.dialogs->open({"Open", "Images", {"png"}, false});
    r.settle();
    r.type_path(sub);
    EXPECT_FALSE(r.dialogs->poll().has_value());
    EXPECT_TRUE(r.dialogs->busy());
    ASSERT_TRUE(r.h->find(r.id, "taken.png")) << "the listing shows the entered folder";
    r.h->tap(r.id, Key::Escape);
    r.settle();
    EXPECT_EQ(r.dialogs->poll(), std::vector<std::string>{});

    // A click in the listing, then Open.
    r.dialogs->open({"Open", "Images", {"png"}, false});
    r.settle();
    ASSERT_TRUE(r.h->click_item(r.id, "taken.png"));
    ASSERT_TRUE(r.h->click_item(r.id, "Open"));
    r.settle();
    EXPECT_EQ(r.dialogs->poll(), std::vector<std::string>{(sub / "taken.png").string()});
}

TEST(BuiltinFileDialog, WaitsAboveTheApplicationsOwnDialog) {
    DialogRun r;
    ASSERT_TRUE(r.start());
    r.app->model.dialog = dialog::About{};
    r.settle();
    ASSERT_TRUE(r.h->find(r.id, "Close"));
    r.dialogs->open({"Open", "", {}, false});
    r.settle();
    EXPECT_FALSE(r.h->find(r.id, "Close")) << "only the file dialog is shown";
    ASSERT_TRUE(r.h->click_item(r.id, "Cancel"));
    r.settle();
    EXPECT_TRUE(r.app->model.dialog.has_value()) << "the About dialog is kept meanwhile";
    EXPECT_TRUE(r.h->find(r.id, "Close"));
}

// Real keys through xdotool, each press followed at once by its release
// (a release sent after a frame drawn under load lets the server repeat
// the key), then read by the window.
void x_type(AppRun& r, const std::string& text) {
    ASSERT_EQ(qy::capture::test::run({"xdotool", "type", "--delay", "20", text}), 0);
    ASSERT_TRUE(r.h->x_read());
}

void x_keys(AppRun& r, const std::string& chord) {
    ASSERT_EQ(qy::capture::test::run({"xdotool", "key", chord}), 0);
    ASSERT_TRUE(r.h->x_read());
}

// A text annotation being typed, then Ctrl+O: what is typed next goes to
// the Open dialog alone, and once it closes the annotation takes keys again.
TEST(BuiltinFileDialog, OwnsTheKeyboardInFrontOfATextEdit) {
    DialogRun r;
    const auto png = r.dir.path / "in.png";
    ASSERT_TRUE(frame::write_png(solid(400, 300, {250, 250, 250, 255}), png));
    touch(r.dir.path / "hello");
    ASSERT_TRUE(r.start({png.string()}));
    for (int i = 0; i < 50 && r.app->model.tabs.items.empty(); ++i) r.frame();
    ASSERT_EQ(r.app->model.tabs.items.size(), 1u);
    r.app->model.show_library = false;
    r.take_focus();
    r.settle();
    const auto central = r.h->find(r.id, "central");
    ASSERT_TRUE(central);
    const auto [wx, wy] = r.h->screen_position(r.id);
    ASSERT_TRUE(r.h->x_move(wx + static_cast<int>(central->box.x + central->box.w / 2),
                            wy + static_cast<int>(central->box.y + central->box.h / 2)));

    // Alt+T, a click on the picture, "X".
    x_keys(r, "alt+t");
    ASSERT_EQ(r.app->model.tool, core::Tool::Text);
    ASSERT_TRUE(r.h->x_click(wx + static_cast<int>(central->box.x + central->box.w / 2),
                             wy + static_cast<int>(central->box.y + central->box.h / 2)));
    r.settle();
    auto& image = std::get<EditorDoc>(r.app->model.tabs.items[0]);
    ASSERT_TRUE(image.text_edit);
    const auto editing = image.text_edit->editing_id;
    auto typed = [&] { return std::get<core::TextObj>(image.document.find(editing)->kind).text; };
    x_type(r, "X");
    r.settle();
    ASSERT_EQ(typed(), "X");

    x_keys(r, "ctrl+o");
    r.settle();
    ASSERT_TRUE(r.dialogs->busy());
    x_type(r, "hello");
    r.settle();
    if (auto shot = r.h->screenshot(r.id))
        (void)frame::write_png(
            *shot, std::filesystem::path(QY_BUILD_DIR) / "file-dialog-over-text-edit.png");
    EXPECT_EQ(typed(), "X") << "keys reached the annotation behind the dialog";
    x_keys(r, "Return");
    r.settle();
    EXPECT_EQ(r.dialogs->poll(), std::vector<std::string>{(r.dir.path / "hello").string()})
        << "the dialog got the typed name";

    // The dialog gone, the edit has the keyboard again.
    ASSERT_TRUE(image.text_edit);
    x_type(r, "Y");
    r.settle();
    EXPECT_EQ(typed(), "XY");
}

// Open a PNG, draw nothing, save with the keyboard; Save As picks a
// project path in the built-in dialog, and the reopened project holds the
// same pixels.
TEST(BuiltinFileDialog, KeyboardSaveOfAnOpenedPngAsAProjectKeepsThePixels) {
    DialogRun r(false);
    auto picture = solid(64, 48, {20, 120, 220, 255});
    for (std::uint32_t y = 0; y < 48; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            if ((x / 8 + y / 8) % 2) picture.row(y)[x * 4] = static_cast<std::uint8_t>(x * 4);
    const auto png = r.dir.path / "in.png";
    ASSERT_TRUE(frame::write_png(picture, png));
    ASSERT_TRUE(r.start({png.string()}));
    for (int i = 0; i < 50 && r.app->model.tabs.items.empty(); ++i) r.frame();
    ASSERT_EQ(r.app->model.tabs.items.size(), 1u);
    r.app->model.show_library = false;
    r.settle();

    // The tab has its own file: Ctrl+S writes it back without asking.
    r.h->tap(r.id, Key::S, {.ctrl = true});
    EXPECT_FALSE(r.dialogs->busy());
    EXPECT_EQ(r.next_toast(), "Saved " + png.string());

    r.h->tap(r.id, Key::S, {.ctrl = true, .shift = true});
    r.h->key(r.id, Key::S, {}, false);  // Ctrl and Shift let go before typing
    r.settle();
    ASSERT_TRUE(r.dialogs->busy());
    if (auto shot = r.h->screenshot(r.id))
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "file_dialog_save_as.png");
    const auto project = r.dir.path / "kept.qyproj";
    r.type_path(project);
    EXPECT_EQ(r.next_toast(), "Saved " + project.string());

    r.app->model.pending.push_back(action::OpenPath{project.string()});
    for (int i = 0; i < 50 && r.app->model.tabs.items.size() < 2; ++i) r.frame();
    ASSERT_EQ(r.app->model.tabs.items.size(), 2u);
    const auto* reopened =
        std::get_if<EditorDoc>(&r.app->model.tabs.items[r.app->model.tabs.active]);
    ASSERT_NE(reopened, nullptr);
    ASSERT_EQ(reopened->path, project.string());
    const auto& base = reopened->document.base.image();
    ASSERT_EQ(base.width(), 64u);
    ASSERT_EQ(base.height(), 48u);
    for (std::uint32_t y = 0; y < 48; ++y)
        ASSERT_TRUE(std::equal(base.row(y), base.row(y) + 64 * 4, picture.row(y))) << "row " << y;
}

bool is_project(const std::filesystem::path& p) {
    char magic[2] = {};
    std::ifstream(p, std::ios::binary).read(magic, 2);
    return magic[0] == 'P' && magic[1] == 'K';  // a ZIP, not a PNG
}

// Save As through the built-in dialog: choosing "Quillotype Project
// (editable)" renames the proposed file and writes a project (a typed name's
// extension against the chosen format is checked in SaveFilters).
TEST(BuiltinFileDialog, ChoosingAFormatRenamesTheFileAndWritesThatFormat) {
    DialogRun r(false);
    const auto png = r.dir.path / "in.png";
    ASSERT_TRUE(frame::write_png(solid(40, 30, {200, 40, 40, 255}), png));
    ASSERT_TRUE(r.start({png.string()}));
    for (int i = 0; i < 50 && r.app->model.tabs.items.empty(); ++i) r.frame();
    ASSERT_EQ(r.app->model.tabs.items.size(), 1u);
    r.app->model.show_library = false;
    r.settle();
    auto save_as = [&] {
        r.h->tap(r.id, Key::S, {.ctrl = true, .shift = true});
        r.settle();
        ASSERT_TRUE(r.dialogs->busy());
    };
    auto choose = [&](std::string_view format) {
        ASSERT_TRUE(r.h->click_item(r.id, "Format"));
        r.settle();
        ASSERT_TRUE(r.h->click_item(r.id, format)) << format;
        r.settle();
    };
    auto saved = [&] {
        const std::string toast = r.next_toast();
        EXPECT_TRUE(toast.starts_with("Saved ")) << toast;
        return std::filesystem::path(toast.starts_with("Saved ") ? toast.substr(6) : "");
    };

    // The proposed name changes with the format and is saved as a project.
    save_as();
    choose("Quillotype Project (editable)");
    if (auto shot = r.h->screenshot(r.id))
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "file_dialog_project_format.png");
    ASSERT_TRUE(r.h->click_item(r.id, "Save"));
    r.settle();
    const auto project = saved();
    EXPECT_EQ(project.extension(), ".qyproj");
    EXPECT_EQ(project.parent_path(), r.dir.path);
    EXPECT_TRUE(is_project(project)) << project;
}

}  // namespace
}  // namespace qy::app::test
