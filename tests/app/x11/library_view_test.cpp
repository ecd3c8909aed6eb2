// The Library view in the real main window under Xvfb, over a real library
// folder: a contact sheet of its parts in both themes with pixels checked,
// thumbnails loading eight a frame and failing once, real clicks and keys
// selecting, the context menu trashing and restoring, and the message
// without a library. Screenshots go to the build folder.

#include "app_fixture.hpp"

#include "app/library/library_ui.hpp"
#include "core/formats/codecs.hpp"
#include "core/formats/project.hpp"
#include "core/library/store.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <sys/stat.h>

#include <cfloat>
#include <chrono>
#include <fstream>
#include <thread>

namespace qy::app::test {
namespace {

namespace lib = core::library;
namespace fs = std::filesystem;
namespace a = vocabulary::action;

// The fixed moment from which captures are dated backwards, so the ages and order of the data do
// not depend on when the tests run.
constexpr std::int64_t k_now = 1797325200;  // 2026-12-15T09:00:00Z

// Sets the seconds alone; the other fields of the local time keep their defaults.
core::LocalDateTime at(std::int64_t unix_seconds) {
    core::LocalDateTime t;
    t.unix_seconds = unix_seconds;
    return t;
}

// Writes a library of `n` captures at `root`: every kind, some flagged,
// trashed and tagged, over two months; thumbnails in several colours. With
// `projects`, the images are real project files that open as tabs.
std::vector<std::string> fill_library(const fs::path& root, int n, bool trash = true,
                                      bool projects = false) {
    // Opening comes first because the thumbnails, the items and the index below all go through
    // this object. The application is started only after the fill, as it reads the library while
    // starting.
    auto library = lib::Library::open(root);
    EXPECT_TRUE(library) << library.error().to_string();
    std::vector<std::string> ids;
    const char* apps[] = {"Terminal", "Firefox", "Editor"};
    for (int i = 0; i < n; ++i) {
        lib::LibraryItem item;
        // Ids count from 1 in 32 hex digits, so i = 9 gives an id ending in "0a". Tests index the
        // returned vector by i and thus know each item's kind, flag and trash state.
        item.id = fmt::format("{:032x}", i + 1);
        // The month folder has to agree with the date set below. Captures lie ten minutes apart:
        // with n = 60 the last is 590 minutes back, so December items reach 14 December and
        // November ones 14 November. Thousands of items would leave the month their folder names.
        const bool november = i % 4 == 3;
        const std::string month = november ? "2026-11" : "2026-12";
        // Of every ten captures, i = 4 is a video and i = 7 a GIF; the rest are images.
        item.kind = i % 10 == 4 ? lib::ItemKind::Video
                    : i % 10 == 7 ? lib::ItemKind::Gif
                                  : lib::ItemKind::Image;
        item.file = "Captures/" + month + "/" + item.id +
                    (item.kind == lib::ItemKind::Image ? ".qyproj" : item.kind == lib::ItemKind::Gif ? ".gif" : ".mp4");
        item.created = at(k_now - (november ? 30 * 86400 : 0) - i * 600);
        item.modified = item.created;
        item.capture_type = item.kind == lib::ItemKind::Image ? (i % 3 ? core::CaptureType::Region : core::CaptureType::Window)
                                                              : core::CaptureType::Video;
        item.app_name = apps[i % 3];
        item.window_title = fmt::format("{} window {}", apps[i % 3], i);
        item.width = 320 + 10 * static_cast<std::uint32_t>(i);
        item.height = 200;
        item.duration_secs = item.kind == lib::ItemKind::Video ? 65.3f + static_cast<float>(i) : 0;
        item.flagged = i % 5 == 1;
        if (i % 6 == 2) item.tags = {"bug", "Work"};
        // With trash on, i = 9, 20, 31 and so on are trashed. The tests count on this: ids[9] is
        // looked up in the trash view, and a library of 12 has exactly one trashed item.
        if (trash && i % 11 == 9) item.trashed = at(k_now - 3600);
        fs::create_directories(root / "Captures" / month);
        if (projects && item.kind == lib::ItemKind::Image)
            EXPECT_TRUE(core::project::save(core::Document::create(solid(8, 6, {200, 80, 40, 255})),
                                            root / item.file)
                            .has_value());
        else
            EXPECT_TRUE(core::file::replace(root / item.file, "not read by the view"));
        {
            // Widths run from 160 to 192 in steps of 8, so neighbouring tiles differ in aspect
            // ratio as well as in colour.
            auto thumb = *core::RgbaImage::create(160 + 8 * static_cast<std::uint32_t>(i % 5), 100);
            // The channels stay within a byte for the sizes used here: at i = 59 red is 217 and
            // blue 82. Red would wrap from i = 72 on.
            const core::Rgba8 colour{static_cast<std::uint8_t>(40 + i * 3), static_cast<std::uint8_t>(90 + (i * 37) % 120),
                                     static_cast<std::uint8_t>(200 - i * 2), 255};
            for (std::uint32_t y = 0; y < thumb.height(); ++y)
                for (std::uint32_t x = 0; x < thumb.width(); ++x) thumb.set_pixel(x, y, colour);
            library->write_thumbnail(item.id, thumb);
        }
        // The id is copied before the item is moved into the library, after which its strings may
        // no longer be read.
        ids.push_back(item.id);
        library->items.push_back(std::move(item));
    }
    EXPECT_TRUE(library->save());
    return ids;
}

// Frames until no thumbnail is being read.
void settle_thumbs(AppRun& run) {
    // Looks at every cached entry, so one slow worker keeps the wait going.
    auto loading = [&] {
        return std::any_of(run.app->library_ui.thumbs.begin(), run.app->library_ui.thumbs.end(),
                           [](const auto& e) { return e.second.loading; });
    };
    // Runs at most 1000 rounds, each with a 5 ms sleep, so a load that never ends fails the test
    // after five seconds or more instead of hanging it.
    for (int i = 0; i < 1000; ++i) {
        run.frame();
        if (!loading()) {
            // A quiet frame is not enough: only a limited number of loads start per frame, so
            // further ones may begin on the next. Two more frames must pass with nothing loading.
            run.frame(2);
            if (!loading()) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: workers decode
    }
    ADD_FAILURE() << "thumbnails still loading";
}

fs::path shot_path(const std::string& name) { return fs::path(QY_BUILD_DIR) / name; }

// Saves the picture in the build folder and also returns it for pixel checks. If no screenshot can
// be taken, the failure is recorded and a 1x1 image stands in, so the function still has a value
// to return.
core::RgbaImage shot(AppRun& run, const std::string& name) {
    auto image = run.h->screenshot(run.id);
    EXPECT_TRUE(image.has_value());
    if (!image) return *core::RgbaImage::create(1, 1);
    EXPECT_TRUE(frame::write_png(*image, shot_path(name)).has_value());
    // The image sits inside the result object, so a plain return would copy it; the explicit move
    // hands over its pixels.
    return std::move(*image);
}

// Pictures at half size, two to a row.
core::RgbaImage contact_sheet(const std::vector<core::RgbaImage>& shots) {
    // The first picture sets the cell size and must exist. Larger pictures are cropped to the
    // cell, smaller ones leave part of it unpainted.
    const std::uint32_t w = shots[0].width() / 2, h = shots[0].height() / 2;
    // Rounds up so an odd last picture still gets a row. The theme test passes five pictures per
    // theme: (10 + 1) / 2 = 5 rows, and picture k = 5 lands in the right column of the third row.
    const auto rows = static_cast<std::uint32_t>((shots.size() + 1) / 2);
    auto sheet = *core::RgbaImage::create(w * 2, h * rows);
    for (std::size_t k = 0; k < shots.size(); ++k) {
        const std::uint32_t ox = static_cast<std::uint32_t>(k % 2) * w, oy = static_cast<std::uint32_t>(k / 2) * h;
        for (std::uint32_t y = 0; y < h && y * 2 < shots[k].height(); ++y)
            for (std::uint32_t x = 0; x < w && x * 2 < shots[k].width(); ++x)
                sheet.set_pixel(ox + x, oy + y, shots[k].pixel(x * 2, y * 2));
    }
    return sheet;
}

// Compares each channel by itself and leaves alpha out. The bytes are widened to int before
// subtracting, so a darker first colour gives a negative difference and not a wrapped one.
bool near(core::Rgba8 p, core::Rgba8 q, int tolerance = 6) {
    return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
           std::abs(p.b - q.b) <= tolerance;
}

std::string rgb(core::Rgba8 p) { return fmt::format("({}, {}, {})", p.r, p.g, p.b); }

// The result is in window coordinates. Calls that drive the real X pointer need the window's
// screen position added.
ImVec2 centre(const frame::ItemRecord& r) { return ImVec2(r.box.x + r.box.w / 2, r.box.y + r.box.h / 2); }

// Closes an open menu with a click on the filter panel's empty foot.
void dismiss(AppRun& run) {
    // The point is fixed in window coordinates, so a change to the window size or the panel's
    // layout may put something clickable there and needs a new point.
    run.h->click(run.id, 300, 770);
    run.frame(2);
}

// Two clicks a few software-rendered frames apart count as a double-click.
void slow_double_clicks(AppRun& run) {
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // GetIO answers for the current ImGui context, which may belong to another window or to none.
    // The window's context is made current for the change and the previous one put back.
    ImGui::SetCurrentContext(run.h->imgui(run.id));
    // Five seconds also lets two separate clicks on the same spot count as a double-click, so
    // later single clicks in such a test should land on different places.
    ImGui::GetIO().MouseDoubleClickTime = 5.0f;
    ImGui::SetCurrentContext(previous);
}

TEST(LibraryView, ContactSheetInBothThemes) {
    AppRun run;
    const auto ids = fill_library(run.library_root(), 60);
    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) { s.theme = shell::UiTheme::Dark; }));
    run.app->model.show_library = true;
    settle_thumbs(run);

