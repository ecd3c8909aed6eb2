// The Preferences window in a real main window with real input: it opens on
// General, every control writes its setting live, the folder choosers
// answer later, shortcut fields register only once left, closing writes the
// settings file and a dialog opened over it drops it unsaved.

#include "app/dialogs/builtin_file_dialog.hpp"
#include "app/shell/theme.hpp"
#include "app_fixture.hpp"
#include "core/model/presets.hpp"
#include "core/model/tools.hpp"
#include "support/files.hpp"

namespace qy::app::test {
namespace {

namespace dialog = vocabulary::dialog;
namespace action = vocabulary::action;
using qy::test::slurp;

constexpr std::uint32_t k_ctrl = 0xffe3;

// Counts each registration of the presets' shortcuts.
class CountingShortcuts final : public model::ShortcutService {
public:
    // Stores the whole preset list of each call, so the size of registered is the number of
    // registrations and its last entry the newest one. The empty return reports nothing back to
    // the caller.
    std::vector<std::string> register_presets(const std::vector<core::CapturePreset>& p) override {
        registered.push_back(p);
        return {};
    }
    std::vector<std::string> poll() override { return {}; }
    std::vector<std::vector<core::CapturePreset>> registered;
};

// Adds the steps these tests share to the main window fixture. Call begin() first, and set any
// replaced service, such as shortcuts or file_dialogs, before it.
struct PrefsRun : AppRun {
    bool begin() { return start_bare(); }
    // Ctrl+, as the user opens it.
    void open_prefs() {
        keys({k_ctrl}, ',');
        h->draw(2);
    }
    // Null both when no dialog is open and when another kind is. The pointer leads into the
    // model's dialog slot, so ask again after anything that may close or replace the dialog.
    dialog::Preferences* prefs() {
        return app->model.dialog ? std::get_if<dialog::Preferences>(&*app->model.dialog) : nullptr;
    }
    // The window's close button, at the right of its title bar.
    void close_prefs() {
        auto w = h->find(id, "Preferences");
        ASSERT_TRUE(w);
        // Style and font size belong to an ImGui context, so this window's context must be current
        // before they are read.
        ImGui::SetCurrentContext(h->imgui(id));
        const ImGuiStyle& style = ImGui::GetStyle();
        const float font = ImGui::GetFontSize();
        // Aims at the middle of a square button of one font size, inset by the frame padding. With
        // a font of 16 and a padding of 4 the click lands 12 pixels in from the right and 12 down
        // from the top.
        click_at(w->box.right() - style.FramePadding.x - font / 2, w->box.y + style.FramePadding.y + font / 2);
    }
    // The extra frames let the chosen page be drawn, so its items can be found by the next lookup
    // or click.
    void tab(const char* name) {
        click(name);
        h->draw(2);
    }
};

TEST(Preferences, OpensOnGeneralNeverAsAModalAndClosingWritesTheSettings) {
    PrefsRun r;
    ASSERT_TRUE(r.begin());
    // The first round leaves the window on tab 3, so the second one shows that reopening goes back
    // to tab 0 and doesn't keep the last page.
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        r.open_prefs();
        ASSERT_TRUE(r.prefs());
        EXPECT_EQ(r.prefs()->tab, 0);
        EXPECT_TRUE(r.h->find(r.id, "Show the Capture Window at start"));
        EXPECT_FALSE(r.h->find(r.id, "qy-modal")) << "a window, not a modal";
        auto w = r.h->find(r.id, "Preferences");
        ASSERT_TRUE(w);
        EXPECT_NEAR(w->box.w, 620, 1);
        EXPECT_NEAR(w->box.h, 460, 1);
        r.tab("Output");
        EXPECT_EQ(r.prefs()->tab, 3);
        // The first click opens the drop-down, the second picks its entry by label.
        r.click("def-fmt");
        r.click("JPEG");
        EXPECT_EQ(r.app->model.settings.default_format, core::ImageFormat::Jpeg);
        r.close_prefs();
        EXPECT_FALSE(r.app->model.dialog);
    }
    // Read from disk after the last close, so this checks the saved file and not the settings in
    // memory.
    EXPECT_NE(slurp(r.settings_path()).find("\"default_format\": \"jpeg\""), std::string::npos);
}

TEST(Preferences, EachControlWritesItsSettingLive) {
    struct Case {
        const char* tab;
        const char* control;
        // A predicate instead of a member pointer, so flags and choices kept as enum values fit in
        // the same table.
        std::function<bool(const shell::Settings&)> value;
    };
    const Case cases[] = {
        {"General", "Show the Capture Window at start", [](const shell::Settings& s) { return s.show_capture_window_on_start; }},
        {"General", "Warn about unsaved files when quitting", [](const shell::Settings& s) { return s.check_unsaved_on_quit; }},
        {"Capture", "Hide Quillotype while capturing", [](const shell::Settings& s) { return s.hide_while_capturing; }},
        {"Capture", "Show magnifier", [](const shell::Settings& s) { return s.show_magnifier; }},
        {"Capture", "Show crosshairs", [](const shell::Settings& s) { return s.show_crosshairs; }},
        {"Capture", "Show capture help", [](const shell::Settings& s) { return s.show_capture_help; }},
        {"Capture", "Show 3-second countdown before recording", [](const shell::Settings& s) { return s.video_countdown; }},
        {"Capture", "Start recording immediately after selecting", [](const shell::Settings& s) { return s.auto_start_recording; }},
        {"Capture", "Scale down Retina/HiDPI images when sharing", [](const shell::Settings& s) { return s.scale_down_retina_on_share; }},
        {"Editor", "Expand canvas automatically when objects move outside", [](const shell::Settings& s) { return s.auto_expand_canvas; }},
        {"Editor", "Select annotations after drawing", [](const shell::Settings& s) { return s.tool_settings.select_after_draw; }},
        {"Editor", "Actual size", [](const shell::Settings& s) { return s.editor_zoom_on_open == shell::ZoomOnOpen::ActualSize; }},
        {"Editor", "Fit if larger", [](const shell::Settings& s) { return s.editor_zoom_on_open == shell::ZoomOnOpen::FitIfLarger; }},
        {"General", "System", [](const shell::Settings& s) { return s.theme == shell::UiTheme::System; }},
    };
    PrefsRun r;
    ASSERT_TRUE(r.begin());
    r.open_prefs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        r.tab(c.tab);
        // Taken just before the click, so a checkbox row holds whatever its default is. For a
        // choice the earlier value plays no part.
        const bool before = c.value(r.app->model.settings);
        r.click(c.control);
        // The branch below tells the two sorts apart by label. Text with a space counts as a
        // checkbox, except for the two zoom choices named there, while "System" has no space and
        // so counts as a choice. A new choice whose label has a space must be added to that
        // condition.
        const bool after = c.value(r.app->model.settings);
        // Checkboxes flip; a choice turns its value on.
        if (std::string_view(c.control).find(' ') != std::string_view::npos &&
            std::string_view(c.control) != "Actual size" && std::string_view(c.control) != "Fit if larger")
            EXPECT_NE(after, before);
        else
            EXPECT_TRUE(after);
    }
    // Light re-themes from the next frame on.
    r.tab("General");
    r.click("Light");
    EXPECT_EQ(r.app->model.settings.theme, shell::UiTheme::Light);
    // The theme is applied while drawing, so frames must pass before the current theme is asked.
    r.h->draw(2);
    ImGui::SetCurrentContext(r.h->imgui(r.id));
    EXPECT_FALSE(shell::current().dark);
    // The picture is for looking at only: a missing screenshot or a failed write doesn't fail the
    // test.
    if (auto shot = r.h->screenshot(r.id))
        (void)frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / "preferences_light.png");
    // The size drags are clamped to their ranges, the JPEG slider too.
    r.app->model.settings.new_image_size = {0, 50000};
    // The pair was written straight into the settings, past the control. Drawing the Editor page
    // pulls it into range: 0 becomes 1 and 50000 becomes 20000. Only this pair is checked here.
    r.tab("Editor");
    EXPECT_EQ(r.app->model.settings.new_image_size, (std::pair<std::uint32_t, std::uint32_t>{1, 20000}));
}

