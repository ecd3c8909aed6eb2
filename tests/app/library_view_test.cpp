// The Library view's decisions over a real library folder: grid geometry,
// clicks, filter rows, toolbar commands, details edits, checked thumbnail
// reads, and Select All / Deselect All through the model.

#include "app/library/details_panel.hpp"
#include "app/library/filter_panel.hpp"
#include "app/library/library_grid.hpp"
#include "app/library/library_toolbar.hpp"
#include "app/library/thumb_loader.hpp"
#include "app/model/library_view.hpp"
#include "core/basics/file.hpp"
#include "core/formats/codecs.hpp"
#include "core/library/store.hpp"
#include "model_run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qy::app::library_ui {
namespace {

namespace lib = core::library;
namespace fs = std::filesystem;

// Runs the Library view's logic as direct calls on a library in a temporary folder, then checks
// the items, the selection and the files on disk. Most tests build items in memory, pass a
// selection of ids to a function and look at what it changed; the selection keeps the order in
// which ids were added, and clicks depend on that. Work that reaches outside the library comes
// back as actions which the caller has to execute. The model tests start a whole application model
// and must step it frame by frame, since loads and autosaves finish on worker threads and are
// picked up between frames.
core::LocalDateTime at(std::int64_t unix_seconds, std::int32_t offset = 0) {
    core::LocalDateTime t;
    t.unix_seconds = unix_seconds;
    t.utc_offset = offset;
    return t;
}

constexpr std::int64_t k_base = 1797325200;  // 2026-12-15T09:00:00Z

// Makes an item in memory only: the file it names does not exist until a test writes it. The id is
// n as 32 hex digits padded with zeros, so ids are unique per n and sort like the numbers.
lib::LibraryItem capture(int n, std::int64_t created = k_base) {
    lib::LibraryItem item;
    item.id = fmt::format("{:032x}", n);
    item.file = "Captures/2026-12/" + item.id + ".qyproj";
    item.created = at(created);
    item.modified = item.created;
    item.name = "Capture " + std::to_string(n);
    item.width = 640;
    item.height = 480;
    return item;
}

// The directory member comes first because the library is opened inside it during construction.
// Members are destroyed in reverse, so the library goes before its folder is removed.
struct LibraryFolder {
    test::TempDir dir;
    lib::Library library = *lib::Library::open(dir.path / "library");
    fs::path root() const { return dir.path / "library"; }
    // The reference points into the library's items, so callers finish with it before they add
    // another one.
    lib::LibraryItem& add(lib::LibraryItem item) {
        library.items.push_back(std::move(item));
        return library.items.back();
    }
    // Reads the index from disk, so it shows what was saved and not what the library holds in
    // memory.
    std::string index() const { return *core::file::read_text(root() / "library.json", 1 << 22); }
};

// The listing holds pointers to the library's own items, in stored order and without filtering or
// sorting. Build it after the last add and drop it before items are added or removed.
Listing listing_of(const lib::Library& library) {
    Listing out;
    for (const auto& item : library.items) out.push_back(&item);
    return out;
}

// [SECTION] Grid

TEST(LibraryGrid, ColumnsRowsAndTheVisibleRows) {
    struct Case {
        float width, tile;
        std::size_t count, columns, rows;
    };
    // The second column appears at 352, which is exactly 2 × (170 + 6); at 351 there is one. Rows
    // round up, so 7 items in 2 columns need 4 rows. A narrow or NaN size still gives one column,
    // so dividing by the column count stays possible, and a huge width stops at 1000000 columns.
    const Case cases[] = {
        {352, 170, 7, 2, 4}, {351, 170, 7, 1, 7},       {534, 170, 7, 3, 3},
        {50, 170, 2, 1, 2},  {NAN, 170, 3, 1, 3},        {352, NAN, 3, 1, 3},
        {534, 170, 0, 3, 0}, {1e30f, 100, 3, 1000000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("W {} T {} n {}", c.width, c.tile, c.count));
        const GridGeometry g = grid_geometry(c.width, c.tile, c.count, 6);
        EXPECT_EQ(g.columns, c.columns);
        EXPECT_EQ(g.rows, c.rows);
    }
    const GridGeometry g = grid_geometry(534, 170, 7, 6);
    // With a 170 tile the row is 127.5 + 46 = 173.5 high and the pitch is 179.5. Three rows then
    // end at 3 × 179.5 − 6 = 532.5, as no gap follows the last one.
    EXPECT_FLOAT_EQ(g.row_height, 170 * 0.75f + 46);
    EXPECT_FLOAT_EQ(g.pitch, g.row_height + 6);
    EXPECT_FLOAT_EQ(g.content_height, 3 * g.pitch - 6) << "ends at the last row's band";
    // An empty grid has to give 0 here; the gap must not be subtracted from nothing, which would
    // make the height −6.
    EXPECT_FLOAT_EQ(grid_geometry(534, 170, 0, 6).content_height, 0);

    // 100 rows, a view of 3.5 pitches.
    const GridGeometry tall = grid_geometry(170, 170, 100, 6);
    const float p = tall.pitch, h = 3.5f * p;
    struct Span {
        float y0;
        std::size_t first, last;
    };
    // The last index is one past the final row, so 100 is the end of 100 rows. Each span holds
    // five rows, the most a view of 3.5 pitches can touch when it starts partway into a row. Near
    // the end the first row moves back to keep five: a view starting at 96.5 gives 95 to 100 and
    // not 96 to 100.
    const Span spans[] = {
        {0, 0, 5},          {p, 1, 6},           {p * 1.5f, 1, 6},
        {p * 96.5f, 95, 100} /* the end: as many rows as elsewhere */, {p * 99, 95, 100},
    };
    for (const Span& s : spans) {
        SCOPED_TRACE(fmt::format("y0 {}", s.y0 / p));
        const RowSpan r = visible_rows(tall, s.y0, s.y0 + h);
        EXPECT_EQ(r.first, s.first);
        EXPECT_EQ(r.last, s.last);
    }
    // With no rows the span is empty even though the view has a height, so a loop over it draws
    // nothing.
    EXPECT_EQ(visible_rows(grid_geometry(170, 170, 0, 6), 0, 100).last, 0u);
}

TEST(LibraryGrid, ClickRules) {
    LibraryFolder f;
    for (int i = 0; i < 8; ++i) f.add(capture(i));
    const Listing listing = listing_of(f.library);
    auto id = [&](int i) { return listing[static_cast<std::size_t>(i)]->id; };
    using Ids = std::vector<std::string>;
    // The mods are given by position, ctrl first and then shift. Both id lists are compared in
    // order, because the last id added is the anchor for the next Shift click.
    struct Case {
        const char* name;
        Ids before;
        int index;
        ClickMods mods;
        Ids after;
    };
    // Shift adds the tiles between the anchor and the click that are not yet selected, in listing
    // order, and keeps what was there. With 2, 3, 4, 5 selected and a click on 0, the anchor is 5,
    // the range is 0 to 5, and only 0 and 1 are appended; 1 is then the last added. If the anchor
    // is not in the listing there is no range, so the clicked tile alone is added and the unknown
    // id stays.
    const Case cases[] = {
        {"plain click selects alone", {id(1), id(2)}, 4, {}, {id(4)}},
        {"Ctrl adds", {id(1)}, 4, {true, false}, {id(1), id(4)}},
        {"Ctrl on the only one empties", {id(4)}, 4, {true, false}, {}},
        {"Ctrl removes the first occurrence", {id(1), id(4), id(2)}, 4, {true, false}, {id(1), id(2)}},
        {"Shift with an empty selection", {}, 3, {false, true}, {id(3)}},
        {"Shift three after the anchor", {id(2)}, 5, {false, true}, {id(2), id(3), id(4), id(5)}},
        {"Shift anchors on the last added", {id(2), id(3), id(4), id(5)}, 0, {false, true},
         {id(2), id(3), id(4), id(5), id(0), id(1)}},
        {"Shift from a missing anchor", {"gone"}, 6, {false, true}, {"gone", id(6)}},
        {"Ctrl wins over Shift", {id(1)}, 3, {true, true}, {id(1), id(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The click edits the selection in place, so it works on a copy of the row's starting ids.
        Ids selected = c.before;
        apply_click(selected, listing, static_cast<std::size_t>(c.index), c.mods);
        EXPECT_EQ(selected, c.after);
    }

    Ids three = {id(1), id(2), id(3)};
    // Opening a menu on a selected tile must not shrink the selection, or a menu command meant for
    // three captures would reach one.
    menu_select(three, id(2));
    EXPECT_EQ(three, (Ids{id(1), id(2), id(3)})) << "a tile of the selection keeps it";
    menu_select(three, id(6));
    EXPECT_EQ(three, Ids{id(6)}) << "another tile acts alone";
}

TEST(LibraryGrid, TileTexts) {
    auto item = capture(1);
    EXPECT_EQ(badge_text(item), std::nullopt);
    item.kind = lib::ItemKind::Gif;
    EXPECT_EQ(badge_text(item), "GIF");
    item.kind = lib::ItemKind::Video;
    // The time is rounded to tenths before it is split into minutes and seconds. 59.96 becomes
    // 60.0 and reads 1:00.0; splitting first would give 0:60.0. Negative lengths read as zero.
    const std::pair<float, const char*> lengths[] = {
        {65.3f, "1:05.3"}, {7.5f, "0:07.5"}, {0, "0:00.0"}, {-3, "0:00.0"}, {59.96f, "1:00.0"}};
    for (auto [secs, text] : lengths) {
        item.duration_secs = secs;
        EXPECT_EQ(badge_text(item), text) << secs;
    }
    EXPECT_EQ(first_chars(std::string(40, 'a'), 32), std::string(32, 'a'));
    // The limit counts characters and not bytes. The four letters, the space and the emoji make
    // six, though the first letter takes two bytes and the emoji four, so a byte limit would cut
    // inside a character.
    EXPECT_EQ(first_chars("\u00DCber \U0001F50D x", 6), "\u00DCber \U0001F50D");
    // The width is the tighter limit: 154 / 320 = 0.48125, and 180 × 0.48125 = 86.625. The second
    // case already fits and is not enlarged.
    const ImVec2 wide = fit_size(320, 180, 154, 115.5f);
    EXPECT_FLOAT_EQ(wide.x, 154);
    EXPECT_NEAR(wide.y, 86.6f, 0.05f);
    const ImVec2 small = fit_size(100, 50, 154, 115.5f);
    EXPECT_FLOAT_EQ(small.x, 100);
    EXPECT_FLOAT_EQ(small.y, 50);
}

// [SECTION] Filter panel

TEST(LibraryFilters, RowsKeepTheTextAndReplaceTheFilter) {
    lib::Query q;
    q.text = "terminal";
    q.flagged_only = true;
    EXPECT_FALSE(no_filter(q));
    // Choosing a row clears the filter first and then sets its own field. Without the clearing,
    // the flagged filter would stay and combine with the new kind.
    reset_filter(q);
    q.kind = lib::ItemKind::Image;  // "Images"
    EXPECT_EQ(q.text, "terminal");
    EXPECT_FALSE(q.flagged_only);
    reset_filter(q);
    EXPECT_TRUE(no_filter(q)) << "All Captures stays chosen with a search text";
    q.trash = true;  // "Trash", then "Today"
    reset_filter(q);
    q.date = lib::DateFilter::Today;
    EXPECT_FALSE(q.trash);

    // English whatever the locale says.
    const char* old = std::setlocale(LC_TIME, nullptr);
    // Copied at once, because the string behind the returned pointer may be overwritten by the
    // next setlocale call.
    const std::string saved = old ? old : "C";
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        std::setlocale(LC_TIME, locale);
        EXPECT_EQ(month_label(2025, 3), "March 2025") << locale;
    }
    // The locale belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    std::setlocale(LC_TIME, saved.c_str());
    // Months run from 1 to 12; a number outside that range gives an empty label and must not index
    // a name table.
    EXPECT_EQ(month_label(2025, 0), "");
    EXPECT_EQ(month_label(2025, 13), "");
}

TEST(LibraryFilters, CountsCaptureTypesAndTags) {
    LibraryFolder f;
    using T = core::CaptureType;
    // Region appears twice, to show that a type gets one row however many items have it.
    const T types[] = {T::Window, T::Region, T::Clipboard, T::Region, T::Video, T::Scrolling};
    for (int i = 0; i < 6; ++i) {
        auto& item = f.add(capture(i));
        item.capture_type = types[i];
        item.kind = i == 4 ? lib::ItemKind::Video : lib::ItemKind::Image;
        item.flagged = i < 2;
    }
    // A trashed item leaves the other counts: six items give all = 5, and images = 4 are items 0
    // to 3. It still contributes its capture type below.
    f.library.items[5].trashed = at(k_base);  // Scrolling, in the trash
    f.library.items[0].tags = {"\u00DCber"};
    f.library.items[1].tags = {"\u00FCber", "Work"};

    const FixedCounts c = fixed_counts(f.library);
    EXPECT_EQ(c.all, 5u);
    EXPECT_EQ(c.images, 4u);
    EXPECT_EQ(c.videos, 1u);
    EXPECT_EQ(c.gifs, 0u);
    EXPECT_EQ(c.flagged, 2u);
    EXPECT_EQ(c.trash, 1u);
    EXPECT_EQ(capture_type_rows(f.library),
              (std::vector<T>{T::Clipboard, T::Region, T::Scrolling, T::Video, T::Window}))
        << "by label, trashed items too";

    // "Über" and "über" are one row counting two, and choosing it lists both.
    const auto tags = f.library.tags();
    ASSERT_EQ(tags.size(), 2u);
    // The tags are ordered as well as merged, and W comes before Ü. Either spelling finds the
    // shared entry.
    EXPECT_EQ(tags.begin()->first, "Work");
    EXPECT_EQ(tags.at("\u00DCber"), 2u);
    lib::Query q;
    q.tag = "\u00DCber";
    EXPECT_EQ(f.library.query(q, lib::SortOrder::NewestFirst).size(), 2u);
    EXPECT_TRUE(same_tag("Work", "work"));
    EXPECT_TRUE(same_tag("\u00DCber", "\u00FCber"));
    EXPECT_FALSE(same_tag("Work", "Works"));
}

// [SECTION] Toolbar

TEST(LibraryToolbar, CountFlagsTrashAndRestore) {
    EXPECT_EQ(items_label(1), "1 items");
    EXPECT_EQ(items_label(0), "0 items");
    EXPECT_EQ(sort_label(lib::SortOrder::Name), "Name");

    LibraryFolder f;
    for (int i = 0; i < 4; ++i) f.add(capture(i));
    f.library.items[0].flagged = true;
    f.library.items[2].pinned = true;
    model::LibraryView view;
    view.selected = {f.library.items[0].id, f.library.items[1].id};
    // The result is the value a toggle would set and not the current state: true as long as at
    // least one selected item is unflagged. A mixed selection thus becomes all flagged, and the
    // next toggle clears them all.
    EXPECT_TRUE(flag_value(f.library, view.selected)) << "one flagged, one not: flag both";
    toggle_flags(f.library, view);
    EXPECT_TRUE(f.library.items[0].flagged && f.library.items[1].flagged);
    toggle_flags(f.library, view);
    EXPECT_FALSE(f.library.items[0].flagged || f.library.items[1].flagged);
    view.selected.push_back("gone");
    f.library.items[0].flagged = f.library.items[1].flagged = true;
    EXPECT_TRUE(flag_value(f.library, view.selected)) << "an id without an item counts as unflagged";

    view.selected = {f.library.items[2].id, f.library.items[3].id};
    std::vector<vocabulary::Action> actions;
    // Cleared first, so that the dirty flag checked after the call can only come from moving the
    // items to the trash.
    f.library.dirty = false;
    // Marks the items as trashed, unpins them and empties the selection. It closes no tabs itself
    // but appends one action carrying both ids, so a caller that drops the actions leaves the tabs
    // open.
    trash_selection(f.library, view, actions);
    EXPECT_TRUE(f.library.dirty);
    EXPECT_TRUE(view.selected.empty());
    EXPECT_TRUE(f.library.items[2].in_trash() && f.library.items[3].in_trash());
    EXPECT_FALSE(f.library.items[2].pinned);
    ASSERT_EQ(actions.size(), 1u);
    const auto* close = std::get_if<vocabulary::action::CloseLibraryItems>(&actions[0]);
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->ids, (std::vector<std::string>{f.library.items[2].id, f.library.items[3].id}));

    // The selection was emptied by the trashing, so it is filled again. Trashed items stay in the
    // library's list, which is why their ids can still be used.
    view.selected = {f.library.items[2].id};
    restore_selection(f.library, view);
    EXPECT_FALSE(f.library.items[2].in_trash());
    EXPECT_FALSE(f.library.items[2].pinned) << "restoring does not pin again";
    EXPECT_TRUE(f.library.items[3].in_trash());
}

// [SECTION] Details

TEST(LibraryDetails, PreviewRowsAndEdits) {
    // The height limits this one: 200 / 1600 = 0.125, and 1000 × 0.125 = 125. The small image is
    // shown at its own size even though the panel is wider.
    const ImVec2 tall = preview_size(1000, 1600, 240);
    EXPECT_FLOAT_EQ(tall.x, 125);
    EXPECT_FLOAT_EQ(tall.y, 200);
    const ImVec2 small = preview_size(100, 50, 240);
    EXPECT_FLOAT_EQ(small.x, 100);
    EXPECT_FLOAT_EQ(small.y, 50);

    LibraryFolder f;
    auto& video = f.add(capture(1));
    video.kind = lib::ItemKind::Video;
    video.capture_type = core::CaptureType::Video;
    video.duration_secs = 75.3f;
    video.app_name = "Terminal";
    video.url = "https://example.org/a";
    fs::create_directories(f.root() / "Captures/2026-12");
    // The file is written so that the File size row appears: 2048 bytes read as 2.0 KB. Its folder
    // has to be created first.
    ASSERT_TRUE(core::file::replace(f.root() / video.file, std::string(2048, 'x')));
    auto label_of = [](const auto& rows) {
        std::vector<std::string> out;
        for (const auto& [label, value] : rows) out.push_back(label);
        return out;
    };
    const auto rows = meta_rows(video, f.root());
    EXPECT_EQ(label_of(rows), (std::vector<std::string>{"Name", "Type", "Size", "Duration",
                                                        "Captured", "Application", "URL", "File size"}));
    EXPECT_EQ(rows[1].second, "Video (Video)");
    EXPECT_EQ(rows[2].second, "640 \u00D7 480");
    // 75.3 seconds is one minute and 15.3 seconds, in the same form as the video badge.
    EXPECT_EQ(rows[3].second, "1:15.3");
    EXPECT_EQ(rows[4].second, "2026-12-15 09:00:00");
    EXPECT_EQ(rows[7].second, "2.0 KB");

    auto plain = capture(2);
    // The same instant stored one hour ahead of UTC, so the row shows 10:00 where the video shows
    // 09:00.
    plain.created = at(k_base, 3600);
    plain.duration_secs = 0;
    const auto few = meta_rows(plain, f.root());
    EXPECT_EQ(label_of(few), (std::vector<std::string>{"Name", "Type", "Size", "Captured"}))
        << "no file: no File size; no duration for 0";
    EXPECT_EQ(few[4 - 1].second, "2026-12-15 10:00:00") << "in the stored offset";
    plain.file = "../outside.qyproj";
    EXPECT_EQ(meta_rows(plain, f.root()).size(), 4u) << "a file outside the root is not looked at";

    for (auto [url, ok] : std::initializer_list<std::pair<const char*, bool>>{
             {"https://example.org", true}, {"HTTP://x", true}, {"file:///etc/passwd", false},
             {"javascript:alert(1)", false}, {"https://", false}, {"", false}})
        EXPECT_EQ(openable_url(url), ok) << url;
}

TEST(LibraryDetails, FlagAndTagsGoToTheWholeSelectionInOneSave) {
    LibraryFolder f;
    // Each item gets a tag of its own, so a tag copied from one item to another would show up at
    // once.
    for (int i = 0; i < 4; ++i) f.add(capture(i)).tags = {"t" + std::to_string(i)};
    ASSERT_TRUE(f.library.save());
    model::LibraryView view;
    view.selected = {f.library.items[0].id, f.library.items[1].id, f.library.items[2].id};
    // A copy and not a reference: it is the state the edit is compared with, and the call changes
    // the item itself.
    const lib::LibraryItem shown = f.library.items[0];

    // The same tags and flag as shown mean nothing was edited, so the call returns false.
    EXPECT_FALSE(apply_details_edit(f.library, view, shown, shown.tags, shown.flagged));
    // Only the flag differs from what was shown, so only the flag is written to the three selected
    // items, and the library is saved before the call returns.
    EXPECT_TRUE(apply_details_edit(f.library, view, shown, shown.tags, true));
    EXPECT_FALSE(f.library.dirty) << "saved";
    auto reread = lib::Library::open(f.root());
    ASSERT_TRUE(reread);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(f.library.items[static_cast<std::size_t>(i)].flagged) << i;
        EXPECT_EQ(f.library.items[static_cast<std::size_t>(i)].tags,
                  std::vector<std::string>{"t" + std::to_string(i)})
            << "a flag edit leaves the tags alone";
    }
    EXPECT_FALSE(f.library.items[3].flagged);

    // Taken afresh because the first item is flagged by now. Against the older copy the flag would
    // count as a second change.
    const lib::LibraryItem again = f.library.items[0];
    // The edited tag list replaces the tags of every selected item and is not merged into them, so
    // t1 and t2 are gone afterwards.
    EXPECT_TRUE(apply_details_edit(f.library, view, again, {"t0", "new"}, again.flagged));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.library.items[static_cast<std::size_t>(i)].tags,
                  (std::vector<std::string>{"t0", "new"}));
    // Looks in the file on disk, so the new tag was saved and not just set in memory.
    EXPECT_NE(f.index().find("\"new\""), std::string::npos);
}

