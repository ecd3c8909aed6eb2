// The Capture window's rules without drawing: where it opens, what the
// preset list and settings area do to the working copy and the stored
// presets, the effect and share lists, and the webcam controls' texts.

#include "app/dialogs/capture_window.hpp"
#include "app/capture/webcam_ui.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace qy::app::test {
namespace {

namespace cw = dialogs::capture_window;
namespace wu = capture_ui::webcam_ui;
using core::CaptureMode;
using core::CapturePreset;
using core::SelectionKind;
using core::ShareDestination;

TEST(CaptureWindowPlacement, FollowsTheMonitorWidth) {
    // The rows fit x = monitor width - 680, held at 0: 1920 gives 1240, 680 gives exactly 0, and
    // 600 would give -80 and is raised to 0. With no monitor known the window opens at 760, the
    // place a 1440 wide monitor would give.
    const struct {
        std::optional<float> monitor;
        float x;
    } cases[] = {{1920.0f, 1240}, {600.0f, 0}, {680.0f, 0}, {std::nullopt, 760}};
    for (const auto& c : cases) {
        const auto o = cw::window_options(c.monitor);
        EXPECT_EQ(o.window.x, static_cast<int>(c.x)) << c.monitor.value_or(-1);
        EXPECT_EQ(o.window.y, 60);
        EXPECT_EQ(o.window.title, "Quillotype Capture");
        EXPECT_EQ(std::pair(o.window.width, o.window.height), std::pair(640, 430));
        EXPECT_EQ(std::pair(o.window.min_width, o.window.min_height), std::pair(520, 360));
    }
}

TEST(CaptureWindowState, StartsWithACustomWorkingCopy) {
    model::CaptureWindowState a, b;
    EXPECT_EQ(a.working.name, "Custom");
    EXPECT_EQ(a.working.mode, CaptureMode::AllInOne);
    EXPECT_EQ(a.working.selection, SelectionKind(SelectionKind::Region{}));
    // The ids must differ between two fresh states because presets are looked up by id, so a
    // shared id would let one stand for another.
    EXPECT_NE(a.working.id, b.working.id) << "each start has a fresh id";
    EXPECT_FALSE(a.selected_id);
    EXPECT_EQ(a.tab, CaptureMode::AllInOne);
}

// [SECTION] The preset list

TEST(CaptureWindowPresets, NewPresetIsNumberedUnselectedOfItsShortcutAndSelected) {
    model::CaptureWindowState state;
    std::vector<CapturePreset> presets = CapturePreset::defaults();
    // The number in a new preset's name is the list's length after adding. Fixing the length at 11
    // makes the expected number 12, however many defaults there are.
    presets.resize(11);
    // The working copy's own name, "Scrolling", differs from the label of its selection. The
    // expected "Scrolling Window 12" therefore shows that the new name is built from the selection
    // and not from the working name.
    state.working = CapturePreset::make("Scrolling", CaptureMode::Image, SelectionKind::ScrollingWindow{});
    state.working.hotkey = "Ctrl+Shift+L";
    // A copy taken before the call, so that the comparison below notices a change to any field
    // that takes part in equality, not just to the id and name.
    const CapturePreset working = state.working;

    cw::add_preset(state, presets);
    ASSERT_EQ(presets.size(), 12u);
    // This refers to an element inside the vector, so it may be used only until the list is
    // resized again further down.
    const CapturePreset& added = presets.back();
    EXPECT_EQ(added.name, "Scrolling Window 12");
    EXPECT_FALSE(added.hotkey);
    EXPECT_TRUE(std::regex_match(added.id, std::regex("[0-9a-f]{32}"))) << added.id;
    EXPECT_NE(added.id, working.id);
    EXPECT_EQ(state.selected_id, added.id);
    EXPECT_EQ(state.working, working) << "the working copy keeps its own id and name";
    // The lookup returns a pointer into the caller's vector rather than a copy. Adding or erasing
    // presets can leave such a pointer dangling, so look it up again after each change.
    EXPECT_EQ(cw::selected_preset(state, presets), &presets.back());

    // A fixed region names its size; names are not made unique.
    state.working.selection = SelectionKind::FixedRegion{800, 600};
    // Cutting the list to two also drops the preset that selected_id still names. add_preset has
    // to cope with that stale id, and numbers the new entry 2 + 1 = 3.
    presets.resize(2);
    cw::add_preset(state, presets);
    EXPECT_EQ(presets.back().name, "Fixed Region 800\u00D7600 3");
}

TEST(CaptureWindowPresets, LoadingAndWritingBackKeepTheStoredIdentity) {
    model::CaptureWindowState state;
    std::vector<CapturePreset> presets = CapturePreset::defaults();
    // Preset 1 gets a shortcut of its own first, so that the write-back below has something to
    // lose if it copied the whole working copy.
    presets[1].hotkey = "Ctrl+Shift+S";
    // Loading copies the whole preset, id included, into the working copy and also switches the
    // tab to the preset's mode, so the settings area and the list agree.
    cw::load_preset(state, presets[0]);
    EXPECT_EQ(state.working, presets[0]);
    EXPECT_EQ(state.selected_id, presets[0].id);
    EXPECT_EQ(state.tab, presets[0].mode);

    // The working copy from preset 0, changed, written into preset 1.
    state.working.capture_cursor = !state.working.capture_cursor;
    state.working.effects.push_back(core::Effect::defaults()[1]);
    // update_from changes presets[1] in place, so the old id and name have to be saved before the
    // call to be compared afterwards.
    const CapturePreset before = presets[1];
    cw::update_from(presets[1], state.working);
    EXPECT_EQ(presets[1].id, before.id);
    EXPECT_EQ(presets[1].name, before.name);
    EXPECT_EQ(presets[1].hotkey, "Ctrl+Shift+S");
    EXPECT_EQ(presets[1].capture_cursor, state.working.capture_cursor);
    EXPECT_EQ(presets[1].effects, state.working.effects);
    EXPECT_EQ(presets[1].selection, state.working.selection);

    // The chosen preset deleted: nothing is selected any more.
    state.selected_id = presets[1].id;
    // Only the list changes here and selected_id keeps the erased id. The lookup goes by id and
    // not by position, so it answers null instead of whichever preset moves into index 1.
    presets.erase(presets.begin() + 1);
    EXPECT_EQ(cw::selected_preset(state, presets), nullptr);
}

TEST(CaptureWindowPresets, RowIcons) {
    // The mode is decided first: a scrolling window gives 25 as a video but 55 as an image.
    // Outside video, scrolling and panoramic share 55, grabbing text has 56, and the other
    // selections listed fall back to 24.
    const struct {
        CaptureMode mode;
        SelectionKind selection;
        int icon;
    } cases[] = {
        {CaptureMode::Video, SelectionKind::ScrollingWindow{}, 25},
        {CaptureMode::Image, SelectionKind::ScrollingWindow{}, 55},
        {CaptureMode::AllInOne, SelectionKind::Panoramic{}, 55},
        {CaptureMode::Image, SelectionKind::GrabText{}, 56},
        {CaptureMode::Image, SelectionKind::Window{}, 24},
        {CaptureMode::AllInOne, SelectionKind::FixedRegion{10, 10}, 24},
    };
    for (const auto& c : cases) {
        const auto p = CapturePreset::make("p", c.mode, c.selection);
        EXPECT_EQ(static_cast<int>(cw::row_icon(p)), c.icon) << p.selection.label();
    }
}

// [SECTION] The settings area

TEST(CaptureWindowSettings, VideoKeepsOnlySelectionsARecordingCanMake) {
    // A fixed region is judged by its size and not only by its kind: 1280 by 720 survives the
    // switch to video, while 800 by 600 falls back to a plain region, as the unsupported kinds do.
    const struct {
        SelectionKind in;
        SelectionKind video;
    } cases[] = {
        {SelectionKind::Region{}, SelectionKind::Region{}},
        {SelectionKind::Window{}, SelectionKind::Window{}},
        {SelectionKind::Fullscreen{}, SelectionKind::Fullscreen{}},
        {SelectionKind::PreviousRegion{}, SelectionKind::PreviousRegion{}},
        {SelectionKind::FixedRegion{1280, 720}, SelectionKind::FixedRegion{1280, 720}},
        {SelectionKind::FixedRegion{800, 600}, SelectionKind::Region{}},
        {SelectionKind::ScrollingWindow{}, SelectionKind::Region{}},
        {SelectionKind::AllScreens{}, SelectionKind::Region{}},
        {SelectionKind::Panoramic{}, SelectionKind::Region{}},
        {SelectionKind::Menu{}, SelectionKind::Region{}},
        {SelectionKind::Clipboard{}, SelectionKind::Region{}},
        {SelectionKind::GrabText{}, SelectionKind::Region{}},
        {SelectionKind::StepCapture{}, SelectionKind::Region{}},
        {SelectionKind::Webcam{}, SelectionKind::Region{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.label());
        for (const CaptureMode tab : {CaptureMode::Image, CaptureMode::AllInOne, CaptureMode::Video}) {
            // A fresh state for each tab keeps the cases apart. With a shared one, a selection
            // replaced by the Video tab would carry over into the next check.
            model::CaptureWindowState state;
            state.working.selection = c.in;
            cw::choose_tab(state, tab);
            EXPECT_EQ(state.tab, tab);
            EXPECT_EQ(state.working.mode, tab);
            EXPECT_EQ(state.working.selection, tab == CaptureMode::Video ? c.video : c.in);
        }
    }
    // What the "Selection" list offers is what the tab keeps.
    EXPECT_EQ(cw::selection_choices(false).size(), 13u);
    // Each selection offered for video must come through for_video unchanged. Otherwise the user
    // could pick an entry that the tab replaces at once.
    for (const auto& kind : cw::selection_choices(true)) EXPECT_EQ(cw::for_video(kind), kind);
}

TEST(CaptureWindowSettings, TimeLapseAndMaxLength) {
    core::DelayOptions d;
    // The second round starts from what switching off left behind. The edited 30 and 2 of the
    // first round must not come back: switching on sets 10 and 6 again.
    for (int round = 0; round < 2; ++round) {
        cw::set_time_lapse(d, true);
        EXPECT_EQ(d.repeat_interval, 10u);
        EXPECT_EQ(d.repeat_count, 6u);
        *d.repeat_interval = 30;
        d.repeat_count = 2;
        cw::set_time_lapse(d, false);
        EXPECT_FALSE(d.repeat_interval);
        EXPECT_EQ(d.repeat_count, 0u);
    }
    core::VideoOptions v;
    cw::set_max_length(v, 90);
    EXPECT_EQ(v.max_duration_secs, 90u);
    // Zero empties the optional instead of storing 0, so code reading the options has a single way
    // to see "no limit".
    cw::set_max_length(v, 0);
    EXPECT_FALSE(v.max_duration_secs) << "0 means no limit";
}

// [SECTION] Effects and share destinations

TEST(CaptureWindowLists, EqualEntriesGoTogether) {
    std::vector<core::Effect> effects = {core::Effect::defaults()[0], core::Effect::defaults()[1],
                                         core::Effect::defaults()[0]};
    core::Effect wide = core::Effect::defaults()[0];
    std::get<core::Effect::Border>(wide).width += 4;
    effects.push_back(wide);
    // A copy and not a reference: removing entries shifts the vector's elements, and a reference
    // to effects[2] could change its value halfway through the removal.
    const core::Effect clicked = effects[2];
    // Entries are matched by value, not by position. Indexes 0 and 2 are equal and both go, while
    // the border that is 4 wider differs in one field and stays.
    cw::remove_equal(effects, clicked);
    ASSERT_EQ(effects.size(), 2u) << "both default borders go, the wide one stays";
    EXPECT_EQ(cw::effect_name(effects[0]), "Shadow");
    EXPECT_EQ(effects[1], wide);

    std::vector<std::string_view> names;
    // The views are read after the loop has ended, so effect_name must return text that outlives
    // the loop. The list also pins the order of defaults(), on which the indexes 0 and 1 used in
    // these tests depend.
    for (const auto& e : core::Effect::defaults()) names.push_back(cw::effect_name(e));
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "Border", "Shadow", "Edges", "Perspective", "Reflection", "Color Filter",
                         "Color Adjustment", "Fade", "Capture Info", "Watermark", "Page Curl",
                         "Corner Rounding"}));

    // Destinations: a program entry loaded with a preset removes like any other.
    std::vector<ShareDestination> share = {ShareDestination::Program{"gimp"},
                                           ShareDestination::Clipboard{},
                                           ShareDestination::Program{"krita"}};
    EXPECT_EQ(share[0].label(), "Open in gimp");
    // The program's name takes part in the comparison, so "gimp" goes and "krita", an entry of the
    // same kind, stays.
    cw::remove_equal(share, ShareDestination(ShareDestination::Program{"gimp"}));
    EXPECT_EQ(share, (std::vector<ShareDestination>{ShareDestination::Clipboard{},
                                                    ShareDestination::Program{"krita"}}));
}

