// The frame layer under Xvfb: the main window, redraw scheduling, close
// requests, the save hook, keyboard routing, text, drops, textures and UI
// memory.

#include "app/frame/panels.hpp"
#include "app/frame/window.hpp"
#include "app/application/main_window.hpp"
#include "app/shell/theme.hpp"
#include "test_apps.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstring>
#include <thread>

namespace qy::app::test {
namespace {

using frame::Key;
using frame::Modifiers;

// Built with the main window's own options and app, then checked from three sides: the properties
// X holds, the toolkit's window size and the pixels drawn.
TEST(MainWindow, OpensTitledAtItsSizeWithTheDarkTheme) {
    // Declared before the harness and so destroyed after it: the settings folder outlasts the
    // window that uses it.
    ScopedConfigHome home;
    auto h = make_harness();
    ASSERT_TRUE(h);
    // The main window's application, kept away from the user's settings and
    // library.
    model::Services services;
    services.settings_path = home.dir / "settings.json";
    services.warm_up_fonts = false;
    services.open_library =
        [](const std::filesystem::path&) -> Result<std::unique_ptr<model::LibraryPort>> {
        return fail("no library in this test");
    };
    auto id = h->open(application::main_window_options(), [&](frame::Context& c) {
        return application::make_main_app(c, {}, services);
    });
    ASSERT_TRUE(id.has_value()) << id.error().to_string();
    h->draw(2);

    EXPECT_EQ(*h->x_property_text(*id, "_NET_WM_NAME"), "Quillotype");
    int w = 0, hgt = 0;
    glfwGetWindowSize(h->window(*id).glfw(), &w, &hgt);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(hgt, 820);
    // WM_NORMAL_HINTS: flags, x, y, w, h, then the minimum size.
    const auto hints = *h->x_property32(*id, "WM_NORMAL_HINTS");
    ASSERT_GE(hints.size(), 7u);
    EXPECT_TRUE(hints[0] & (1u << 4)) << "minimum size flag";
    EXPECT_EQ(hints[5], 720u);
    EXPECT_EQ(hints[6], 480u);
    // WM_CLASS holds two strings, instance and class, so the name is searched for and not compared
    // with the whole.
    const auto wm_class = *h->x_property_text(*id, "WM_CLASS");
    EXPECT_NE(wm_class.find("com.quillotype.Quillotype"), std::string::npos);
    // _NET_WM_ICON: width, height, then the pixels.
    const auto icon = *h->x_property32(*id, "_NET_WM_ICON");
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon[0], 128u);
    EXPECT_EQ(icon[1], 128u);

    // The Dark fills of the menu bar and the style bar.
    auto shot = h->screenshot(*id);
    ASSERT_TRUE(shot.has_value()) << shot.error().to_string();
    EXPECT_EQ(shot->width(), 1280u);
    EXPECT_EQ(shot->pixel(5, 5), (core::Rgba8{43, 43, 45, 255}));
    EXPECT_EQ(shot->pixel(1270, 810), (core::Rgba8{35, 35, 37, 255}));
    ImGui::SetCurrentContext(h->imgui(*id));
    // The style of the context just selected keeps colours as floats; packing them to 8 bits a
    // channel allows an exact comparison.
    const ImU32 window_bg =
        ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_WindowBg]);
    EXPECT_EQ(window_bg, IM_COL32(44, 44, 46, 255));
    EXPECT_TRUE(shell::current().dark);
}