// [SECTION] Thumbnails

TEST(LibraryThumbnails, OnlyRegularBoundedFilesInsideTheRoot) {
    LibraryFolder f;
    const fs::path thumbs = f.root() / ".thumbnails";
    fs::create_directories(thumbs);
    auto image = *core::RgbaImage::create(40, 30);
    ASSERT_TRUE(core::file::replace(thumbs / "good.png", *core::export_::encode_png(image)));
    // Starts with the PNG signature, so looking at the first bytes alone would accept it.
    ASSERT_TRUE(core::file::replace(thumbs / "corrupt.png", "\x89PNG\r\n\x1a\n not really"));
    // A header announcing 30000 × 30000 pixels.
    auto huge = *core::export_::encode_png(*core::RgbaImage::create(1, 1));
    // In a PNG the width starts at byte 16 and the height at byte 20, four bytes each with the
    // highest first. 0x7530 is 30000. The file stays tiny, so a limit on file size alone would not
    // catch the pixel memory it asks for.
    for (int at : {16, 20}) {
        huge[at] = 0, huge[at + 1] = 0, huge[at + 2] = 0x75, huge[at + 3] = 0x30;
    }
    ASSERT_TRUE(core::file::replace(thumbs / "huge.png", huge));
    // Opening a pipe for reading normally waits until someone writes, so a reader that does not
    // refuse it would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((thumbs / "fifo.png").c_str(), 0600), 0);
    const fs::path outside = f.dir.path / "outside.png";
    ASSERT_TRUE(core::file::replace(outside, *core::export_::encode_png(image)));
    // The target is a valid image, so a refusal comes from the link and not from the content.
    fs::create_symlink(outside, thumbs / "link.png");

    auto good = read_thumbnail(f.root(), "good");
    ASSERT_TRUE(good) << good.error().to_string();
    EXPECT_EQ(good->width(), 40u);
    for (const char* id : {"missing", "corrupt", "huge", "fifo", "link", "../outside", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(read_thumbnail(f.root(), id));
    }
    // The whole folder moved out of the root through a link.
    fs::rename(thumbs, f.dir.path / "elsewhere");
    fs::create_directory_symlink(f.dir.path / "elsewhere", thumbs);
    // The same file was accepted a moment ago. Now a parent folder is the link, so checking just
    // the last part of the path is not enough.
    EXPECT_FALSE(read_thumbnail(f.root(), "good"));
}

TEST(LibraryThumbnails, TheLoaderAnswersEveryRequestOnItsWorkers) {
    LibraryFolder f;
    fs::create_directories(f.root() / ".thumbnails");
    auto image = *core::RgbaImage::create(8, 6);
    ASSERT_TRUE(core::file::replace(f.root() / ".thumbnails/a.png", *core::export_::encode_png(image)));
    // Atomic because the callback runs on the workers. It is declared before the loader and so
    // outlives it.
    std::atomic<int> wakes = 0;
    ThumbLoader loader([&] { ++wakes; });
    // Odd serials ask for the existing thumbnail and even ones for a missing one, ten of each. A
    // failed read must be answered too, or its request would stay in flight.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(loader.start(i % 2 ? "a" : "b", i, f.root()));
    std::vector<ThumbResult> done;
    // A worker wakes the window after its answer is in: the last wake may
    // come a moment after the last answer is taken.
    for (int i = 0; i < 2000 && (done.size() < 20 || wakes.load() < 20); ++i) {
        // Results may arrive in any order and over several polls, so they are gathered here and
        // judged later by their id.
        for (auto& r : loader.take_finished()) done.push_back(std::move(r));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the poll's period: workers answer
    }
    ASSERT_EQ(done.size(), 20u);
    for (const auto& r : done) EXPECT_EQ(r.image.has_value(), r.id == "a") << r.serial;
    EXPECT_EQ(loader.in_flight(), 0u);
    EXPECT_EQ(wakes.load(), 20);
}

// [SECTION] Model

TEST(LibraryModel, SelectAllAndDeselectAllRunHeadless) {
    test::ModelRun run;
    ASSERT_TRUE(run.start());
    lib::Library* store = run.app->library->store();
    ASSERT_NE(store, nullptr);
    // Each item is one second newer than the one before, so newest first means from 4 down to 0.
    for (int i = 0; i < 5; ++i) store->items.push_back(capture(i, k_base + i));
    // Item 1 is in the trash and item 3 is a video, so an Images listing is left with 4, 2 and 0.
    store->items[1].trashed = at(k_base);
    store->items[3].kind = lib::ItemKind::Video;

    run.app->show_library = true;
    run.app->library_view.query.kind = lib::ItemKind::Image;
    run.app->execute(vocabulary::action::SelectAll{});
    EXPECT_EQ(run.app->library_view.selected,
              (std::vector<std::string>{store->items[4].id, store->items[2].id, store->items[0].id}))
        << "the listing, newest first";
    run.app->execute(vocabulary::action::DeselectAll{});
    EXPECT_TRUE(run.app->library_view.selected.empty());

    // With the view hidden, SelectAll must leave the library's selection alone: the one id set
    // here is neither joined by others nor cleared.
    run.app->show_library = false;
    run.app->library_view.selected = {store->items[0].id};
    run.app->execute(vocabulary::action::SelectAll{});
    EXPECT_EQ(run.app->library_view.selected.size(), 1u) << "outside the view the editor selects";
}

// Steps the model until no autosave is in flight.
void finish_autosaves(test::ModelRun& run) {
    // A frame has to run in each pass, because the model takes up finished writes while it is
    // stepped; sleeping alone would not empty the list. The cap of 2000 passes, at least four
    // seconds of sleep, turns a stuck write into a failure instead of a hang.
    for (int i = 0; i < 2000 && !run.app->autosave.autosaving.empty(); ++i) {
        run.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the poll's period: a worker writes
    }
    // A failed ASSERT leaves this helper but not the test that called it, which carries on with
    // its own checks.
    ASSERT_TRUE(run.app->autosave.autosaving.empty());
}

void add_box(model::AppModel& app, float x) {
    // The first tab must already hold a loaded document. With no tab, or one still loading, this
    // line throws, which is why the callers open their item with Show::Now.
    auto& tab = std::get<model::EditorDoc>(app.tabs.items.at(0));
    // The change goes through core::edit under a name, as a user's edit would, and so gives the
    // autosave something to write.
    core::edit(tab.document, "Add Shape", [&](core::Document& d) { d.add_object(test::box_object({x, 1, 2, 2})); });
}

TEST(LibraryModel, AnEditedCaptureTrashedAndRestoredKeepsItsEdit) {
    test::ModelRun run;
    ASSERT_TRUE(run.start());
    lib::Library* store = run.app->library->store();
    // Unlike the items made by capture, this one is stored as a real document that a tab can open.
    auto id = store->add_document(core::Document::create(test::solid(16, 12, {200, 0, 0, 255})));
    ASSERT_TRUE(id);
    run.app->tabs.open_library_item(*id, model::Tabs::Show::Now);
    add_box(*run.app, 1);
    // Move to Trash from the view: the tab closes with its edit written.
    model::LibraryView view;
    view.selected = {*id};
    std::vector<vocabulary::Action> actions;
    trash_selection(*store, view, actions);
    // This is the step that closes the tab. Trashing only queued the action.
    for (auto& a : actions) run.app->execute(std::move(a));
    EXPECT_TRUE(run.app->tabs.items.empty());
    // The write has to finish before the item is opened again, or the reopened tab could read the
    // file without the box.
    finish_autosaves(run);
    EXPECT_EQ(run.app->refreshed_thumbs, std::vector<std::string>{*id}) << "its thumbnail is reloaded";
    restore_selection(*store, view);
    run.app->execute(vocabulary::action::OpenLibraryItem{*id});
    ASSERT_EQ(run.app->tabs.items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<model::PendingDoc>(run.app->tabs.items[0])) << "read on a worker";
    // The tab changes from pending to loaded during a frame, so the model is stepped until then,
    // with the same cap as for autosaves.
    for (int i = 0; i < 2000 && std::holds_alternative<model::PendingDoc>(run.app->tabs.items[0]); ++i) {
        run.frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the poll's period: a worker reads
    }
    const auto* image = std::get_if<model::EditorDoc>(&run.app->tabs.items[0]);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->document.objects.size(), 1u) << "the edit survived the trash";
}