    std::vector<core::RgbaImage> sheet;
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        run.app->model.settings.theme = dark ? shell::UiTheme::Dark : shell::UiTheme::Light;
        // A fresh view drops the selection, filter and trash mode left by the previous theme, so
        // both passes start alike.
        run.app->model.library_view = {};
        run.app->model.library_view.query.text.clear();
        run.frame(3);
        const std::string theme = dark ? "dark" : "light";
        auto plain = shot(run, "library_" + theme + ".png");
        sheet.push_back(plain);
        // The central area's fill right of the tiles.
        const auto count = run.h->find(run.id, "lib-count");
        ASSERT_TRUE(count);
        const core::Rgba8 central = dark ? core::Rgba8{0, 0, 0, 255} : core::Rgba8{216, 216, 220, 255};
        const auto gap = plain.pixel(1190, 700);
        EXPECT_TRUE(near(gap, central)) << rgb(gap);
        // The filter panel's fill.
        const core::Rgba8 panel = dark ? core::Rgba8{28, 28, 30, 255} : core::Rgba8{245, 245, 247, 255};
        // The capture count stands at the left of the central area, so 30 pixels left of it falls
        // in the filter panel, at a height free of rows.
        const auto side = plain.pixel(static_cast<std::uint32_t>(count->box.x - 30), 760);
        EXPECT_TRUE(near(side, panel)) << rgb(side);

