// The sidebar's texts and geometry and its edits of a real library folder.

#include "app/library/open_items.hpp"
#include "app/library/sidebar.hpp"
#include "core/basics/file.hpp"
#include "core/library/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace qy::app::library_ui {
namespace {

// Builds a local time from UTC seconds and an offset in seconds, so 3600 stands for +01:00. The
// seconds are not shifted by the offset.
core::LocalDateTime at(std::int64_t unix_seconds, std::int32_t offset) {
    core::LocalDateTime t;
    t.unix_seconds = unix_seconds;
    t.utc_offset = offset;
    return t;
}

TEST(WhenLabel, TodayYesterdayOrMonthAndDay) {
    // 2026-12-15 10:00 at +01:00.
    const std::int64_t day = 86400;
    const std::int64_t base = 1797325200;  // 2026-12-15T09:00:00Z
    const auto now = at(base, 3600);
    struct Case {
        const char* name;
        core::LocalDateTime created;
        const char* expected;
    };
    // Local midnight at +01:00 is ten hours before base: nine back to midnight UTC and one more
    // for the offset. A minute after it reads as today, "00:01", and a minute before it as
    // yesterday. Older captures show month and day without a year, even from an earlier year.
    const Case cases[] = {
        {"today 09:05 local", at(base - 3600 + 5 * 60, 3600), "09:05"},
        {"today just after midnight", at(base - 9 * 3600 - 3600 + 60, 3600), "00:01"},
        {"yesterday 23:59", at(base - 9 * 3600 - 3600 - 60, 3600), "Yesterday"},
        {"two days ago", at(base - 2 * day, 3600), "Dec 13"},
        {"5 March of an earlier year", at(1709629200, 0), "Mar 5"},
        // The capture's date in its own offset: 23:30 UTC on the 14th is
        // already the 15th at +02:00.
        {"own offset", at(base - 9 * 3600 - 30 * 60, 7200), "01:30"},
    };
    for (const Case& c : cases) EXPECT_EQ(when_label(c.created, now), c.expected) << c.name;
}

TEST(SidebarTexts, HeaderTitle) {
    // With nothing open the sidebar lists recent captures, so the title changes and carries no
    // count.
    EXPECT_EQ(header_title(0), "RECENT");
    EXPECT_EQ(header_title(3), "OPEN \u00B7 3");
}

TEST(Elided, CutsAtTheLastFittingCharacterWithAnEllipsis) {
    // Every character is 5 wide, "…" as well.
    auto width = [](std::string_view s) {
        float n = 0;
        // UTF-8 continuation bytes have the bit pattern 10xxxxxx. Skipping them counts characters
        // instead of bytes, so the two bytes of "é" add 5 once.
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) n += 5;
        return n;
    };
    struct Case {
        std::string text;
        float max;
        std::string expected;
    };
    // A width of 25 holds five characters: "short" fits whole, while "toolong" keeps four and
    // gives the fifth place to the ellipsis. At 5 only the ellipsis is left, and at 4 not even
    // that fits, so the result is empty.
    const Case cases[] = {
        {"short", 25, "short"},
        {"toolong", 25, "tool\u2026"},
        {"caf\u00E9 au lait", 25, "caf\u00E9\u2026"},  // never a split character
        {"abc", 4, ""},
        {"abcdef", 5, "\u2026"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        const auto out = elided(c.text, c.max, width);
        EXPECT_EQ(out, c.expected) << c.text;
        // The limit covers the ellipsis too, not just the text kept before it.
        EXPECT_LE(width(out), c.max) << c.text;
    }
}

TEST(ImageFit, KeepsTheAspectNeverEnlargesAndCentres) {
    // The width decides the scale: 36 / 320 is 0.1125, less than 24 / 100, so the height becomes
    // 11.25 and the rest of the box is split evenly above and below.
    const auto r = image_fit(320, 100, ImVec2(10, 20), ImVec2(46, 44));  // a 36 × 24 box
    EXPECT_FLOAT_EQ(r.w, 36);
    EXPECT_FLOAT_EQ(r.h, 11.25f);
    EXPECT_FLOAT_EQ(r.y, 20 + (24 - 11.25f) / 2);
    const auto small = image_fit(10, 8, ImVec2(0, 0), ImVec2(36, 24));
    EXPECT_FLOAT_EQ(small.w, 10);
    // The image keeps its 10 × 8 size, and the 26 left over in width put it 13 from the left edge.
    EXPECT_FLOAT_EQ(small.x, 13);
    const auto none = image_fit(0, 0, ImVec2(0, 0), ImVec2(36, 24));  // unknown size: 1 × 1
    EXPECT_FLOAT_EQ(none.w, 1);
}

TEST(Cards, GeometryLengthBadgeAndDragSwaps) {
    // The thumbnail height follows the width at about 0.59, rounded to a whole number, and the
    // card is 19 taller than the thumbnail at both widths.
    EXPECT_EQ(card_geometry(176).thumb_height, 104);
    EXPECT_EQ(card_geometry(176).card_height, 123);
    EXPECT_EQ(card_geometry(100).thumb_height, 59);
    EXPECT_EQ(card_geometry(100).card_height, 78);

    // The pairs are cut ranges in seconds that come off the length: 90 - (40 - 10) leaves 60.
    EXPECT_EQ(video_length_text(90, {{10, 40}}), "1:00.0");
    EXPECT_EQ(video_length_text(0, {}), "0:00.0");
    EXPECT_EQ(video_length_text(5, {{0, 9}}), "0:00.0") << "never below zero";
    // 59.96 becomes 60.0 first and is split afterwards; the other order would print "0:60.0".
    EXPECT_EQ(video_length_text(59.96, {}), "1:00.0") << "rounded before the minutes split";
    EXPECT_EQ(video_length_text(125.34, {}), "2:05.3");

    // The arguments are the card's index, the number of cards, the distance dragged and the card
    // height. A swap needs a full card height plus 8, here 131, so 130 does nothing. Upward drags
    // use the same distance with a negative sign, and the result is the pair of indices to swap.
    EXPECT_EQ(drag_swap(1, 3, 123 + 8, 123), (std::pair<std::size_t, std::size_t>{1, 2}));
    EXPECT_EQ(drag_swap(1, 3, 123 + 7, 123), std::nullopt);
    EXPECT_EQ(drag_swap(2, 3, 500, 123), std::nullopt) << "no card below the last";
    EXPECT_EQ(drag_swap(1, 3, -131, 123), (std::pair<std::size_t, std::size_t>{1, 0}));
    EXPECT_EQ(drag_swap(0, 3, -500, 123), std::nullopt);
}

// A library folder on disk that lasts for one test. The process id keeps runs side by side apart,
// and clearing it at the start removes what an earlier process with the same id left. Declare it
// before the library, so that the library is destroyed before its folder goes.
struct Folder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("qy-sidebar-" + std::to_string(::getpid()));
    Folder() { std::filesystem::remove_all(path); }
    ~Folder() { std::filesystem::remove_all(path); }
};