TEST(LibraryModel, DeletingACaptureWhileItsAutosaveRunsLeavesNoFile) {
    test::ModelRun run;
    ASSERT_TRUE(run.start());
    lib::Library* store = run.app->library->store();
    auto id = store->add_document(core::Document::create(test::solid(64, 48, {0, 90, 200, 255})));
    ASSERT_TRUE(id);
    // Copied before the deletion, since the item that holds the path is removed from the library
    // then.
    const std::string file = store->get(*id)->file;
    run.app->tabs.open_library_item(*id, model::Tabs::Show::Now);
    add_box(*run.app, 3);
    // Starts the write without waiting for it. No frame runs before the next check, so the id is
    // still listed as being saved when the deletion comes.
    run.app->autosave.flush(0);
    ASSERT_EQ(run.app->autosave.autosaving, std::vector<std::string>{*id});
    // Delete Permanently while the write runs, then the tab closes.
    store->delete_permanently(std::vector<std::string>{*id});
    run.app->execute(vocabulary::action::CloseLibraryItems{{*id}});
    // The files are checked after the write has ended, because a write finishing late is what
    // could put a deleted file back.
    finish_autosaves(run);
    EXPECT_FALSE(fs::exists(run.library_root() / file));
    EXPECT_FALSE(fs::exists(run.library_root() / lib::thumbnail_file(*id)));
    // The deleted capture has no tile left, so its finished write must not ask for a thumbnail to
    // be reloaded.
    EXPECT_TRUE(run.app->refreshed_thumbs.empty());
}

}  // namespace
}  // namespace qy::app::library_ui