        // Selection (two tiles), hover over a third: the details panel shows.
        const auto first = run.h->find(run.id, "tile:" + ids[0]);
        const auto second = run.h->find(run.id, "tile:" + ids[1]);
        const auto third = run.h->find(run.id, "tile:" + ids[2]);
        ASSERT_TRUE(first && second && third);
        // The selection is written to the model directly; here only its drawing is under test.
        // Clicks that select are covered by the real-input test.
        run.app->model.library_view.selected = {ids[0], ids[1]};
        run.h->move(run.id, centre(*third).x, centre(*third).y);
        run.frame(3);
        auto selected = shot(run, "library_selected_" + theme + ".png");
        sheet.push_back(selected);
        // The box is fetched again after the frames just drawn, since the details panel takes room
        // and may move the tiles.
        const auto tile = run.h->find(run.id, "tile:" + ids[0]);
        ASSERT_TRUE(tile);
        // One pixel inside the left edge at mid-height, where the selection stroke runs and no
        // corner is near.
        const auto border = selected.pixel(static_cast<std::uint32_t>(tile->box.x + 1),
                                           static_cast<std::uint32_t>(centre(*tile).y));
        EXPECT_TRUE(near(border, {10, 132, 255, 255}, 20)) << "selection stroke " << rgb(border);
        EXPECT_TRUE(run.h->find(run.id, "meta:Name")) << "details panel";
        EXPECT_TRUE(run.h->find(run.id, "lib-preview")) << "its preview";