TEST(Preferences, ResetsAndRestoresAtOnce) {
    PrefsRun r;
    ASSERT_TRUE(r.begin());
    // One stored style and no quick styles at all, so both halves of the reset leave a visible
    // change.
    r.app->model.settings.current_styles[core::Tool::Arrow] = core::Object{};
    r.app->model.settings.quick_styles.clear();
    r.app->model.settings.presets = {core::CapturePreset::make("Mine", core::CaptureMode::Image,
                                                         core::SelectionKind::Region{})};
    // The single preset with its own shortcut must disappear entirely: restoring replaces the list
    // and doesn't merge into it.
    r.app->model.settings.presets[0].hotkey = "Ctrl+Alt+M";
    r.open_prefs();
    r.tab("Editor");
    r.click("Reset Quick Styles");
    EXPECT_TRUE(r.app->model.settings.current_styles.empty());
    EXPECT_EQ(r.app->model.settings.quick_styles, core::tools::default_quick_styles());
    r.tab("Shortcuts");
    r.click("Restore default presets");
    EXPECT_EQ(r.app->model.settings.presets.size(), 13u);
    const auto defaults = core::CapturePreset::defaults();
    // The size check above doesn't stop the test when it fails, so the loop is bounded by both
    // lists to keep the indexing in range.
    for (std::size_t i = 0; i < defaults.size() && i < r.app->model.settings.presets.size(); ++i) {
        EXPECT_EQ(r.app->model.settings.presets[i].name, defaults[i].name);
        EXPECT_EQ(r.app->model.settings.presets[i].hotkey, defaults[i].hotkey);
    }
}

