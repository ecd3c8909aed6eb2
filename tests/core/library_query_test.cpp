// Library queries and listings: filters, text search, sort orders, the
// generated display name and website, and the counts of the filter panel.

#include "core/library/store.hpp"
#include "library_fixtures.hpp"

#include <gtest/gtest.h>

namespace {

using namespace library_test;
using qy::core::CaptureType;
using qy::core::library::date_matches;
using qy::core::library::DateFilter;
using qy::core::library::ItemKind;
using qy::core::library::Library;
using qy::core::library::lower_case;
using qy::core::library::MonthCount;
using qy::core::library::Query;
using qy::core::library::search_words;
using qy::core::library::SortOrder;

// The listed pointers refer to items the library owns; copying the ids makes the result
// independent of later changes to the library.
std::vector<std::string> ids(const std::vector<const LibraryItem*>& found) {
    std::vector<std::string> out;
    for (const LibraryItem* it : found) out.push_back(it->id);
    return out;
}

Library open_library(const fs::path& root) { return QY_MUST(Library::open(root)); }

// Member order matters: the folder must exist and the zone must be set before the library opens.
// Destruction runs the other way, so the library is gone before TZ is restored and the folder is
// removed.
class LibraryQuery : public ::testing::Test {
protected:
    TempDir m_tmp;
    ZoneGuard m_zone{"Europe/Paris"};
    Library m_lib = open_library(m_tmp.path);
    // Wednesday 5 March 2025, 15:00 in Paris.
    const DateTime m_now = at("2025-03-05T15:00:00+01:00");

    // Puts the item straight into memory without saving. The reference points into a vector, so
    // the next add() may invalidate it: finish setting one item's fields before adding another.
    LibraryItem& add(std::string id, std::string_view created) {
        m_lib.items.push_back(item(std::move(id), created));
        return m_lib.items.back();
    }
    // Passes the fixed m_now, so filters such as Today give the same answer whatever day the tests
    // run.
    std::vector<std::string> find(const Query& q, SortOrder order = SortOrder::NewestFirst) {
        return ids(m_lib.query(q, order, m_now));
    }
};

TEST(LibraryItemText, DisplayNameFallsBackFromNameToAppToTitleToLabel) {
    struct Case {
        const char* created;
        std::optional<std::string> name, app, title;
        CaptureType type;
        const char* expected;
    };
    // A field that is set but empty still wins: an empty app name gives a text that begins with
    // the space before the date, and an empty name gives an empty text. Hours are on a 12-hour
    // clock in the item's own offset, so 00:00:09-08:00 reads 12.00.09 AM.
    const Case cases[] = {
        {"2025-03-04T21:05:07+01:00", {}, "Terminal", "bash", CaptureType::Window,
         "Terminal Mar 4, 2025 at 9.05.07 PM"},
        {"2025-03-04T21:05:07+01:00", {}, {}, "bash", CaptureType::Window, "bash Mar 4, 2025 at 9.05.07 PM"},
        {"2025-12-24T00:00:09-08:00", {}, {}, {}, CaptureType::Blank, "New Image Dec 24, 2025 at 12.00.09 AM"},
        {"2025-01-10T12:30:00Z", {}, {}, {}, CaptureType::StepCapture, "Step Capture Jan 10, 2025 at 12.30.00 PM"},
        {"2025-03-04T21:05:07+01:00", {}, "", "bash", CaptureType::Region, " Mar 4, 2025 at 9.05.07 PM"},
        {"2025-03-04T21:05:07+01:00", "", "Terminal", {}, CaptureType::Region, ""},
        {"2025-03-04T21:05:07+01:00", "Mine", "Terminal", {}, CaptureType::Region, "Mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        LibraryItem it = item("a", c.created);
        it.name = c.name;
        it.app_name = c.app;
        it.window_title = c.title;
        it.capture_type = c.type;
        EXPECT_EQ(it.display_name(), c.expected);
    }
}

TEST(LibraryItemText, WebsiteIsTheHostWithoutLeadingWww) {
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}},
        {"https://www.example.org/path/x?y", "example.org"},
        {"example.org/path", "example.org"},
        {"http://www.www.example.org", "example.org"},
        {"https://WWW.example.org/", "WWW.example.org"},
        {"ftp://user@www.host:21/file", "user@www.host:21"},
        {"https://www.a.org://other/x", "a.org"},
        {"", ""},
        {"https://", ""},
        {"www.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.value_or("(none)"));
        LibraryItem it = item("a", "2025-03-04T21:05:07+01:00");
        it.url = c.url;
        EXPECT_EQ(it.website(), c.expected);
    }
}