TEST(Redraw, IdleDrawsNothingUntilInputOrADeadline) {
    // Time stands still unless the test moves it, so a frame drawn without input can be traced to
    // a deadline or a wake.
    ManualClock clock;
    auto h = make_harness({.config_dir = {}, .clock = clock.function()});
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("redraw"), &id);
    h->settle();
    const int settled = app->frames;
    EXPECT_GE(settled, 1);
    // settle() returns the number of frames it drew; infinity below means that no redraw is
    // pending.
    EXPECT_EQ(h->settle(), 0) << "an idle window draws no frames";
    EXPECT_EQ(h->frame().next_deadline(), std::numeric_limits<double>::infinity());

    // One input event: the frame that handles it and one that settles (a
    // focus change from another test's window may add one).
    h->move(id, 10, 10);
    h->settle();
    EXPECT_GE(app->frames, settled + 2);
    EXPECT_LE(app->frames, settled + 3);

    // A delayed redraw comes once its deadline has passed, not before.
    bool asked = false;
    app->on_ui = [&](frame::Context& c) {
        // Asked once, since a request from each frame would set a new deadline with it and keep
        // the window busy.
        if (!asked) c.request_redraw_after(2.0), asked = true;
    };
    h->draw();
    const int before = app->frames;
    EXPECT_DOUBLE_EQ(h->frame().next_deadline(), clock.now + 2.0);
    // 1.999 falls just short of the 2.0 asked for, the next 0.001 reaches it: one frame then, none
    // before.
    clock.now += 1.999;
    h->settle();
    EXPECT_EQ(app->frames, before);
    clock.now += 0.001;
    h->settle();
    EXPECT_EQ(app->frames, before + 1);

    // A wake from another thread draws every window.
    std::thread([&] { h->frame().wake(); }).join();
    h->settle();
    EXPECT_EQ(app->frames, before + 2);
}

// A worker's answer wakes the window while a spinner has kept every frame
// changing; the dialog it opens sizes itself in its first frame, and the
// frame that shows it comes without input or a deadline.
TEST(Redraw, AWakeAfterASpinnerDrawsTheDialogItOpensToTheEnd) {
    ManualClock clock;
    auto h = make_harness({.config_dir = {}, .clock = clock.function()});
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("wake"), &id);
    bool answered = false;
    app->on_ui = [&](frame::Context& c) {
        frame::begin_central_panel("central");
        if (!answered) {
            ImGui::Text("Working %d", app->frames);  // a new picture every frame
            c.request_redraw_after(0.1);
        }
        frame::end_panel();
        if (answered && frame::begin_modal("qy-modal")) {
            ImGui::Button("The answer", ImVec2(200, 80));
            frame::end_modal();
        }
    };
    ASSERT_TRUE(h->screenshot(id));  // keeps every frame from now on
    // Each round moves the clock by the 0.1 the spinner asks for, so its deadline passes and the
    // text changes five times.
    for (int i = 0; i < 5; ++i) {
        clock.now += 0.1;
        h->settle();
    }
    auto before = h->frame().read_pixels(id);
    ASSERT_TRUE(before);
    // The clock is not moved after this, so the spinner's last deadline stays out of reach and the
    // frames can come from the post alone. Joining first makes sure that the post is in before
    // settle().
    std::thread([&] { h->frame().post([&] { answered = true; }); }).join();
    h->settle();
    auto after = h->frame().read_pixels(id);
    ASSERT_TRUE(after);
    // The modal with its 200 x 80 button sits over the centre, where the earlier picture has the
    // bare panel.
    const std::uint32_t cx = after->width() / 2, cy = after->height() / 2;
    EXPECT_NE(before->pixel(cx, cy), after->pixel(cx, cy)) << "the dialog is not on the screen";
    EXPECT_EQ(h->settle(), 0) << "and then the window rests";
}