TEST(CaptureWindowLists, FileDestinationTakesTheSettingsOfItsTime) {
    shell::Settings s = shell::Settings::make_default();
    s.default_save_folder.reset();
    s.file_pattern = "Shot {n}";
    const auto none = std::get<ShareDestination::File>(cw::file_destination(s));
    EXPECT_EQ(none, (ShareDestination::File{std::nullopt, "Shot {n}", core::ImageFormat::Png, false}));
    s.default_save_folder = "/home/me/Pictures";
    // The entry takes its folder and pattern from the settings at this moment. The pattern is
    // changed right after, which would show through if the entry read the settings later.
    const auto added = cw::file_destination(s);
    s.file_pattern = "Other";
    EXPECT_EQ(std::get<ShareDestination::File>(added).folder, "/home/me/Pictures");
    EXPECT_EQ(std::get<ShareDestination::File>(added).pattern, "Shot {n}")
        << "a later pattern change leaves an added entry alone";

    std::vector<std::string> labels;
    for (const auto& d : cw::share_choices(s)) labels.push_back(d.label());
    EXPECT_EQ(labels, (std::vector<std::string>{"File", "Clipboard", "Email", "Print", "Show in Folder"}));
}

// [SECTION] Webcam controls

TEST(WebcamControls, CameraNamesAndStepping) {
    const std::vector<std::string> one = {"Integrated Camera"};
    EXPECT_EQ(wu::camera_name(0, one), "Integrated Camera");
    // Indexes count from 0 and the fallback name from 1, so index 2 reads "Camera 3".
    EXPECT_EQ(wu::camera_name(2, one), "Camera 3") << "an index beyond the list";
    // An index left over from a longer camera list must land inside the current one: with a single
    // camera, 2 steps to 0.
    EXPECT_EQ(wu::next_camera(2, 1), 0u);
    EXPECT_EQ(wu::next_camera(0, 1), 0u);
    std::uint32_t d = 0;
    std::vector<std::uint32_t> seen;
    // Each result is fed back in as the current camera, so the four steps from 0 go 1, 2, then
    // round to 0, and 1 again.
    for (int i = 0; i < 4; ++i) seen.push_back(d = wu::next_camera(d, 3));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 0, 1}));

    // 14 characters, not bytes.
    EXPECT_EQ(wu::first_chars("ABCDEFGHIJKLMNOPQRSTUVWX", 14), "ABCDEFGHIJKLMN");
    // "Kamera " takes 7 characters, which leaves room for 7 of the 9 umlauts. Each umlaut is two
    // bytes in UTF-8, so a cut after 14 bytes would split the fourth one in half.
    EXPECT_EQ(wu::first_chars("Kamera \u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC", 14),
              "Kamera \u00FC\u00FC\u00FC\u00FC\u00FC\u00FC\u00FC");
    EXPECT_EQ(wu::first_chars("short", 14), "short");
}