        // The tile's menu, then the same in the trash view.
        const auto t2 = run.h->find(run.id, "tile:" + ids[2]);
        ASSERT_TRUE(t2);
        run.h->click(run.id, centre(*t2).x, centre(*t2).y, frame::PointerButton::Secondary);
        run.frame(3);
        EXPECT_TRUE(run.h->find(run.id, "Move to Trash"));
        EXPECT_EQ(run.app->model.library_view.selected, std::vector<std::string>{ids[2]})
            << "a right-click outside the selection acts on the tile alone";
        sheet.push_back(shot(run, "library_menu_" + theme + ".png"));
        dismiss(run);
        // Set only once the menu is closed; an open menu would take the next click instead of the
        // tile.
        run.app->model.library_view.query.trash = true;
        run.frame(3);
        // i = 9 is the first index for which i % 11 == 9, so this capture was trashed when the
        // library was filled.
        const auto trashed = run.h->find(run.id, "tile:" + ids[9]);
        ASSERT_TRUE(trashed);
        run.h->click(run.id, centre(*trashed).x, centre(*trashed).y, frame::PointerButton::Secondary);
        run.frame(3);
        EXPECT_TRUE(run.h->find(run.id, "Restore") && run.h->find(run.id, "Delete Permanently"));
        EXPECT_FALSE(run.h->find(run.id, "Move to Trash"));
        sheet.push_back(shot(run, "library_trash_menu_" + theme + ".png"));
        dismiss(run);

        // The empty state.
        run.app->model.library_view = {};
        run.app->model.library_view.query.text = "nothing matches this";
        run.frame(3);
        EXPECT_TRUE(run.h->find(run.id, "No captures here yet. Press Capture to take one."));
        EXPECT_TRUE(run.h->find(run.id, "lib-count"));
        sheet.push_back(shot(run, "library_empty_" + theme + ".png"));
    }
    run.app->model.library_view = {};
    EXPECT_TRUE(frame::write_png(contact_sheet(sheet), shot_path("library_contact_sheet.png")).has_value());
}

TEST(LibraryView, WithoutALibraryOnlyTheMessage) {
    AppRun run;
    // A file where the library folder should be: it cannot be opened.
    ASSERT_TRUE(core::file::replace(run.library_root(), "not a folder"));
    // Starting must succeed even so: a library that cannot be opened leaves a null pointer in the
    // model and does not stop the application.
    ASSERT_TRUE(run.start());
    ASSERT_EQ(run.app->model.library, nullptr);
    run.app->model.show_library = true;
    run.frame(3);
    EXPECT_TRUE(run.h->find(run.id,
                            "The Library folder could not be opened. Check Preferences \u2192 Library."));
    // Neither the count nor the filter rows may appear next to the message, as both would need a
    // library to describe.
    EXPECT_FALSE(run.h->find(run.id, "lib-count"));
    EXPECT_FALSE(run.h->find(run.id, "row:All Captures"));
    shot(run, "library_no_library.png");
}