TEST(CloseRequest, TheAppMayCancelItThenTheWindowClosesWithSaveAndExit) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("close"), &id);
    int requests = 0;
    app->on_ui = [&](frame::Context& c) {
        if (!c.close_requested()) return;
        // Counts the request, then cancels the first one only; a second would go through.
        if (++requests == 1) c.cancel_close();
    };
    h->settle();
    h->request_close(id);
    h->settle();
    EXPECT_EQ(requests, 1);
    ASSERT_EQ(h->frame().window_ids().size(), 1u) << "cancelled: the window stays";
    EXPECT_EQ(app->exits, 0);

    int saves = -1, exits = -1;
    app->on_ui = [&](frame::Context& c) {
        if (c.close_requested()) ++requests;
        saves = app->saves, exits = app->exits;
    };
    // The app is destroyed with its window, so watch its counters through a
    // last look before it goes.
    struct Probe final : frame::App {
        // Neither pointer has a default, so the factory below sets both before handing the app
        // over. They lead to counters of the test, which outlast the app.
        int* saves;
        int* exits;
        void ui(frame::Context&) override {}
        void save(frame::Context&) override { ++*saves; }
        void on_exit(frame::Context&) override { ++*exits; }
    };
    int probe_saves = 0, probe_exits = 0;
    auto probe_id = h->open(small_window("probe"), [&](frame::Context&) {
        auto p = std::make_unique<Probe>();
        p->saves = &probe_saves;
        p->exits = &probe_exits;
        return p;
    });
    ASSERT_TRUE(probe_id.has_value());
    h->request_close(*probe_id);
    h->settle();
    EXPECT_EQ(probe_saves, 1);
    EXPECT_EQ(probe_exits, 1);
    // window() gives null for a closed id; the first window stays, so one close does not reach the
    // other.
    EXPECT_EQ(h->frame().window(*probe_id), nullptr);
    EXPECT_NE(h->frame().window(id), nullptr);
}

TEST(SaveHook, RunsOnItsIntervalForEveryWindow) {
    ManualClock clock;
    auto h = make_harness({.config_dir = {}, .clock = clock.function()});
    ASSERT_TRUE(h);
    ScriptedApp* a = open_scripted(*h, small_window("a"));
    ScriptedApp* b = open_scripted(*h, small_window("b", 500, 0));
    h->settle();
    // Each pump looks at the clock as it stands. 29.9 from the start is short of 30, and the next
    // 0.1 completes it for both windows.
    clock.now += 29.9;
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(a->saves, 0) << "nothing before the 30 s interval";
    clock.now += 0.1;
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(a->saves, 1);
    EXPECT_EQ(b->saves, 1);
    // The new interval counts from the save just made: 4.9 later is too early, 5.0 later is due,
    // which brings both counters from 1 to 2.
    h->frame().set_save_interval(5);
    clock.now += 4.9;
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(a->saves, 1);
    clock.now += 0.1;
    h->frame().pump(frame::Frame::Redraw::Due);
    EXPECT_EQ(a->saves, 2);
    EXPECT_EQ(b->saves, 2);
}

TEST(Keyboard, ARemovedShortcutIsHiddenFromWidgetsDrawnAfterIt) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("keys"), &id);
    int saved = 0, s_seen_by_imgui = 0, s_presses_left = 0;
    app->on_ui = [&](frame::Context& c) {
        // This must come first: consume_shortcut() takes the press out of the input, and the two
        // questions after it then see what is left. command matches the Ctrl that the test holds.
        if (c.input().consume_shortcut({.command = true, .key = Key::S})) ++saved;
        if (ImGui::IsKeyPressed(GLFW_KEY_S)) ++s_seen_by_imgui;
        s_presses_left += c.input().key_pressed(Key::S) ? 1 : 0;
    };
    h->settle();
    const Modifiers ctrl{.ctrl = true};
    h->tap(id, Key::S, ctrl);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(s_seen_by_imgui, 0);
    EXPECT_EQ(s_presses_left, 0);

    // Without Ctrl the shortcut does not match and the widgets get the key.
    h->tap(id, Key::S);
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(s_seen_by_imgui, 1);
    EXPECT_EQ(s_presses_left, 1);
}

TEST(Keyboard, CopyCutAndPasteArriveAsCommandsOfTheirOwn) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("commands"), &id);
    std::vector<frame::Event::Kind> commands;
    app->on_ui = [&](frame::Context& c) {
        // Other events, such as the key presses themselves, are passed over, so the list compares
        // the kinds and order of commands alone.
        for (const auto& e : c.input().events())
            if (e.kind == frame::Event::Kind::Cut || e.kind == frame::Event::Kind::Copy ||
                e.kind == frame::Event::Kind::Paste)
                commands.push_back(e.kind);
    };
    h->settle();
    const Modifiers ctrl{.ctrl = true};
    h->tap(id, Key::X, ctrl);
    h->tap(id, Key::C, ctrl);
    h->tap(id, Key::V, ctrl);
    h->tap(id, Key::C);  // a plain C is not a command
    EXPECT_EQ(commands, (std::vector{frame::Event::Kind::Cut, frame::Event::Kind::Copy,
                                     frame::Event::Kind::Paste}));
}

