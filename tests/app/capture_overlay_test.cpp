// The selection overlay's rules on synthetic frozen screens: keys, pointer
// gestures, the answers they make and the Select request's direct answers.

#include "app/capture/helper/overlay.hpp"
#include "app/capture/helper/overlay_window.hpp"
#include "app/capture/helper/select.hpp"
#include "app/shell/recorder_fonts.hpp"
#include "app/shell/theme.hpp"
#include "core/export/open.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace qy::app::capture_ui::helper {
namespace {

namespace fs = std::filesystem;
using qy::capture::MonitorInfo;
using qy::capture::WindowInfo;

// The cases read as the edges a user sees.
core::Rect edges(float l, float t, float r, float b) { return core::Rect::from_edges(l, t, r, b); }

// A picture whose every pixel says where it is: (x, y, x ^ y) in the low
// bytes, opaque.
core::RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
    auto img = core::RgbaImage::create(w, h).value();
    // The bytes wrap at 256, so x = 399 is stored as 143. A crop shifted by a pixel or scaled
    // wrongly therefore shows up as a wrong colour.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                           static_cast<std::uint8_t>(x ^ y), 255});
    return img;
}

// Position and size are logical pixels. The picture that goes with a monitor has to be width *
// scale by height * scale, which the caller must see to.
MonitorInfo monitor(std::uint32_t id, std::int32_t x, std::int32_t y, std::uint32_t w,
                    std::uint32_t h, float scale, bool primary) {
    MonitorInfo m;
    m.id = id;
    m.name = "M" + std::to_string(id);
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    m.scale = scale;
    m.is_primary = primary;
    return m;
}

// The default process id of 100 differs from the 1 and 77 that the tests pass as the helper's own,
// so such a window is not filtered out as ours.
WindowInfo window(std::string title, std::int32_t x, std::int32_t y, std::uint32_t w,
                  std::uint32_t h, std::uint32_t pid = 100) {
    WindowInfo win;
    win.title = std::move(title);
    win.app_name = "app-" + win.title;
    win.x = x;
    win.y = y;
    win.width = w;
    win.height = h;
    win.pid = pid;
    return win;
}

// Gives each test a private output folder and a ready overlay. make() builds the overlay from
// frozen screens without opening a window, and gesture() plays a press, a hold and a release
// through handle_pointer(), much as three drawn frames would. Captured pictures are written to the
// folder, where tests can read them back.
class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("qy-overlay-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Monitor 0: 1000 × 800 at 1×; monitor 1: 800 × 600 logical at 2×,
    // right of it with a 100-pixel gap. One window on monitor 0.
    Overlay make(core::CaptureMode mode, core::SelectionKind selection) {
        SelectRequest request;
        request.mode = mode;
        request.selection = std::move(selection);
        request.output_dir = m_dir.string();
        // Needed for the answers to carry a cursor position at all costs nothing elsewhere, as the
        // pointer set below lies on monitor 0 and inside the Editor window.
        request.capture_cursor = true;
        FrozenScreens screens;
        screens.monitors.emplace_back(monitor(1, 0, 0, 1000, 800, 1.0f, false), pattern(1000, 800));
        // The second monitor is the primary, yet the pointer lies on the first. Index 0 is
        // therefore the home monitor, and a mix-up of the two rules would show in the fullscreen
        // test.
        screens.monitors.emplace_back(monitor(2, 1100, 0, 800, 600, 2.0f, true),
                                      pattern(1600, 1200));
        screens.windows.push_back(window("Editor", 100, 100, 300, 200));
        screens.pointer = core::IPoint{150, 120};
        return prepare_overlay(request, std::move(screens), 1).value();
    }

    // One frame of monitor `shot`'s window, whose panel shows the monitor at
    // one point per logical pixel; `at` is in global coordinates.
    static WindowPointer frame(const Overlay& o, std::size_t shot, core::Point at) {
        WindowPointer in;
        const auto& m = o.shots[shot].monitor;
        in.panel = {0, 0, static_cast<float>(m.width), static_cast<float>(m.height)};
        // Takes the global point into the window's own coordinates by subtracting the monitor's
        // origin: (1200, 100) on the second monitor becomes (100, 100).
        in.position = core::Point{at.x - static_cast<float>(m.x), at.y - static_cast<float>(m.y)};
        in.hovered = true;
        return in;
    }

    // Press at `from`, hold through `to`, release there.
    std::optional<HelperResponse> gesture(Overlay& o, std::size_t shot, core::Point from,
                                          core::Point to, bool shift = false) {
        // The first frame has both pressed and down set, the next has just down, and the last has
        // released with down false. An answer given in any frame ends the gesture at once, so
        // later frames never reach a finished overlay.
        auto press = frame(o, shot, from);
        press.pressed = press.down = true;
        press.shift = shift;
        if (auto a = handle_pointer(o, shot, press)) return a;
        auto hold = frame(o, shot, to);
        hold.down = true;
        hold.shift = shift;
        if (auto a = handle_pointer(o, shot, hold)) return a;
        auto release = frame(o, shot, to);
        release.released = true;
        release.shift = shift;
        return handle_pointer(o, shot, release);
    }

    fs::path m_dir;
};