TEST(LibraryView, ThumbnailsLoadEightAFrameAndFailuresOnce) {
    AppRun run;
    // Nothing is trashed, so all twenty captures are listed and the load counts below can be
    // exact.
    const auto ids = fill_library(run.library_root(), 20, false);
    const fs::path thumbs = run.library_root() / ".thumbnails";
    // Five bad thumbnails: missing, corrupt, huge, a FIFO, a link out of the root.
    fs::remove(thumbs / (ids[0] + ".png"));
    // The PNG signature is intact and garbage follows, so a check of the first bytes alone would
    // let this file through.
    ASSERT_TRUE(core::file::replace(thumbs / (ids[1] + ".png"), "\x89PNG\r\n\x1a\n broken"));
    auto huge = *core::export_::encode_png(*core::RgbaImage::create(1, 1));
    // A PNG header holds the width at byte 16 and the height at byte 20, big-endian. Bytes 00 00
    // 75 30 make 30000, so a tiny file claims 30000 x 30000 pixels, or 3.6 GB at four bytes each.
    for (int b : {16, 20}) huge[b] = 0, huge[b + 1] = 0, huge[b + 2] = 0x75, huge[b + 3] = 0x30;
    ASSERT_TRUE(core::file::replace(thumbs / (ids[2] + ".png"), huge));
    fs::remove(thumbs / (ids[3] + ".png"));
    // A plain open of a FIFO for reading blocks until a writer comes. A worker stuck that way
    // would keep its entry loading and make settle_thumbs fail.
    ASSERT_EQ(::mkfifo((thumbs / (ids[3] + ".png")).c_str(), 0600), 0);
    // The picture itself stays valid; only its place outside the library root can be the reason
    // for the placeholder.
    fs::rename(thumbs / (ids[4] + ".png"), run.dir.path / "outside.png");
    fs::create_symlink(run.dir.path / "outside.png", thumbs / (ids[4] + ".png"));

    ASSERT_TRUE(run.start({}, false, [](shell::Settings& s) { s.show_tray = false; }));
    run.app->model.show_library = true;
    // Small tiles let all twenty fit on screen at once. Tiles that are not drawn would not ask for
    // thumbnails, and the counts would fall short of 20.
    run.app->model.library_view.tile_size = 100;
    run.app->model.library_view.query.trash = false;
    run.frame();
    settle_thumbs(run);
    auto& ui = run.app->library_ui;
    // Uncached again: the twenty tiles start 8, 8, 4.
    ui.clear(run.h->window(run.id).context().textures());
    ui.loads_started = 0;
    std::vector<std::uint64_t> started;
    for (int i = 0; i < 4; ++i) {
        run.frame();
        started.push_back(ui.loads_started);
    }
    const auto listed = run.app->model.library_view.listing(*run.app->model.library->store()).size();
    ASSERT_EQ(listed, 20u);
    // The counter is cumulative: 8, then 8 more, then the last 4. The fourth frame shows that
    // nothing starts once every tile has been asked for.
    EXPECT_EQ(started, (std::vector<std::uint64_t>{8, 16, 20, 20}));
    settle_thumbs(run);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // A failed thumbnail keeps its entry with neither a texture nor a pending load. That entry
        // is what stops the view from asking again on every frame.
        const auto& e = ui.thumbs.at(ids[static_cast<std::size_t>(i)]);
        EXPECT_FALSE(e.texture) << "placeholder";
        EXPECT_FALSE(e.loading);
    }
    // A good thumbnail as a control: without it the placeholder checks would also pass if nothing
    // loaded at all.
    EXPECT_TRUE(ui.thumbs.at(ids[5]).texture);
    const auto before = ui.loads_started;
    run.frame(5);
    EXPECT_EQ(ui.loads_started, before) << "a failure is not read again";
    // Mended and invalidated: read once more, and now loaded.
    fs::remove(thumbs / (ids[0] + ".png"));
    fs::copy_file(thumbs / (ids[5] + ".png"), thumbs / (ids[0] + ".png"));
    ui.invalidate_thumb(ids[0], run.h->window(run.id).context().textures());
    settle_thumbs(run);
    // Exactly one more: invalidating forgets this entry alone, so the four other failures stay
    // remembered.
    EXPECT_EQ(ui.loads_started, before + 1);
    EXPECT_TRUE(ui.thumbs.at(ids[0]).texture);
    EXPECT_TRUE(run.h->window(run.id).context().textures().get("lib-" + ids[0]));
    shot(run, "library_thumbnails.png");

    // Textures beyond the cap go, least recently drawn first, as "not loaded".
    ui.max_textures = 4;
    run.frame(2);
    std::size_t loaded = 0;
    for (const auto& [id, e] : ui.thumbs) loaded += e.texture ? 1 : 0;
    EXPECT_LE(loaded, 12u) << "at most the cap plus one frame's new loads";
    ui.max_textures = library_ui::k_max_thumb_textures;
}

// Wheels the panel `panel` until the row `label` lies wholly inside it, as a
// user scrolls to a row below the fold.
bool scroll_into_view(AppRun& run, std::string_view panel, std::string_view label) {
    // Each round wheels one notch, then measures again. False means that the panel or row was not
    // recorded, a click failed, or 60 notches were not enough, as for a row taller than the panel.
    for (int i = 0; i < 60; ++i) {
        const auto p = run.h->find(run.id, panel);
        const auto r = run.h->find(run.id, label);
        if (!p || !r) return false;
        const bool below = r->box.bottom() > p->box.bottom(), above = r->box.y < p->box.y;
        if (!below && !above) return true;
        const auto [sx, sy] = run.h->screen_position(run.id);
        // X11 reports the wheel as buttons: 4 scrolls up, 5 down. The pointer goes to the panel's
        // centre because the wheel acts on what lies under it.
        if (!run.h->x_click(sx + static_cast<int>(centre(*p).x), sy + static_cast<int>(centre(*p).y),
                            below ? 5 : 4))
            return false;
        run.h->settle(10);
    }
    return false;
}