TEST(Preferences, AgeLimitTicksBackToNinetyAndStaysInRange) {
    PrefsRun r;
    ASSERT_TRUE(r.begin());
    // A value other than 90, so that ticking the box again shows the fixed default and not the
    // earlier number.
    r.app->model.settings.autodelete_days = 12;
    r.open_prefs();
    r.tab("Library");
    r.click("Automatically delete captures older than");
    // An empty optional means that the limit is off; there is no separate flag to keep in step
    // with it.
    EXPECT_FALSE(r.app->model.settings.autodelete_days);
    r.click("Automatically delete captures older than");
    EXPECT_EQ(r.app->model.settings.autodelete_days, 90u);
    // Out-of-range values are written past the control and corrected by the next frames: 5000 days
    // fall to 3650, and 0 rises to 1.
    for (const auto [set, want] : {std::pair{5000u, 3650u}, std::pair{0u, 1u}}) {
        r.app->model.settings.autodelete_days = set;
        r.h->draw(2);
        EXPECT_EQ(r.app->model.settings.autodelete_days, want);
    }
}

TEST(Preferences, TheSaveFolderShowsAskUntilChosenInTheBuiltInDialog) {
    PrefsRun r;
    // The callback reaches the window through r at the time of the call, so the dialog can be
    // built before begin() is called.
    auto builtin = std::make_shared<dialogs::BuiltinFileDialog>(r.dir.path, [&r] { r.h->frame().wake(); });
    r.file_dialogs = builtin;
    ASSERT_TRUE(r.begin());
    r.open_prefs();
    r.tab("Output");
    EXPECT_TRUE(r.h->find(r.id, "(ask)"));
    r.click("Choose\u2026");
    r.h->settle(10);
    // The chooser answers later: at this point it is open and the setting has not been given a
    // folder yet.
    ASSERT_TRUE(builtin->busy());
    std::filesystem::create_directories(r.dir.path / "Shots");
    r.h->draw(2);
    // The dialog's own confirm button. Its label differs from the one in Preferences only by the
    // missing ellipsis.
    r.click("Choose");
    r.h->settle(10);
    r.h->draw(2);
    ASSERT_TRUE(r.app->model.settings.default_save_folder);
    // Shots exists but was never entered, so confirming returns the folder the dialog started in.
    // Both sides are normalized, so a redundant dot or a doubled separator makes no difference.
    EXPECT_EQ(std::filesystem::path(*r.app->model.settings.default_save_folder).lexically_normal(),
              r.dir.path.lexically_normal());
    EXPECT_FALSE(r.h->find(r.id, "(ask)"));
    EXPECT_TRUE(r.h->find(r.id, *r.app->model.settings.default_save_folder));
}

TEST(Preferences, AShortcutRegistersOnlyOnceItsFieldIsLeft) {
    PrefsRun r;
    auto counting = std::make_shared<CountingShortcuts>();
    r.shortcuts = counting;
    ASSERT_TRUE(r.begin());
    r.open_prefs();
    r.tab("Shortcuts");
    // Starting the window may already have registered shortcuts, so the checks count from here and
    // not from zero.
    const std::size_t before = counting->registered.size();
    r.click("hk-0");
    // Selects the old text, so the typed characters replace it instead of being added to it.
    r.keys({k_ctrl}, 'a');
    r.h->type(r.id, "  Ctrl+Alt+K ");
    r.h->settle(10);
    EXPECT_EQ(r.app->model.settings.presets[0].hotkey, "Ctrl+Alt+K") << "stored trimmed";
    EXPECT_EQ(counting->registered.size(), before) << "not while typed";
    // Clicking the tab that is already open takes the focus from the field and leaves the page as
    // it is.
    r.click("Shortcuts");  // the field is left
    r.h->draw(2);
    // Exactly one more: the ten characters or so typed before must not have caused registrations
    // of their own.
    ASSERT_EQ(counting->registered.size(), before + 1);
    EXPECT_EQ(counting->registered.back()[0].hotkey, "Ctrl+Alt+K");
    // Only spaces remove the shortcut.
    r.click("hk-0");
    r.keys({k_ctrl}, 'a');
    r.h->type(r.id, "   ");
    r.click("Shortcuts");
    r.h->draw(2);
    // The trimmed text is empty, and it is stored as no shortcut at all, not as an empty string.
    EXPECT_FALSE(r.app->model.settings.presets[0].hotkey);
}