TEST_F(OverlayTest, PreparedFromTheFrozenScreens) {
    SelectRequest request;
    request.output_dir = m_dir.string();
    FrozenScreens screens;
    screens.monitors.emplace_back(monitor(1, 0, 0, 100, 100, 1.0f, false), pattern(100, 100));
    screens.monitors.emplace_back(monitor(2, 100, 0, 100, 100, 1.0f, true), pattern(100, 100));
    // Each window but the first breaks one rule: 8 by 7 is under the smallest side of 8, 77 is the
    // helper's own process id, and the last is minimized. A window of exactly 8 by 8 stays.
    screens.windows = {window("square", 0, 0, 8, 8), window("flat", 0, 0, 8, 7),
                       window("ours", 0, 0, 50, 50, 77), window("min", 0, 0, 50, 50)};
    screens.windows.back().minimized = true;

    struct Case {
        const char* name;
        std::optional<core::IPoint> pointer;
        std::size_t home;
    } cases[] = {{"pointer on the first", core::IPoint{5, 5}, 0},
                 {"pointer on the second", core::IPoint{150, 5}, 1},
                 {"pointer outside: the primary", core::IPoint{500, 500}, 1},
                 {"no pointer: the primary", std::nullopt, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // prepare_overlay() takes the screens over, so every case needs its own copy.
        FrozenScreens s = screens;
        s.pointer = c.pointer;
        auto o = prepare_overlay(request, std::move(s), 77);
        ASSERT_TRUE(o) << o.error().to_string();
        EXPECT_EQ(o->home_monitor, c.home);
        ASSERT_EQ(o->windows.size(), 1u);
        EXPECT_EQ(o->windows[0].title, "square");
    }
    // With no monitor there is nothing to show or to fall back on, so preparing fails instead of
    // giving an empty overlay.
    EXPECT_FALSE(prepare_overlay(request, FrozenScreens{}, 1));
}

TEST_F(OverlayTest, Keys) {
    using core::CaptureMode;
    using core::SelectionKind;
    struct Case {
        const char* name;
        CaptureMode mode;
        SelectionKind selection;
        std::optional<core::Rect> region;
        OverlayKeys keys;
        const char* answer;  // the variant answered, or "" for none
        std::optional<core::Rect> region_after;
    };
    const core::Rect r = edges(10, 10, 110, 60);
    // One pixel wide, so that a single step to the left with Shift makes it empty.
    const core::Rect thin = edges(10, 10, 11, 60);
    const core::Rect monitor0 = edges(0, 0, 1000, 800);
    // An arrow key moves or resizes by one pixel: Shift and left turn the right edge from 110 into
    // 109. In the last case Enter and the arrow arrive in the same frame, and the arrow counts
    // first. The width has dropped from 1 to 0 when Enter is handled, so nothing is answered; the
    // other order would have captured a one pixel strip.
    const Case cases[] = {
        {"Escape without a region cancels",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         std::nullopt,
         {.escape = true},
         "Cancelled",
         std::nullopt},
        {"Escape with a region in all-in-one clears it",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         r,
         {.escape = true},
         "",
         std::nullopt},
        {"Escape with a region in image mode cancels",
         CaptureMode::Image,
         SelectionKind::Region{},
         r,
         {.escape = true},
         "Cancelled",
         r},
        {"Enter without a region does nothing",
         CaptureMode::Image,
         SelectionKind::Region{},
         std::nullopt,
         {.enter = true},
         "",
         std::nullopt},
        {"Enter in video mode starts the recording",
         CaptureMode::Video,
         SelectionKind::Region{},
         r,
         {.enter = true},
         "StartVideo",
         r},
        {"Enter in all-in-one captures the image",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         r,
         {.enter = true},
         "Image",
         r},
        {"F in scrolling kind starts scrolling",
         CaptureMode::AllInOne,
         SelectionKind::ScrollingWindow{},
         std::nullopt,
         {.f = true},
         "StartScrolling",
         monitor0},
        {"F in region kind only selects",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         std::nullopt,
         {.f = true},
         "",
         monitor0},
        {"arrows move",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         r,
         {.right = true, .down = true},
         "",
         edges(11, 11, 111, 61)},
        {"Shift+arrows resize",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         r,
         {.left = true, .shift = true},
         "",
         edges(10, 10, 109, 60)},
        {"a region made zero wide never answers",
         CaptureMode::AllInOne,
         SelectionKind::Region{},
         thin,
         {.enter = true, .left = true, .shift = true},
         "",
         edges(10, 10, 10, 60)},
    };
    // Looked up by the variant's index, so the names must stand in the same order as the
    // alternatives of HelperResponse. Adding or moving an alternative there means changing this
    // list as well.
    const char* names[] = {"Cancelled", "Image", "StartVideo", "StartPanoramic", "StartScrolling",
                           "Text",      "Video", "Steps",      "Done",           "Error"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Overlay o = make(c.mode, c.selection);
        o.pointer = core::Point{1050, 10};  // in the gap: F takes the home monitor
        o.home_monitor = 0;
        o.region = c.region;
        auto answer = handle_keys(o, c.keys);
        EXPECT_EQ(answer ? names[answer->index()] : "", std::string(c.answer));
        // The done flag and the answer have to agree, whichever key was pressed.
        EXPECT_EQ(o.done, answer.has_value());
        EXPECT_EQ(o.region, c.region_after);
    }
}

TEST_F(OverlayTest, ClicksAndDrags) {
    using core::CaptureMode;
    using core::SelectionKind;
    {
        SCOPED_TRACE("a click on the desktop takes the whole monitor");
        Overlay o = make(CaptureMode::Image, SelectionKind::Region{});
        // The pointer moves by (2, 1) between press and release, which still counts as a click and
        // not as a tiny region. The point lies outside the Editor window, so the monitor is what
        // gets captured.
        auto a = gesture(o, 0, {700, 700}, {702, 701});
        ASSERT_TRUE(a);
        const auto& img = std::get<ImageResult>(*a);
        EXPECT_EQ(img.capture_type, core::CaptureType::Fullscreen);
        EXPECT_EQ(img.region, (core::IRect{0, 0, 1000, 800}));
    }
    {
        SCOPED_TRACE("a click on a window picks it");
        Overlay o = make(CaptureMode::Image, SelectionKind::Region{});
        auto a = gesture(o, 0, {150, 150}, {150, 150});
        ASSERT_TRUE(a);
        const auto& img = std::get<ImageResult>(*a);
        EXPECT_EQ(img.capture_type, core::CaptureType::Window);
        EXPECT_EQ(img.region, (core::IRect{100, 100, 300, 200}));
        EXPECT_EQ(img.app_name, "app-Editor");
        EXPECT_EQ(img.window_title, "Editor");
        // The pointer at the helper's start, (150, 120), is inside.
        ASSERT_TRUE(img.cursor);
        // The cursor is given relative to the captured area: (150 - 100, 120 - 100) = (50, 20).
        // The click at (150, 150) plays no part in it.
        EXPECT_EQ(*img.cursor, (std::array<float, 2>{50, 20}));
    }
    {
        SCOPED_TRACE("a click on the desktop in window kind does nothing");
        Overlay o = make(CaptureMode::Image, SelectionKind::Window{});
        // In window kind there must be a window under the pointer; the monitor is not used as a
        // substitute, and the overlay stays open.
        EXPECT_FALSE(gesture(o, 0, {700, 700}, {700, 700}));
        EXPECT_FALSE(o.region);
        SCOPED_TRACE("and dragging makes no region");
        EXPECT_FALSE(gesture(o, 0, {500, 500}, {700, 700}));
        EXPECT_FALSE(o.region);
    }
    {
        SCOPED_TRACE("Shift-drag 30 right and 10 up makes a square above the anchor");
        Overlay o = make(CaptureMode::AllInOne, SelectionKind::Region{});
        EXPECT_FALSE(gesture(o, 0, {500, 500}, {530, 490}, true));
        // The longer side wins, so 30 by 10 becomes 30 by 30. The pointer went up, so the square
        // grows from the anchor's y of 500 to 500 - 30 = 470.
        EXPECT_EQ(o.region, (edges(500, 470, 530, 500)));
        EXPECT_FALSE(o.picked_window);
    }
    {
        SCOPED_TRACE("a region dragged on the 2x monitor answers its physical pixels");
        Overlay o = make(CaptureMode::Image, SelectionKind::Menu{});
        // The region is 100 by 50 logical pixels and begins 100 right of and 100 below the second
        // monitor's corner. At scale 2 that gives a picture of 200 by 100 taken from (200, 200).
        auto a = gesture(o, 1, {1200, 100}, {1300, 150});
        ASSERT_TRUE(a);
        const auto& img = std::get<ImageResult>(*a);
        EXPECT_EQ(img.capture_type, core::CaptureType::Menu);
        EXPECT_EQ(img.scale, 2.0f);
        EXPECT_FALSE(img.cursor);  // the start pointer lies elsewhere
        auto saved = core::export_::open_image(img.path);
        ASSERT_TRUE(saved) << saved.error().to_string();
        ASSERT_EQ(saved->width(), 200u);
        ASSERT_EQ(saved->height(), 100u);
        // Logical (1200, 100) is physical (200, 200) of the second picture.
        EXPECT_EQ(saved->pixel(0, 0), (core::Rgba8{200, 200, 200 ^ 200, 255}));
        // The last pixel lies at 200 + 199 = 399 and 200 + 99 = 299 in the monitor's picture,
        // stored as the low bytes 143 and 43. Checking both corners catches a wrong offset as well
        // as a wrong scale.
        EXPECT_EQ(saved->pixel(199, 99),
                  (core::Rgba8{static_cast<std::uint8_t>(399), static_cast<std::uint8_t>(299),
                               static_cast<std::uint8_t>((399 ^ 299) & 255), 255}));
    }
}

// All-in-one mode keeps the region open for changes after the release, which is why no gesture
// here gives an answer. The press point decides what a drag does: resize near a handle, move
// inside, or begin a new region outside.
TEST_F(OverlayTest, HandlesMovesAndFlips) {
    Overlay o = make(core::CaptureMode::AllInOne, core::SelectionKind::Region{});
    const core::Rect start = edges(200, 200, 600, 500);
    struct Case {
        const char* name;
        core::Point press;
        core::Point to;
        core::Rect after;
    } cases[] = {
        {"8 points from the corner grabs the handle",
         {200 - 8, 200},
         {100, 150},
         edges(100, 150, 600, 500)},
        {"9 points from the corner, outside, starts anew",
         {200 - 9, 200},
         {150, 150},
         edges(150, 150, 191, 200)},
        {"inside moves the region", {400, 300}, {450, 320}, edges(250, 220, 650, 520)},
        {"a move stops at the monitor's edge", {400, 300}, {900, 300}, edges(600, 200, 1000, 500)},
        {"a handle dragged past the opposite edge flips",
         {600, 350},
         {100, 350},
         edges(100, 200, 200, 500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One overlay serves all cases, so the region and the done flag are put back before each
        // gesture.
        o.region = start;
        o.done = false;
        EXPECT_FALSE(gesture(o, 0, c.press, c.to));
        EXPECT_EQ(o.region, c.after);
    }
}

TEST_F(OverlayTest, DirectAnswers) {
    {
        SCOPED_TRACE("previous region");
        Overlay o = make(core::CaptureMode::AllInOne, core::SelectionKind::PreviousRegion{});
        // With no region remembered there is no direct answer, which leaves it to the overlay to
        // ask the user.
        EXPECT_FALSE(answer_without_window(o));
        o.previous_region = core::IRect{10, 20, 30, 40};
        auto a = answer_without_window(o);
        ASSERT_TRUE(a);
        EXPECT_EQ(std::get<ImageResult>(*a).region, (core::IRect{10, 20, 30, 40}));
    }
    {
        SCOPED_TRACE("fullscreen takes the home monitor");
        Overlay o = make(core::CaptureMode::AllInOne, core::SelectionKind::Fullscreen{});
        auto a = answer_without_window(o);
        ASSERT_TRUE(a);
        const auto& img = std::get<ImageResult>(*a);
        // Monitor 0 is taken because the pointer lies on it, although the other monitor is the
        // primary one.
        EXPECT_EQ(img.region, (core::IRect{0, 0, 1000, 800}));
        EXPECT_EQ(img.capture_type, core::CaptureType::Fullscreen);
    }
    {
        SCOPED_TRACE("all screens at the largest scale, the gap black");
        Overlay o = make(core::CaptureMode::AllInOne, core::SelectionKind::AllScreens{});
        auto a = answer_without_window(o);
        ASSERT_TRUE(a);
        const auto& img = std::get<ImageResult>(*a);
        // The box around both monitors runs from 0 to 1100 + 800 = 1900 and is 800 high, the
        // taller of the two. The picture uses the largest scale, 2, so it measures 3800 by 1600.
        EXPECT_EQ(img.region, (core::IRect{0, 0, 1900, 800}));
        EXPECT_EQ(img.scale, 2.0f);
        EXPECT_EQ(img.window_title, "All Screens");
        auto saved = core::export_::open_image(img.path);
        ASSERT_TRUE(saved) << saved.error().to_string();
        EXPECT_EQ(saved->width(), 3800u);
        EXPECT_EQ(saved->height(), 1600u);
        // In the picture the gap covers x from 2000 to 2200, and the second monitor ends at y =
        // 1200. Areas that no monitor covers must be opaque black, not transparent.
        EXPECT_EQ(saved->pixel(2100, 100), (core::Rgba8{0, 0, 0, 255}));        // the gap
        EXPECT_EQ(saved->pixel(2200, 1300), (core::Rgba8{0, 0, 0, 255}));       // below monitor 1
        EXPECT_EQ(saved->pixel(2200 + 10, 10), (core::Rgba8{10, 10, 0, 255}));  // monitor 1 as is
    }
    {
        SCOPED_TRACE("region kind opens the overlay");
        Overlay o = make(core::CaptureMode::AllInOne, core::SelectionKind::Region{});
        EXPECT_FALSE(answer_without_window(o));
    }
}

// Every character of `text` has a glyph of its own in `f`, not the fallback.
void expect_own_glyphs(ImFont* f, const std::string& text) {
    // ImTextCharFromUtf8() returns the number of bytes it read, so the pointer steps over whole
    // characters. The usual glyph lookup would hide a gap by returning the fallback, hence the
    // lookup that gives null.
    for (const char* p = text.c_str(); *p;) {
        unsigned int cp = 0;
        p += ImTextCharFromUtf8(&cp, p, nullptr);
        EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
            << "U+" << std::hex << cp << " of \"" << text << "\"";
    }
}

// The helper bakes only the characters of the overlay's own texts: every
// character those texts draw must be in the face that draws it, or it shows
// as a box.
TEST(OverlayFonts, TheOverlaysFontSetHoldsEveryCharacterItsTextsDraw) {
    // A context of its own brings a fresh font atlas, so faces baked by another test cannot fill a
    // gap in this set.
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    shell::install_fonts(shell::FontSet::Overlay);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());

    using core::SelectionKind;
    // The hints are taken from help_hint() for six kinds in three modes, so a reworded hint is
    // checked without touching the test.
    std::vector<std::string> help;
    for (const SelectionKind& kind :
         {SelectionKind(SelectionKind::Region{}), SelectionKind(SelectionKind::Window{}),
          SelectionKind(SelectionKind::ScrollingWindow{}), SelectionKind(SelectionKind::Panoramic{}),
          SelectionKind(SelectionKind::FixedRegion{}), SelectionKind(SelectionKind::GrabText{})})
        for (auto mode : {core::CaptureMode::Image, core::CaptureMode::Video,
                          core::CaptureMode::AllInOne})
            help.emplace_back(help_hint(kind, mode));
    // Written out by hand, as are the texts in the cases below. If the overlay's wording changes,
    // these must be changed with it, or new characters go unchecked.
    help.emplace_back("F fullscreen   M magnifier   H hide help   Shift square   Esc cancel");
    struct Case {
        shell::FontId font;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{13, shell::Family::Proportional},
         {"1920 \u00d7 1080", "Capture Image (Enter)", "Panoramic Capture (scroll manually)",
          "Scrolling Capture (auto-scroll)", "Redo selection", "Cancel (Esc)"}},
        {{14, shell::Family::Proportional}, help},
        {{11.5f, shell::Family::Monospace}, {"-12, 3456   #0A9FEB"}},
    };
    for (const Case& c : cases) {
        ImFont* f = shell::font(c.font);
        ASSERT_NE(f, nullptr);
        // Baked at the size drawn, not scaled from a neighbour.
        EXPECT_FLOAT_EQ(f->FontSize, c.font.size);
        for (const std::string& text : c.texts) expect_own_glyphs(f, text);
    }
    ImGui::DestroyContext(ctx);
}

// A helper started ahead bakes the recorder toolbar's faces with the
// overlay's and keeps them for the toolbar: every size the toolbar and the
// overlay draw must find the very face the full set gives it (the same
// size, every character of its texts), or the toolbar would look otherwise
// than in a helper that baked the full set.
TEST(OverlayFonts, TheRecordersFontSetGivesItsTextsTheFullSetsFaces) {
    struct Ask {
        shell::FontId font;
        std::vector<std::string> texts;
    };
    // The order matters: the two overlay entries at the end are reached further down by their
    // positions, 5 and 6. A new entry belongs after them, or those indexes must be moved too.
    const Ask asks[] = {
        {{11, shell::Family::Proportional}, {"1920\u00d71080"}},
        {{13, shell::Family::Proportional},
         {"Starting\u2026", "Finishing recording\u2026", "Paused", "/ 00:05:00",
          "Record cursor: On", "Microphone (no device found)", "cannot write \u00e9t\u00e9.mp4"}},
        {{15, shell::Family::Proportional}, {"\u25cf Record"}},
        {{18, shell::Family::Proportional}, {"Recording in 3\u2026"}},
        {{16, shell::Family::Monospace}, {"00:01:23"}},
        // The overlay's, drawn from the same atlas.
        {{14, shell::Family::Proportional}, {"Drag to select a region  \u2022  Click to capture a window"}},
        {{11.5f, shell::Family::Monospace}, {"-12, 3456   #0A9FEB"}},
    };
    // The set's sizes for the asks; null: the recorder's.
    auto sizes_in = [&](const shell::FontSet* set) {
        // Each set is baked in its own context, which is destroyed before the next one. Sizes are
        // copied out as numbers because the fonts do not outlive it.
        ImGuiContext* ctx = ImGui::CreateContext();
        ImGui::SetCurrentContext(ctx);
        if (set)
            shell::install_fonts(*set);
        else
            shell::install_recorder_fonts();
        EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
        std::vector<float> sizes;
        for (const Ask& a : asks) {
            ImFont* f = shell::font(a.font);
            EXPECT_NE(f, nullptr);
            // A missing face is entered as 0, which keeps the sizes in step with the asks.
            sizes.push_back(f ? f->FontSize : 0);
            // The characters are checked for the recorder's set alone. The full and overlay sets
            // serve just as a reference for the sizes.
            if (!f || set) continue;
            for (const std::string& text : a.texts) expect_own_glyphs(f, text);
        }
        ImGui::DestroyContext(ctx);
        return sizes;
    };
    const shell::FontSet full_set = shell::FontSet::Full, overlay_set = shell::FontSet::Overlay;
    const std::vector<float> recorder = sizes_in(nullptr);
    std::vector<float> full = sizes_in(&full_set);
    // The overlay's 14-point help finds 13.5 in the full set; the overlay's
    // own set bakes 14, as the recorder's does (and Hack 11.5).
    const std::vector<float> overlay = sizes_in(&overlay_set);
    // For these two entries the overlay's set is the measure, so its sizes replace the full set's
    // before the comparison. The other five must match the full set exactly.
    full[5] = overlay[5];
    full[6] = overlay[6];
    EXPECT_EQ(recorder, full);
}

// The picture lands only in a real folder of ours, readable by us alone; a
// region remembered from another screen layout that now lies off every
// monitor says so.
TEST_F(OverlayTest, PicturesGoOnlyToOurOwnFolderAndOffScreenRegionsSaySo) {
    using core::CaptureMode;
    using core::SelectionKind;
    const core::Rect inside = edges(10, 20, 40, 60);
    {
        Overlay o = make(CaptureMode::Image, SelectionKind::Region{});
        // Calls produce() directly, with no keys or gestures, so the tests here depend on the
        // saving step alone.
        const auto a = produce(o, inside, OverlayAction::CaptureImage);
        const auto& img = std::get<ImageResult>(a);
        struct stat st {};
        ASSERT_EQ(::stat(img.path.c_str(), &st), 0);
        // The mask strips the file type bits and leaves the permissions: read and write for the
        // owner, nothing for group or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const fs::path elsewhere = m_dir / "elsewhere";
    fs::create_directories(elsewhere);
    // The link leads to a real folder that belongs to us, so the refusal can be due to nothing but
    // the link itself.
    fs::create_directory_symlink(elsewhere, m_dir / "link");
    fs::create_directories(m_dir / "theirs");
    // Giving a folder away needs privileges that an ordinary test run lacks. If it fails, the
    // folder is still ours and the second case is left out, as it would not be refused for its
    // owner.
    const bool chowned = ::chown((m_dir / "theirs").c_str(), 65534, 65534) == 0;
    struct Case {
        const char* name;
        fs::path folder;
        std::string error;
    };
    std::vector<Case> cases = {
        {"a link", m_dir / "link",
         "saving capture: the capture folder " + (m_dir / "link").string() + " is a link or not a folder"},
    };
    if (chowned)
        cases.push_back({"another user's folder", m_dir / "theirs",
                         "saving capture: the capture folder " + (m_dir / "theirs").string() +
                             " belongs to another user"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Overlay o = make(CaptureMode::Image, SelectionKind::Region{});
        // Replaced after make(), so the overlay is prepared with the good folder and it is the
        // save that meets the bad one.
        o.output_dir = c.folder.string();
        const auto a = produce(o, inside, OverlayAction::CaptureImage);
        ASSERT_TRUE(std::holds_alternative<response::Error>(a));
        EXPECT_EQ(std::get<response::Error>(a).message, c.error);
    }
    // An error message alone would not prove that nothing was written, so the link's target and
    // the other folder are both checked for stray files.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_TRUE(fs::is_empty(m_dir / "theirs"));

    Overlay o = make(CaptureMode::Image, SelectionKind::Region{});
    // The screens end at (1900, 800), so this region touches no monitor. It must give an error
    // with a clear text, not an empty or black picture.
    const auto far = produce(o, edges(90000, 90000, 90100, 90100), OverlayAction::CaptureImage);
    ASSERT_TRUE(std::holds_alternative<response::Error>(far));
    EXPECT_EQ(std::get<response::Error>(far).message, "saving capture: the region is off screen");
}

}  // namespace
}  // namespace qy::app::capture_ui::helper