TEST(TextInput, TypedCharactersReachTheFocusedTextField) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("text"), &id);
    // Room for 63 bytes and the terminator. The text typed takes 11 bytes in UTF-8: two each for ü
    // and ß, three for the euro sign.
    char buffer[64] = "";
    bool wants_keyboard = false;
    app->on_ui = [&](frame::Context& c) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::Begin("form");
        // Just when the form appears; asking again in later frames would keep resetting the focus.
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##name", buffer, sizeof buffer);
        ImGui::End();
        wants_keyboard = c.wants_keyboard();
    };
    // The field has to own the keyboard before typing starts, and the focus request takes a frame
    // or more to act.
    h->draw(3);
    h->type(id, "Grüße €");
    EXPECT_STREQ(buffer, "Grüße €");
    EXPECT_TRUE(wants_keyboard);
    // Backspace removes one character, not one byte: the euro sign goes with its three bytes and 8
    // of 11 remain.
    h->tap(id, Key::Backspace);
    EXPECT_STREQ(buffer, "Grüße ");
}

TEST(Drops, DroppedFilesAreSeenInOneFrameOnly) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("drops"), &id);
    std::vector<std::vector<std::string>> seen;
    app->on_ui = [&](frame::Context& c) {
        // An entry is added per frame that sees a drop, so one entry afterwards means that the
        // list was cleared for the next frame.
        if (!c.input().dropped_files().empty()) seen.push_back(c.input().dropped_files());
    };
    h->settle();
    h->drop(id, {"/tmp/a b.png", "/tmp/ü.jpg"});
    h->settle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::vector<std::string>{"/tmp/a b.png", "/tmp/ü.jpg"}));
}

// A half-transparent red premultiplied pixel over black must come out as
// (128, 0, 0): blending it as straight alpha would give (64, 0, 0).
TEST(Textures, PremultipliedPixmapsBlendAsPremultiplied) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    frame::WindowOptions o = small_window("textures");
    ScriptedApp* app = open_scripted(*h, o, &id);
    auto pm = core::Pixmap::create(2, 1);
    ASSERT_TRUE(pm.has_value());
    // Colour already multiplied by alpha: full red at alpha 128 is stored as 128, not 255. The
    // second pixel is opaque and must pass through unchanged.
    pm->set_pixel(0, 0, {128, 0, 0, 128});
    pm->set_pixel(1, 0, {0, 0, 255, 255});
    std::optional<frame::TextureHandle> tex;
    app->on_ui = [&](frame::Context& c) {
        if (!tex) {
            // Uploaded in the first frame and kept by handle. Nearest keeps the two stretched
            // pixels apart instead of blending them at their border.
            auto made = c.textures().set("swatch", *pm, {.magnify = frame::TextureFilter::Nearest});
            ASSERT_TRUE(made.has_value()) << made.error().to_string();
            tex = *made;
        }
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        bg->AddRectFilled(ImVec2(0, 0), ImVec2(400, 300), IM_COL32(0, 0, 0, 255));
        frame::draw_texture(bg, *tex, ImVec2(100, 100), ImVec2(200, 150));
    };
    auto shot = h->screenshot(id);
    ASSERT_TRUE(shot.has_value());
    // The 2 pixels stretch over x 100 to 200, 50 each, so 125 and 175 are the middles of the left
    // and right one.
    const core::Rgba8 left = shot->pixel(125, 125), right = shot->pixel(175, 125);
    EXPECT_NEAR(left.r, 128, 1);
    EXPECT_EQ(left.g, 0);
    EXPECT_EQ(right, (core::Rgba8{0, 0, 255, 255}));

    // Sub-updates must lie inside the texture.
    app->on_ui = [&](frame::Context& c) {
        auto one = *core::Pixmap::create(1, 1);
        // The texture is 2 wide: a patch 1 wide at x 1 ends at 2 and fits, at x 2 it would end at
        // 3 and is refused. An unknown name is refused too.
        EXPECT_TRUE(c.textures().update("swatch", one, 1, 0).has_value());
        EXPECT_FALSE(c.textures().update("swatch", one, 2, 0).has_value());
        EXPECT_FALSE(c.textures().update("missing", one, 0, 0).has_value());
        EXPECT_TRUE(c.textures().get("swatch").has_value());
        c.textures().remove("swatch");
        EXPECT_FALSE(c.textures().get("swatch").has_value());
    };
    h->draw();
}