TEST(WebcamControls, CornerButtonColoursPerTheme) {
    using shell::rgb;
    // The screen colour depends on the theme alone. The mark turns white when chosen and otherwise
    // matches the screen, and a button neither chosen nor hovered keeps the default Color32 as its
    // background.
    const struct {
        bool dark, chosen, hovered;
        shell::Color32 background, screen, mark;
    } cases[] = {
        {true, true, false, rgb(0x48, 0x48, 0x4A), rgb(0xF2, 0xF2, 0xF2), rgb(255, 255, 255)},
        {true, false, true, rgb(0x33, 0x33, 0x36), rgb(0xF2, 0xF2, 0xF2), rgb(0xF2, 0xF2, 0xF2)},
        {true, false, false, {}, rgb(0xF2, 0xF2, 0xF2), rgb(0xF2, 0xF2, 0xF2)},
        {false, true, false, rgb(0xD1, 0xD1, 0xD6), rgb(0x1D, 0x1D, 0x1F), rgb(255, 255, 255)},
        {false, false, true, rgb(0xDE, 0xDE, 0xE2), rgb(0x1D, 0x1D, 0x1F), rgb(0x1D, 0x1D, 0x1F)},
        {false, false, false, {}, rgb(0x1D, 0x1D, 0x1F), rgb(0x1D, 0x1D, 0x1F)},
    };
    for (const auto& c : cases) {
        const auto got = wu::corner_colors(c.dark, c.chosen, c.hovered);
        EXPECT_EQ(got.background, c.background) << c.dark << c.chosen << c.hovered;
        EXPECT_EQ(got.screen, c.screen);
        EXPECT_EQ(got.mark, c.mark);
    }
}

}  // namespace
}  // namespace qy::app::test