TEST(LibraryView, ClicksKeysAndTheMenuThroughRealInput) {
    AppRun run;
    const auto ids = fill_library(run.library_root(), 12, true, true);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.open_all());  // the newest captures open as tabs at start
    run.app->model.show_library = true;
    settle_thumbs(run);
    run.take_focus();
    slow_double_clicks(run);
    auto tile = [&](const std::string& id) {
        auto r = run.h->find(run.id, "tile:" + id);
        EXPECT_TRUE(r) << id;
        // A missing tile is recorded as a failure and yields the origin, since ASSERT macros
        // cannot be used in a lambda that returns a value.
        return r ? centre(*r) : ImVec2(0, 0);
    };
    auto x_click = [&](ImVec2 p, int button = 1) {
        const auto [sx, sy] = run.h->screen_position(run.id);
        // A failed ASSERT leaves only this lambda, not the test, so the steps after the call still
        // run.
        ASSERT_TRUE(run.h->x_click(sx + static_cast<int>(p.x), sy + static_cast<int>(p.y), button));
        run.h->settle(10);
    };
    auto row = [&](std::string_view label) {
        ASSERT_TRUE(scroll_into_view(run, "lib-sidebar", label)) << label;
        // The row is looked up again because scrolling has moved its box.
        x_click(centre(*run.h->find(run.id, label)));
    };
    // Positions come from the view's own order, not from the order of creation. The list holds
    // pointers to items and is used again near the end, so the steps between must not add or
    // remove items.
    const auto listing = run.app->model.library_view.listing(*run.app->model.library->store());
    const std::string a0 = listing[0]->id, a1 = listing[1]->id, a3 = listing[3]->id;
    x_click(tile(a0));
    EXPECT_EQ(run.app->model.library_view.selected, std::vector<std::string>{a0});
    ASSERT_TRUE(run.h->x_key(0xffe3, true));  // Ctrl held
    x_click(tile(a3));
    // The key is released before the checks; a modifier still held would change the meaning of
    // every later click.
    ASSERT_TRUE(run.h->x_key(0xffe3, false));
    EXPECT_EQ(run.app->model.library_view.selected, (std::vector<std::string>{a0, a3}));
    ASSERT_TRUE(run.h->x_key(0xffe1, true));  // Shift held
    x_click(tile(a1));
    ASSERT_TRUE(run.h->x_key(0xffe1, false));
    // Shift-click extends from the last clicked tile, a3 at index 3, to a1 at index 1. The earlier
    // picks keep their places and the new ones follow in listing order: a1, then index 2.
    EXPECT_EQ(run.app->model.library_view.selected, (std::vector<std::string>{a0, a3, a1, listing[2]->id}));

    run.keys({}, 0xff1b);  // Escape
    EXPECT_TRUE(run.app->model.library_view.selected.empty());
    run.keys({0xffe3}, 'a');  // Ctrl+A
    EXPECT_EQ(run.app->model.library_view.selected.size(), listing.size());
    run.keys({}, 0xff1b);
    EXPECT_TRUE(run.app->model.library_view.selected.empty());

    // A right-click on one of two selected tiles, Move to Trash: both go,
    // their open tab closes, the index is written.
    run.app->model.tabs.open_library_item(a1, model::Tabs::Show::Behind);
    ASSERT_TRUE(run.open_all());
    run.app->model.show_library = true;
    run.app->model.library_view.selected = {a0, a1};
    run.frame(2);
    // Button 3 is the right one. The tile is part of the selection, so both stay selected and the
    // menu acts on both.
    x_click(tile(a1), 3);
    ASSERT_TRUE(run.h->find(run.id, "Move to Trash"));
    x_click(centre(*run.h->find(run.id, "Move to Trash")));
    const lib::Library& store = *run.app->model.library->store();
    EXPECT_TRUE(store.get(a0)->in_trash() && store.get(a1)->in_trash());
    EXPECT_TRUE(run.app->model.library_view.selected.empty());
    EXPECT_TRUE(std::none_of(run.app->model.tabs.items.begin(), run.app->model.tabs.items.end(), [&](const model::Item& i) {
        return model::library_identity(i) == a1;
    })) << "the trashed item's tab closed";
    EXPECT_FALSE(store.dirty) << "saved in the frame of the change";
    // A second library read from disk shows that the change reached the file and not just the
    // memory of the running application.
    auto reread = lib::Library::open(run.library_root());
    ASSERT_TRUE(reread);
    EXPECT_TRUE(reread->get(a0)->in_trash());

    // In the trash (the panel's last row, below the fold): select both,
    // Restore from the toolbar, then a double-click opens a tile as the
    // active tab.
    row("row:Trash");
    ASSERT_TRUE(run.app->model.library_view.query.trash);
    run.keys({0xffe3}, 'a');
    EXPECT_EQ(run.app->model.library_view.selected.size(), 3u) << "the two and the one trashed before";
    ASSERT_TRUE(run.h->find(run.id, "Restore"));
    x_click(centre(*run.h->find(run.id, "Restore")));
    EXPECT_FALSE(store.get(a0)->in_trash() || store.get(a1)->in_trash());
    EXPECT_FALSE(store.dirty) << "saved in the frame of the change";
    row("row:All Captures");
    ASSERT_FALSE(run.app->model.library_view.query.trash);
    // Skips a0 and a1 and takes the next image, as only images are real project files here. One is
    // sure to exist: of 11 listed captures, 9 remain after the first two, and just one video and
    // one GIF are among the twelve.
    const auto* image = *std::find_if(listing.begin() + 2, listing.end(), [](const lib::LibraryItem* i) {
        return i->kind == lib::ItemKind::Image;
    });
    const ImVec2 p = tile(image->id);
    const auto [sx, sy] = run.h->screen_position(run.id);
    // Both clicks are sent without settling between them, unlike x_click, to keep them close
    // enough for a double-click.
    ASSERT_TRUE(run.h->x_click(sx + static_cast<int>(p.x), sy + static_cast<int>(p.y)));
    ASSERT_TRUE(run.h->x_click(sx + static_cast<int>(p.x), sy + static_cast<int>(p.y)));
    run.h->settle(10);
    ASSERT_TRUE(run.open_all());
    EXPECT_FALSE(run.app->model.show_library);
    // Checked before indexing, since the active index can lie outside the list when no tab is
    // active.
    ASSERT_LT(run.app->model.tabs.active, run.app->model.tabs.items.size());
    EXPECT_EQ(model::library_identity(run.app->model.tabs.items[run.app->model.tabs.active]), image->id);
}