TEST(UiMemory, PersistsAcrossRunsInTheConfigurationFolder) {
    ScopedConfigHome home;
    const auto folder = home.dir / "quillotype";
    frame::WindowOptions o = small_window("memory");
    o.memory_name = "MemoryTest";
    {
        auto h = make_harness({.config_dir = folder, .clock = {}});
        ASSERT_TRUE(h);
        frame::WindowId id = 0;
        ScriptedApp* app = open_scripted(*h, o, &id);
        app->on_ui = [](frame::Context& c) {
            c.memory().set_float("sidebar.width", 212.5f);
            // The line break comes back as a space in the second run, so a stored text stays on
            // one line.
            c.memory().set("last tab", "library\nwith a break");
            frame::begin_side_panel("sidebar", frame::Side::Left, 180,
                                    {.fill = std::nullopt, .resizable = true});
            frame::end_panel();
        };
        h->draw(2);
        // The window is closed and the harness destroyed at the end of the block, so the second
        // run can know the values from the file alone.
        h->request_close(id);
        h->settle();
    }
    const auto file = folder / "ui-MemoryTest.ini";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
    {
        auto h = make_harness({.config_dir = folder, .clock = {}});
        ASSERT_TRUE(h);
        frame::WindowId id = 0;
        ScriptedApp* app = open_scripted(*h, o, &id);
        float width = 0;
        std::string tab;
        app->on_ui = [&](frame::Context& c) {
            // The defaults, 0 and empty, differ from what was stored, so a lost value cannot pass.
            width = c.memory().get_float("sidebar.width", 0);
            tab = c.memory().get("last tab").value_or("");
        };
        h->draw();
        EXPECT_FLOAT_EQ(width, 212.5f);
        EXPECT_EQ(tab, "library with a break");
    }
}

TEST(Panels, SidePanelsTakeStripsAndTheCentralPanelTheRest) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("panels"), &id);
    // Order matters: each panel takes its strip from what the earlier ones left. The menu bar gets
    // the full width of 400, the sidebar starts below it at 24, the status strip starts right of
    // the sidebar at 100, and the central panel comes last for the remainder.
    app->on_ui = [](frame::Context&) {
        frame::begin_side_panel("menubar", frame::Side::Top, 24);
        frame::end_panel();
        frame::begin_side_panel("sidebar", frame::Side::Left, 100);
        frame::end_panel();
        frame::begin_side_panel("status", frame::Side::Bottom, 30);
        frame::end_panel();
        frame::begin_central_panel("central");
        frame::end_panel();
    };
    h->draw(2);
    struct Case {
        const char* id;
        core::Rect box;
    } cases[] = {{"menubar", core::Rect::from_edges(0, 0, 400, 24)},
                 {"sidebar", core::Rect::from_edges(0, 24, 100, 300)},
                 {"status", core::Rect::from_edges(100, 270, 400, 300)},
                 {"central", core::Rect::from_edges(100, 24, 400, 270)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto item = h->find(id, c.id);
        ASSERT_TRUE(item);
        EXPECT_FLOAT_EQ(item->box.x, c.box.x);
        EXPECT_FLOAT_EQ(item->box.y, c.box.y);
        EXPECT_FLOAT_EQ(item->box.right(), c.box.right());
        EXPECT_FLOAT_EQ(item->box.bottom(), c.box.bottom());
    }
}