// Only the record is made here, not the file it names; a test that reads the index back has to
// create that file itself.
core::library::LibraryItem capture(int n, std::int64_t created) {
    core::library::LibraryItem item;
    item.id = "item" + std::to_string(n);
    item.file = "Captures/2026-12/" + item.id + ".qyproj";
    item.created = at(created, 0);
    item.modified = item.created;
    item.name = "Capture " + std::to_string(n);
    return item;
}

TEST(RecentList, ThirtyNewestOutsideTheTrashAndTheFooterCount) {
    Folder folder;
    auto library = core::library::Library::open(folder.path);
    ASSERT_TRUE(library) << library.error().to_string();
    const std::int64_t base = 1797325200;
    for (int i = 0; i < 45; ++i) {
        // One item per hour, the newest an hour before base. Indices 8, 17, 26, 35 and 44 go to
        // the trash, which leaves 40 of 45.
        auto item = capture(i, base - 3600 * (45 - i));  // item44 newest
        if (i % 9 == 8) item.trashed = at(base, 0);      // 5 in the trash
        library->items.push_back(item);
    }
    const auto rows = recent_entries(&*library, at(base, 0));
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[0].id, "item43") << "item44 is in the trash";
    EXPECT_EQ(rows[0].name, "Capture 43");
    // item43 was made two hours before 09:00 UTC, and both times have offset 0.
    EXPECT_EQ(rows[0].when, "07:00");
    // item35 is new enough for the list, so only the trash filter can keep it out.
    for (const auto& r : rows) EXPECT_NE(r.id, "item35");
    // The count covers all live items and is not held to the 30 that are listed.
    EXPECT_EQ(live_count(&*library), 40u);

    EXPECT_TRUE(recent_entries(nullptr, at(base, 0)).empty());
    EXPECT_EQ(live_count(nullptr), 0u);
}

TEST(CardMenu, PinAndTrashWriteTheIndexAtOnce) {
    Folder folder;
    auto library = core::library::Library::open(folder.path);
    ASSERT_TRUE(library);
    for (int n : {1, 2}) {
        library->items.push_back(capture(n, 1797325200));
        // Items whose file is gone are dropped when the index is read.
        std::filesystem::create_directories(folder.path / "Captures/2026-12");
        ASSERT_TRUE(core::file::replace(folder.path / library->items.back().file, "x"));
    }
    ASSERT_TRUE(library->save());
    auto index = [&] { return *core::file::read_text(folder.path / "library.json", 1 << 20); };

    // The last argument is the present state, so false pins the item and true unpins it.
    toggle_pin(&*library, "item1", false);
    EXPECT_TRUE(is_pinned(&*library, "item1"));
    EXPECT_FALSE(library->dirty) << "saved";
    // A second library read from disk shows that the pin reached the index and not only the object
    // in memory.
    EXPECT_TRUE(core::library::Library::open(folder.path)->get("item1")->pinned) << index();

    toggle_pin(&*library, "item1", true);
    EXPECT_FALSE(is_pinned(&*library, "item1"));
    // Pinned once more, so that the move to the trash below has a pin to take away.
    toggle_pin(&*library, "item1", false);

    const auto now = at(1797329000, 0);
    move_to_trash(&*library, "item1", now);
    EXPECT_EQ(library->get("item1")->trashed, std::optional<core::LocalDateTime>(now));
    EXPECT_FALSE(is_pinned(&*library, "item1")) << "trashing unpins";
    EXPECT_FALSE(library->get("item2")->in_trash());
    auto reread = core::library::Library::open(folder.path);
    ASSERT_TRUE(reread);
    // A trashed item keeps its entry in the index; it is only marked with the time.
    ASSERT_NE(reread->get("item1"), nullptr);
    EXPECT_TRUE(reread->get("item1")->in_trash()) << index();
    EXPECT_FALSE(reread->get("item1")->pinned);

    // Without a library nothing happens, and nothing fails.
    toggle_pin(nullptr, "item1", false);
    move_to_trash(nullptr, "item1", now);
}

}  // namespace
}  // namespace qy::app::library_ui