// A library of 10,000 captures with real files, written once into the build
// folder and reused by later runs.
fs::path big_library() {
    const fs::path root = fs::path(QY_BUILD_DIR) / "library-10000";
    // The marker is written last, so a folder left by an interrupted run lacks it and is rebuilt
    // from nothing. A change to the data made below needs a new marker name, or old folders will
    // be reused.
    const fs::path done = root / ".complete-projects";
    if (fs::exists(done)) return root;
    fs::remove_all(root);
    auto library = lib::Library::open(root);
    EXPECT_TRUE(library);
    fs::create_directories(root / "Captures/2026-12");
    auto thumb = *core::RgbaImage::create(48, 30);
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 48; ++x) thumb.set_pixel(x, y, {static_cast<std::uint8_t>(x * 5), 120, 200, 255});
    // Encoded once and written 10,000 times, which keeps the first run short.
    const auto png = *core::export_::encode_png(thumb);
    // One small project, copied: every capture opens as a tab.
    const fs::path project = root / "project.qyproj";
    EXPECT_TRUE(core::project::save(core::Document::create(solid(8, 6, {90, 120, 200, 255})), project).has_value());
    const auto project_bytes = core::file::read(project, 1 << 20);
    EXPECT_TRUE(project_bytes);
    fs::remove(project);
    for (int i = 0; i < 10000; ++i) {
        lib::LibraryItem item;
        item.id = fmt::format("{:032x}", 0x10000 + i);
        item.file = "Captures/2026-12/" + item.id + ".qyproj";
        // One minute apart, 10,000 captures span just under seven days back from 15 December, so
        // all belong in the December folder.
        item.created = at(k_now - i * 60);
        item.modified = item.created;
        item.width = 640;
        item.height = 400;
        item.app_name = i % 2 ? "Terminal" : "Firefox";
        // The stream is a temporary that closes at the end of the statement, so files do not pile
        // up open over the loop.
        std::ofstream(root / item.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(project_bytes->data()),
                   static_cast<std::streamsize>(project_bytes->size()));
        std::ofstream(root / lib::thumbnail_file(item.id), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
        library->items.push_back(std::move(item));
    }
    EXPECT_TRUE(library->save());
    std::ofstream(done) << "10000";
    return root;
}