// The central panel's fill is painted by the window's clear rather than a
// quad: the pixels must be the same, the side strips keep their own fills,
// and a fill over part of the central panel is still drawn where it lies.
TEST(Panels, TheCentralFillShowsWhereverItIsPaintedAndOnlyThere) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("panel fills"), &id);
    const ImU32 side = IM_COL32(200, 10, 10, 255), central = IM_COL32(10, 200, 10, 255);
    const ImU32 whole = IM_COL32(10, 10, 200, 255), part = IM_COL32(250, 250, 0, 255);
    bool fill_inside = false;
    app->on_ui = [&](frame::Context&) {
        frame::PanelOptions o;
        o.fill = side;
        frame::begin_side_panel("sidebar", frame::Side::Left, 100, o);
        frame::end_panel();
        o.fill = central;
        o.padding = ImVec2(0, 0);
        frame::begin_central_panel("central", o);
        if (fill_inside) {
            ImDrawList* list = ImGui::GetWindowDrawList();
            const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
            // This first fill covers exactly the panel; the second is a 40 x 40 square 10 in from
            // its corner, from (110, 10) to (150, 50) in the window.
            frame::fill_central(list, at, ImVec2(at.x + size.x, at.y + size.y), whole);
            frame::fill_central(list, ImVec2(at.x + 10, at.y + 10), ImVec2(at.x + 50, at.y + 50), part);
        }
        frame::end_panel();
    };
    struct Case {
        bool fill_inside;
        ImU32 at_centre, in_part;
    } cases[] = {{false, central, central}, {true, whole, part}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill_inside ? "filled inside" : "the panel's own fill");
        fill_inside = c.fill_inside;
        h->draw(2);
        auto shot = h->screenshot(id);
        ASSERT_TRUE(shot.has_value()) << shot.error().to_string();
        // The pixels come back as channels and the fills are packed, so they are unpacked with
        // ImGui's shifts; alpha is 255, the fills being opaque.
        const auto rgba = [](ImU32 u) {
            return core::Rgba8{static_cast<std::uint8_t>(u >> IM_COL32_R_SHIFT),
                               static_cast<std::uint8_t>(u >> IM_COL32_G_SHIFT),
                               static_cast<std::uint8_t>(u >> IM_COL32_B_SHIFT), 255};
        };
        // Sampled are the sidebar, the middle of the panel, a point in the square at (130, 30),
        // and (170, 70) just outside it, which shows that the square did not spread.
        EXPECT_EQ(shot->pixel(50, 150), rgba(side));
        EXPECT_EQ(shot->pixel(300, 200), rgba(c.at_centre));
        EXPECT_EQ(shot->pixel(130, 30), rgba(c.in_part));
        EXPECT_EQ(shot->pixel(170, 70), rgba(c.at_centre));
    }
}

TEST(Modal, BlocksClicksToTheWindowBehind) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("modal"), &id);
    bool modal_open = false;
    int behind = 0, inside = 0;
    app->on_ui = [&](frame::Context&) {
        frame::begin_central_panel("central");
        // With a size of 80 x 30 the button covers x 10 to 90 and y 10 to 40, so its middle is
        // (50, 25), the point clicked later.
        ImGui::SetCursorPos(ImVec2(10, 10));
        if (ImGui::Button("Behind", ImVec2(80, 30))) ++behind;
        // note_item() records the button just drawn under this label; click_item() finds it by
        // that.
        frame::note_item("Behind");
        frame::end_panel();
        if (modal_open && frame::begin_modal("qy-modal")) {
            if (ImGui::Button("Inside")) ++inside;
            frame::note_item("Inside");
            frame::end_modal();
        }
    };
    h->draw(2);
    // The button is seen working first; otherwise an unchanged count under the modal would prove
    // nothing.
    ASSERT_TRUE(h->click_item(id, "Behind"));
    EXPECT_EQ(behind, 1);
    modal_open = true;
    h->draw(3);
    ASSERT_TRUE(h->find(id, "qy-modal"));
    h->click(id, 50, 25);  // where "Behind" is
    EXPECT_EQ(behind, 1);
    // The modal keeps its own clicks, so it blocks what lies behind and not the pointer as a
    // whole.
    ASSERT_TRUE(h->click_item(id, "Inside"));
    EXPECT_EQ(inside, 1);
}