TEST(LibraryItemText, LowerCaseAndWordsFollowUnicode) {
    EXPECT_EQ(lower_case("ABC xyz 09"), "abc xyz 09");
    EXPECT_EQ(lower_case("ÄRGER"), "ärger");
    EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος");  // final sigma
    EXPECT_EQ(lower_case("İ"), "i\xcc\x87");   // full mapping: two code points
    // The literals are split because a hex escape takes every hex digit after it: "\xffB" would be
    // read as one escape instead of a byte and a letter.
    EXPECT_EQ(lower_case("A\xff" "B"), "a\xff" "b");  // ill-formed bytes kept
    // Words are split at Unicode white space, here including the no-break and the ideographic
    // space, and come back in lower case.
    EXPECT_EQ(search_words("  Foo \t BAR\u00a0baz\u3000Qux\n"),
              (std::vector<std::string>{"foo", "bar", "baz", "qux"}));
    EXPECT_TRUE(search_words(" \u2003 ").empty());
}

TEST_F(LibraryQuery, DefaultQueryIsEverythingOutsideTheTrashAndTrashQueryTheRest) {
    add("a", "2025-03-01T10:00:00+01:00");
    add("b", "2025-03-02T10:00:00+01:00").trashed = m_now;
    add("c", "2025-03-03T10:00:00+01:00").flagged = true;
    add("d", "2025-03-04T10:00:00+01:00").trashed = m_now;
    // back() is still "d", the item added just above, so the trash holds one flagged and one
    // unflagged item.
    m_lib.items.back().flagged = true;
    EXPECT_EQ(find({}), (std::vector<std::string>{"c", "a"}));
    Query trash;
    trash.trash = true;
    EXPECT_EQ(find(trash), (std::vector<std::string>{"d", "b"}));
    // The trash switch chooses which side to search and the other filters narrow that side: "c" is
    // flagged too but stays out, being outside the trash.
    trash.flagged_only = true;
    EXPECT_EQ(find(trash), (std::vector<std::string>{"d"}));
    EXPECT_EQ(m_lib.query({}, SortOrder::OldestFirst).size(), 2u);  // the clock-reading form
}