// The grid's scroll area: its vertical scroll bar and where it stands.
struct GridScroll {
    ImRect bar;
    float y = 0, max_y = 0;
};
// Finds the grid among ImGui's windows by part of its name, because a child window's full name
// also carries its parent's name and an id. Returns nothing if the grid was not drawn.
std::optional<GridScroll> grid_scroll(AppRun& run) {
    ImGuiContext* context = run.h->imgui(run.id);
    for (ImGuiWindow* w : context->Windows)
        if (w->WasActive && std::string_view(w->Name).find("lib-grid") != std::string_view::npos) {
            ImGuiContext* previous = ImGui::GetCurrentContext();
            // The scroll bar's rectangle is worked out from the current context's style, so the
            // window's own context must be current during the call.
            ImGui::SetCurrentContext(context);
            GridScroll s{ImGui::GetWindowScrollbarRect(w, ImGuiAxis_Y), w->Scroll.y, w->ScrollMax.y};
            ImGui::SetCurrentContext(previous);
            return s;
        }
    return std::nullopt;
}

TEST(LibraryView, TenThousandCapturesScrollToTheEndAndSelectAll) {
    AppRun run;
    const fs::path root = big_library();
    // The shared folder is linked into this run's place, so anything the test changed in the
    // library would stay for later runs. It only scrolls and selects.
    fs::create_directory_symlink(root, run.library_root());
    ASSERT_TRUE(run.start());
    run.app->model.show_library = true;
    run.frame(2);
    ASSERT_EQ(run.app->model.library->store()->items.size(), 10000u);
    EXPECT_TRUE(run.h->find(run.id, "lib-count"));
    const auto listing = run.app->model.library_view.listing(*run.app->model.library->store());
    ASSERT_EQ(listing.size(), 10000u);
    // The scroll bar's thumb dragged past the bottom with the real pointer:
    // the grid stands at its end and the last tile is drawn.
    const auto before = grid_scroll(run);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->y, 0);
    EXPECT_GT(before->max_y, 100000) << "2,500 rows";
    const auto [sx, sy] = run.h->screen_position(run.id);
    const int x = sx + static_cast<int>(before->bar.GetCenter().x);
    // At scroll position 0 the thumb sits at the top of the bar, so four pixels down grabs it and
    // not the empty track, where a press would jump.
    ASSERT_TRUE(run.h->x_move(x, sy + static_cast<int>(before->bar.Min.y) + 4));
    ASSERT_TRUE(run.h->x_button(1, true));
    ASSERT_TRUE(run.h->x_move(x, sy + static_cast<int>(before->bar.GetCenter().y)));
    // Going 40 pixels beyond the bar leaves no rounding short of the end: the position is clamped
    // to the maximum, which allows the exact comparison below.
    ASSERT_TRUE(run.h->x_move(x, sy + static_cast<int>(before->bar.Max.y) + 40));
    ASSERT_TRUE(run.h->x_button(1, false));
    run.h->settle(10);
    const auto after = grid_scroll(run);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->y, after->max_y) << "at the end";
    EXPECT_TRUE(run.h->find(run.id, "tile:" + listing.back()->id)) << "the last tile";
    EXPECT_FALSE(run.h->find(run.id, "tile:" + listing.front()->id));
    std::size_t drawn = 0;
    // Counts the recorded items whose label begins with "tile:"; rfind from position 0 tests the
    // prefix alone.
    for (const auto& r : frame::recorded_items(run.h->imgui(run.id)))
        drawn += r.label.rfind("tile:", 0) == 0 ? 1 : 0;
    EXPECT_LT(drawn, 60u) << "only the visible rows are drawn";
    shot(run, "library_10000_end.png");

    run.take_focus();
    run.keys({0xffe3}, 'a');
    EXPECT_EQ(run.app->model.library_view.selected.size(), 10000u);
    run.keys({}, 0xff1b);
    EXPECT_TRUE(run.app->model.library_view.selected.empty());
}

}  // namespace
}  // namespace qy::app::test