TEST(Preferences, ADialogOpenedOverItDropsItUnsaved) {
    PrefsRun r;
    ASSERT_TRUE(r.begin());
    // Taken before Preferences opens, to compare with the file at the end.
    const std::string saved = slurp(r.settings_path());
    r.open_prefs();
    r.tab("Capture");
    // Changes the setting in memory at once. Without such a change the comparison of the files
    // below would prove nothing.
    r.click("Show magnifier");
    // The main window stays usable: its New Image key opens a dialog.
    r.keys({k_ctrl}, 'n');
    r.h->draw(2);
    ASSERT_TRUE(r.app->model.dialog);
    // The model has room for one dialog, so the new one takes the place of Preferences without
    // passing through its close button.
    EXPECT_TRUE(std::holds_alternative<dialog::NewImage>(*r.app->model.dialog));
    EXPECT_EQ(slurp(r.settings_path()), saved) << "dropped without a save";
}

TEST(Preferences, ANewLibraryFolderOpensAndOneThatCannotKeepsTheOld) {
    PrefsRun r;
    auto answers = std::make_shared<AnswerDialogs>();
    r.file_dialogs = answers;
    ASSERT_TRUE(r.begin());
    // The real opener, set once the app exists, so the folder change works on the disk and can
    // really fail later on.
    r.app->model.services.open_library = model::open_library;
    const auto fresh = r.dir.path / "Fresh Library";
    // The scripted reply to the folder chooser; the path doesn't exist yet, and opening the
    // library has to create it.
    answers->answers = {fresh.string()};
    r.open_prefs();
    r.tab("Library");
    r.click("Change\u2026");
    r.h->settle(5);
    EXPECT_EQ(answers->last_folder.title, "Library Folder");
    EXPECT_TRUE(std::filesystem::is_directory(fresh / "Captures"));
    EXPECT_TRUE(std::filesystem::is_directory(fresh / ".thumbnails"));
    // The stored setting and the open library must name the same folder, so both are checked, here
    // and after the failed change.
    EXPECT_EQ(r.app->model.settings.library_root, fresh.string());
    ASSERT_TRUE(r.app->model.library);
    EXPECT_EQ(r.app->model.library->root(), fresh);
    // The next capture lands there.
    const auto id = r.app->model.tabs.add_capture(core::Document::create(solid(20, 10, {1, 2, 3, 255})), model::Tabs::Show::Behind);
    ASSERT_TRUE(id);
    const auto entry = r.app->model.library->get(*id);
    ASSERT_TRUE(entry);
    // The entry's file path is relative to the library root, so it is joined to the new folder
    // before the lookup.
    EXPECT_TRUE(std::filesystem::exists(fresh / entry->file));

    // A file where the folder should be: the library stays, a toast says why.
    const auto blocked = r.dir.path / "blocked";
    // The unnamed stream is closed at the end of this statement, so the file is on disk before the
    // click that runs into it.
    std::ofstream(blocked) << "x";
    answers->answers = {blocked.string()};
    // Emptied so that the toast checked below can only come from this second attempt.
    r.app->model.toasts.clear();
    r.click("Change\u2026");
    r.h->settle(5);
    EXPECT_EQ(r.app->model.settings.library_root, fresh.string());
    ASSERT_TRUE(r.app->model.library);
    EXPECT_EQ(r.app->model.library->root(), fresh);
    ASSERT_FALSE(r.app->model.toasts.empty());
    // A search limited to position 0 asks whether the text starts with this prefix. The reason
    // that follows it is left open.
    EXPECT_EQ(r.app->model.toasts.back().text.rfind("library unavailable: ", 0), 0u);
}

}  // namespace
}  // namespace qy::app::test