TEST(Cursors, EveryShapeHasACursorExceptTheDefaultAndHidden) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    // Walks the values from 0 to None, so None has to stay the last enumerator, and a shape added
    // before it is covered by itself.
    for (int s = 0; s <= static_cast<int>(frame::CursorShape::None); ++s) {
        const auto shape = static_cast<frame::CursorShape>(s);
        SCOPED_TRACE(s);
        const bool expect_null =
            shape == frame::CursorShape::Default || shape == frame::CursorShape::None;
        EXPECT_EQ(frame::cursor_for(shape) == nullptr, expect_null);
    }
}

// Wheel clicks quicker than the frames (a flick of the wheel, or a slow
// frame) each count: the frame that reads them has one scroll event a click
// and the toolkit's wheel holds their sum.
TEST(Wheel, ClicksWithinOneFrameAllCount) {
    auto h = make_harness();
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("wheel"), &id);
    std::vector<std::pair<int, float>> frames;  // scroll events and the toolkit's wheel
    app->on_ui = [&](frame::Context& ctx) {
        // A wheel-down click arrives with a dy of -1, so the negated sum counts clicks.
        int events = 0;
        for (const auto& e : ctx.input().events())
            if (e.kind == frame::Event::Kind::Scroll) events += static_cast<int>(-e.dy);
        if (events != 0 || ImGui::GetIO().MouseWheel != 0)
            frames.emplace_back(events, ImGui::GetIO().MouseWheel);
    };
    h->draw(2);
    const auto [x, y] = h->screen_position(id);
    // X sends wheel clicks to the window under the pointer.
    ASSERT_TRUE(h->x_move(x + 200, y + 150));
    for (int i = 0; i < 3; ++i) {
        // Button 5 is the wheel down. The events stay queued until x_read(), so that one frame
        // gets the three clicks.
        ASSERT_TRUE(h->x_button_unread(5, true));
        ASSERT_TRUE(h->x_button_unread(5, false));
    }
    ASSERT_TRUE(h->x_read());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, 3);
    EXPECT_FLOAT_EQ(frames[0].second, -3.0f);
}

// A press and its release wait for frames of their own, so on a slow machine
// the frames between a quick double click's presses outlast the toolkit's
// double-click time: the presses are timed by the server's clock instead.
TEST(DoubleClick, IsTimedByTheServersClockNotTheFrames) {
    ManualClock clock;
    auto h = make_harness({.config_dir = {}, .clock = clock.function()});
    ASSERT_TRUE(h);
    frame::WindowId id = 0;
    ScriptedApp* app = open_scripted(*h, small_window("double-click"), &id);
    double frame_seconds = 0.4;  // each frame longer than the double-click time
    int clicks = 0, doubles = 0;
    app->on_ui = [&](frame::Context&) {
        // Time passes inside the frame, 0.4 s, which is more than ImGui's default double-click
        // time of 0.3 s.
        clock.now += frame_seconds;
        clicks += ImGui::IsMouseClicked(ImGuiMouseButton_Left);
        doubles += ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
    };
    h->draw(2);
    const auto [x, y] = h->screen_position(id);
    ASSERT_TRUE(h->x_move(x + 100, y + 100));
    for (int i = 0; i < 2; ++i) {
        // Queued back to back, so the server stamps the two presses close together while the drawn
        // frames lie 0.4 s apart.
        ASSERT_TRUE(h->x_button_unread(1, true));
        ASSERT_TRUE(h->x_button_unread(1, false));
    }
    ASSERT_TRUE(h->x_read());
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(doubles, 1) << "two quick clicks over slow frames are a double click";

    // Fast frames, and a user whose second click comes 600 ms after the first.
    frame_seconds = 0.001;
    ASSERT_TRUE(h->x_click(x + 100, y + 100));
    // A real sleep, since ManualClock cannot move the server's clock. With frames of 1 ms, timing
    // by frames would take the two for a double click.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the user's pause between the clicks
    ASSERT_TRUE(h->x_click(x + 100, y + 100));
    EXPECT_EQ(clicks, 4);
    EXPECT_EQ(doubles, 1) << "two slow clicks over fast frames are two clicks";
}

}  // namespace
}  // namespace qy::app::test