TEST_F(LibraryQuery, EachFilterKeepsOnlyItsItems) {
    auto& shot = add("shot", "2025-03-05T09:00:00+01:00");
    shot.capture_type = CaptureType::Window;
    shot.app_name = "Firefox";
    shot.url = "https://www.example.org/page";
    shot.tags = {"Work", "ÄRGER"};
    shot.flagged = true;
    auto& movie = add("movie", "2025-03-04T09:00:00+01:00");
    movie.kind = ItemKind::Video;
    movie.capture_type = CaptureType::Video;
    movie.app_name = "firefox";
    movie.url = "example.org";
    movie.tags = {"ärger"};
    // These two items stand on either side of New Year in Paris. In UTC the second one is 23:10 on
    // 31 December, so a filter that counted months in UTC would put it in 2024.
    add("plain", "2024-12-31T23:30:00+01:00");
    add("newyear", "2025-01-01T00:10:00+01:00");

    // Builds a Query from a small setter, so each row below names only the fields that differ from
    // the default query.
    auto q = [](auto set) {
        Query query;
        set(query);
        return query;
    };
    struct Case {
        const char* name;
        Query query;
        std::vector<std::string> expected;
    };
    // Results come newest first: shot, movie, newyear, plain. An empty app matches nothing here,
    // since an item without an app is not one with an empty name. The website filter compares the
    // derived host, so the www address and the bare one both match.
    const Case cases[] = {
        {"kind", q([](Query& x) { x.kind = ItemKind::Video; }), {"movie"}},
        {"image kind", q([](Query& x) { x.kind = ItemKind::Image; }), {"shot", "newyear", "plain"}},
        {"capture type", q([](Query& x) { x.capture_type = CaptureType::Window; }), {"shot"}},
        {"flagged", q([](Query& x) { x.flagged_only = true; }), {"shot"}},
        {"app is case-sensitive", q([](Query& x) { x.app = "firefox"; }), {"movie"}},
        {"app absent fails", q([](Query& x) { x.app = ""; }), {}},
        {"website", q([](Query& x) { x.website = "example.org"; }), {"shot", "movie"}},
        {"tag folds ascii", q([](Query& x) { x.tag = "work"; }), {"shot"}},
        // One full lower-case folding, as the tag rows count them.
        {"tag folds in full", q([](Query& x) { x.tag = "ÄRGER"; }), {"shot", "movie"}},
        {"tag lower", q([](Query& x) { x.tag = "ärger"; }), {"shot", "movie"}},
        {"december 2024", q([](Query& x) { x.date = DateFilter::in_month(2024, 12); }), {"plain"}},
        {"january 2025", q([](Query& x) { x.date = DateFilter::in_month(2025, 1); }), {"newyear"}},
        {"today", q([](Query& x) { x.date = DateFilter::Today; }), {"shot"}},
        {"yesterday", q([](Query& x) { x.date = DateFilter::Yesterday; }), {"movie"}},
        {"this month", q([](Query& x) { x.date = DateFilter::ThisMonth; }), {"shot", "movie"}},
        {"this year", q([](Query& x) { x.date = DateFilter::ThisYear; }), {"shot", "movie", "newyear"}},
        {"two filters", q([](Query& x) { x.website = "example.org"; x.kind = ItemKind::Image; }), {"shot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find(c.query), c.expected);
    }
}

TEST_F(LibraryQuery, TextSearchNeedsEveryWordSomewhere) {
    auto& food = add("food", "2025-03-05T09:00:00+01:00");
    food.window_title = "FOOD order";
    food.tags = {"kitchen", "crowbar"};
    auto& named = add("named", "2025-03-04T09:00:00+01:00");
    named.name = "holiday";
    named.capture_type = CaptureType::Scrolling;
    // Same day and month as "named" but a year earlier, so a search has to tell them apart by the
    // year.
    auto& greek = add("greek", "2024-03-04T09:00:00+01:00");
    greek.app_name = "ΟΔΟΣ";
    greek.url = "https://www.example.org";

    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    // A word may match inside a longer one, and the words may come from different fields: "foo" is
    // in the title FOOD order and "bar" in the tag crowbar. "mar 4, 2024" is three separate words,
    // found in the generated name. A text without words filters nothing.
    const Case cases[] = {
        {"  foo   bar  ", {"food"}},
        {"foo baz", {}},
        {"bar foo", {"food"}},
        {"region", {"food", "greek"}},  // the capture label, not the custom-named one
        {"2025", {"food"}},            // from the display name; "named" has its own
        {"mar 4, 2024", {"greek"}},
        {"scrolling", {"named"}},
        {"οδος", {"greek"}},
        {"ΟΔΟΣ", {"greek"}},
        {"EXAMPLE.org", {"greek"}},
        {"HOLIDAY", {"named"}},
        {"kitchen crowbar", {"food"}},
        {"\t", {"food", "named", "greek"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Query q;
        q.text = c.text;
        EXPECT_EQ(find(q), c.expected);
    }
}

TEST_F(LibraryQuery, SortOrdersAreStable) {
    add("late", "2025-03-05T09:00:00+01:00").width = 10;
    add("tie1", "2025-03-04T09:00:00+01:00").width = 1000;
    // The same instant written in another offset.
    add("tie2", "2025-03-04T08:00:00+00:00").width = 1000;
    // Its width also makes this oldest item the largest, so sorting by size cannot be mistaken for
    // sorting by date.
    add("early", "2025-03-01T09:00:00+01:00").width = 4'000'000'000u;
    // 4,000,000,000 squared is 1.6e19, which fits an unsigned 64-bit number but not a signed one.
    m_lib.items.back().height = 4'000'000'000u;  // the area needs 64 bits
    // The order by name ignores case, giving a, Ab, b; a plain byte order would put Ab first. The
    // accented letter sorts after b, as its code point does, not next to a.
    m_lib.items[0].name = "b";
    m_lib.items[1].name = "Ab";
    m_lib.items[2].name = "a";
    m_lib.items[3].name = "ä";
    EXPECT_EQ(find({}, SortOrder::NewestFirst), (std::vector<std::string>{"late", "tie1", "tie2", "early"}));
    // The tied items keep their stored order in both directions, so OldestFirst is not simply
    // NewestFirst reversed.
    EXPECT_EQ(find({}, SortOrder::OldestFirst), (std::vector<std::string>{"early", "tie1", "tie2", "late"}));
    EXPECT_EQ(find({}, SortOrder::Name), (std::vector<std::string>{"tie2", "tie1", "late", "early"}));
    EXPECT_EQ(find({}, SortOrder::Size), (std::vector<std::string>{"early", "tie1", "tie2", "late"}));
}

TEST(LibraryDateFilter, CalendarRules) {
    const ZoneGuard zone("Europe/Paris");
    struct Case {
        DateFilter filter;
        const char* created;
        const char* now;
        bool expected;
    };
    // ThisWeek reaches back a number of days equal to the weekday, Monday being 1 and Sunday 7, at
    // the same time of day. From Wednesday 5 March 15:00 that is three days, to Sunday 2 March
    // 15:00, with that moment included.
    const char* wednesday = "2025-03-05T15:00:00+01:00";
    const Case cases[] = {
        {DateFilter::ThisWeek, "2025-03-02T16:00:00+01:00", wednesday, true},
        {DateFilter::ThisWeek, "2025-03-02T14:00:00+01:00", wednesday, false},
        {DateFilter::ThisWeek, "2025-03-02T15:00:00+01:00", wednesday, true},
        // Monday 10:00 reaches back to Sunday 10:00; Sunday to the Sunday before.
        {DateFilter::ThisWeek, "2025-03-02T10:00:00+01:00", "2025-03-03T10:00:00+01:00", true},
        {DateFilter::ThisWeek, "2025-03-02T09:59:59+01:00", "2025-03-03T10:00:00+01:00", false},
        {DateFilter::ThisWeek, "2025-03-02T10:00:00+01:00", "2025-03-09T10:00:00+01:00", true},
        {DateFilter::Month, "2024-12-31T23:30:00+01:00", wednesday, false},  // month 0
        {DateFilter::in_month(2024, 12), "2024-12-31T23:30:00+01:00", wednesday, true},
        {DateFilter::in_month(2024, 12), "2025-01-01T00:10:00+01:00", wednesday, false},
        // Each time in its own offset: 23:30 UTC-05 is already the next day in UTC.
        {DateFilter::Today, "2025-03-04T23:30:00-05:00", "2025-03-05T00:30:00+00:00", false},
        {DateFilter::Yesterday, "2025-03-04T23:30:00-05:00", "2025-03-05T00:30:00+00:00", true},
        {DateFilter::Yesterday, "2024-12-31T23:59:59+01:00", "2025-01-01T00:00:00+01:00", true},
        {DateFilter::ThisMonth, "2025-02-28T23:59:59+01:00", "2025-03-01T00:00:00+01:00", false},
        {DateFilter::ThisYear, "2025-01-01T00:00:00+01:00", "2025-12-31T23:59:59+01:00", true},
        {DateFilter::ThisYear, "2024-12-31T23:59:59+01:00", "2025-12-31T23:59:59+01:00", false},
        {DateFilter::Any, "1970-01-01T00:00:00Z", wednesday, true},
    };
    for (const Case& c : cases) {
        // The filter kind is printed as a number beside both times, because the rows have no names
        // of their own.
        SCOPED_TRACE(fmt::format("{} {} at {}", static_cast<int>(c.filter.kind), c.created, c.now));
        // The times go through at(), which keeps their written offsets; the calendar day of each
        // is taken in that offset.
        EXPECT_EQ(date_matches(c.filter, at(c.created), at(c.now)), c.expected);
    }
}

TEST_F(LibraryQuery, ListingsCountItemsOutsideTheTrash) {
    auto& a = add("a", "2025-01-05T09:00:00+01:00");
    a.app_name = "Firefox";
    a.url = "https://www.example.org/x";
    // The repeated tag is deliberate: an item that lists a tag twice counts twice.
    a.tags = {"Ärger", "work", "work"};
    a.pinned = true;
    auto& b = add("b", "2024-12-31T23:30:00+01:00");
    b.app_name = "firefox";
    b.url = "example.org";
    b.tags = {"ärger", "WORK"};
    auto& c = add("c", "2025-01-20T09:00:00+01:00");
    c.app_name = "Firefox";
    c.pinned = true;
    // The trashed item has an app, tag, website and month that no other item has, so a listing
    // that let it in would show an extra entry and not just a higher count.
    auto& gone = add("gone", "2023-06-01T09:00:00+01:00");
    gone.app_name = "Trash only";
    gone.tags = {"trash"};
    gone.url = "trash.org";
    gone.pinned = true;
    gone.trashed = m_now;
    add("d", "2024-12-01T09:00:00+01:00").pinned = true;

    using Counts = std::map<std::string, std::size_t>;
    // App names are counted exactly as spelled, as the app filter compares them.
    EXPECT_EQ(m_lib.apps(), (Counts{{"Firefox", 2}, {"firefox", 1}}));
    EXPECT_EQ(m_lib.websites(), (Counts{{"example.org", 2}}));
    // Tags that differ in case share one entry, under the spelling of the first item that has it:
    // two "work" from a and one "WORK" from b make 3.
    EXPECT_EQ(m_lib.tags(), (Counts{{"work", 3}, {"Ärger", 2}}));
    // Each entry is year, month and count, newest month first.
    EXPECT_EQ(m_lib.months(), (std::vector<MonthCount>{{2025, 1, 2}, {2024, 12, 2}}));
    // Pinned items come in stored order, not by date: "a" of 5 January stands before "c" of 20
    // January.
    EXPECT_EQ(ids(m_lib.pinned()), (std::vector<std::string>{"a", "c", "d"}));
}

}  // namespace
