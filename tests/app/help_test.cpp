/*
 * Checks the help window's text handling from the smallest piece up: shortcut specs become display
 * text, placeholders in an article are expanded with them, the result is parsed into blocks, and
 * inline markup is split into styled runs. The first tests feed hand-written strings to one stage
 * at a time. The later ones put the built-in articles through the same functions, so they catch
 * mistakes in the article text as well as in the code. One of them compares the articles with the
 * menus, and the last drives the window state that selects an article.
 */
#include "app/menus/menus.hpp"
#include "app/shell/help.hpp"
#include "support/regex.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

namespace help = qy::app::shell::help;
using qy::app::shell::HelpUi;
using Kind = help::Block::Kind;
using help::Block;
using help::Run;

// Modifiers come out in the fixed order Ctrl, Alt, Shift, whatever order the spec has, and "cmd"
// and "ctrl" merge into a single Ctrl. The key is what follows the last separator and may itself
// be "+" or "-": "ctrl++" is Ctrl with the key "+". A lone "cmd" has no separator, so it counts as
// the key and stays as written.
TEST(Help, ShortcutText) {
    const std::pair<const char*, const char*> cases[] = {
        {"cmd+shift+S", "Ctrl+Shift+S"}, {"shift+cmd+Z", "Ctrl+Shift+Z"},
        {"tool+A", "Alt+A"},             {"ctrl++", "Ctrl++"},
        {"cmd+-", "Ctrl+-"},             {"cmd", "cmd"},
        {"shift+alt+ctrl+K", "Ctrl+Alt+Shift+K"}, {"cmd+ctrl+X", "Ctrl+X"},
        {"Shift+super+Q", "Q"},  // names compare exactly; unknown ones drop
        {"++", "+"},             {"F1", "F1"},
        {"cmd+]", "Ctrl+]"},
    };
    for (const auto& [spec, shown] : cases) EXPECT_EQ(help::shortcut_text(spec), shown) << spec;
}

// Expansion wraps the shown shortcut in backticks, which the inline parser later turns into a code
// run. Text without a complete pair of braces passes through unchanged: an unclosed "{{open"
// stays, and so does a stray "}}".
TEST(Help, Placeholders) {
    EXPECT_EQ(help::expand_placeholders("Press {{ctrl+shift+C}} now"), "Press `Ctrl+Shift+C` now");
    EXPECT_EQ(help::expand_placeholders("{{tool+A}}{{cmd++}}"), "`Alt+A``Ctrl++`");
    EXPECT_EQ(help::expand_placeholders("a {{cmd+S}} b {{open"), "a `Ctrl+S` b {{open");
    EXPECT_EQ(help::expand_placeholders("}} {{x}"), "}} {{x}");
}

TEST(Help, BlockParsing) {
    // The sample puts near misses beside the real markup. The "\r" must not end up in the title,
    // "Step 1." does not start with its number and so is no list item, and "-not a bullet" lacks
    // the space after its dash. Continuation lines are joined with one space and lose their
    // indent. The unclosed link "[broken](x" is dropped.
    const char* text =
        "# Title\r\n"
        "## Section\n"
        "1. Click **Capture**\n"
        "10.5 points\n"
        "\n"
        "Step 1. Open the menu\n"
        "continued here\n"
        "- a bullet\n"
        "  that goes on\n"
        "> a note\n"
        "\n"
        "12. twelve\n"
        "-not a bullet\n"
        "See also: [One](one), [Two](two) [broken](x\n"
        "See also:\n"
        "##no space\n";
    // The fields are kind, text, item number and links. The number is kept as text without its
    // dot, so "12" is shown as the author wrote it and not recounted.
    const std::vector<Block> want = {
        {Kind::Heading1, "Title", {}, {}},
        {Kind::Heading2, "Section", {}, {}},
        {Kind::Numbered, "Click **Capture**", "1", {}},
        // Not a new paragraph: "10.5 points" holds no ". " and continues the item.
        {Kind::Paragraph, "Step 1. Open the menu continued here", {}, {}},
        {Kind::Bullet, "a bullet that goes on", {}, {}},
        {Kind::Note, "a note", {}, {}},
        {Kind::Numbered, "twelve -not a bullet", "12", {}},
        {Kind::SeeAlso, {}, {}, {{"One", "one"}, {"Two", "two"}}},
        {Kind::SeeAlso, {}, {}, {}},
        {Kind::Paragraph, "##no space", {}, {}},
    };
    auto got = help::parse(text);
    // The numbered item swallowed "10.5 points" as its continuation.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[2].text, "Click **Capture** 10.5 points");
    // Put back to the table's shorter text so that the comparison of the whole vector can still
    // check the remaining blocks.
    got[2].text = "Click **Capture**";
    EXPECT_EQ(got, want);

    // On its own, "10.5 points" is a paragraph.
    EXPECT_EQ(help::parse("10.5 points"), (std::vector<Block>{{Kind::Paragraph, "10.5 points", {}, {}}}));
}

// Backticks win over asterisks: "**" inside code is literal, and code inside bold is plain Code,
// with bold resuming after it. An unclosed backtick runs to the end of the text, a single "*" is
// ordinary text, and empty runs are left out, so "**" alone yields nothing.
TEST(Help, InlineRuns) {
    using S = help::Run::Style;
    struct Case {
        const char* text;
        std::vector<help::Run> runs;
    };
    const Case cases[] = {
        {"plain", {{"plain", S::Plain}}},
        {"a **b** c", {{"a ", S::Plain}, {"b", S::Bold}, {" c", S::Plain}}},
        {"`x**y**` z", {{"x**y**", S::Code}, {" z", S::Plain}}},
        {"**bold `code` more**", {{"bold ", S::Bold}, {"code", S::Code}, {" more", S::Bold}}},
        {"one * star", {{"one * star", S::Plain}}},
        {"open `code", {{"open ", S::Plain}, {"code", S::Code}}},
        {"**", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(help::inline_runs(c.text), c.runs) << c.text;
}

TEST(Help, TheNineArticles) {
    const std::pair<const char*, const char*> expected[] = {
        {"getting-started", "Getting Started"},
        {"capturing", "Taking Screenshots"},
        {"capture-window", "Capture Window & Presets"},
        {"recording", "Recording Video"},
        {"editing", "Annotating & the Style Bar"},
        {"image", "Image Editing & Effects"},
        {"library", "The Library"},
        {"sharing", "Saving, Exporting & Sharing"},
        {"troubleshooting", "Permissions & Troubleshooting"},
    };
    const auto all = help::articles();
    // Must stop the test on a mismatch, because the loop below indexes the expected table with
    // positions from this list.
    ASSERT_EQ(all.size(), 9u);
    std::set<std::string> slugs;
    // Collected before the loop so that a link to an article further down the list is found too.
    for (const auto& a : all) slugs.insert(std::string(a.slug));
    int notes = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].slug);
        EXPECT_EQ(all[i].slug, expected[i].first);
        EXPECT_EQ(all[i].title(), expected[i].second);
        const std::string expanded = help::expand_placeholders(all[i].text);
        // The expander leaves an unclosed placeholder as it stands, so any "{{" still here is a
        // typing mistake in the article.
        EXPECT_EQ(expanded.find("{{"), std::string::npos);
        const auto blocks = help::parse(expanded);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.front().kind, Kind::Heading1);
        // Every article ends with links to two or three others that exist.
        ASSERT_EQ(blocks.back().kind, Kind::SeeAlso);
        EXPECT_GE(blocks.back().links.size(), 2u);
        EXPECT_LE(blocks.back().links.size(), 3u);
        for (const auto& [title, slug] : blocks.back().links) {
            EXPECT_TRUE(slugs.count(slug)) << slug;
            EXPECT_NE(slug, all[i].slug);
        }
        for (const auto& b : blocks) notes += b.kind == Kind::Note;
    }
    EXPECT_EQ(notes, 1);  // the frozen-screen note of "capturing"
    // Without a heading the title falls back to the slug.
    EXPECT_EQ((help::Article{"x", "no heading\n"}.title()), "x");
}

// The articles name the program's own commands: one shortcut for each bold
// name, the one its menu shows, and Capture menu entries that exist.
TEST(Help, ArticlesAgreeWithTheMenus) {
    // Maps a bold name to the distinct shortcuts the articles give it. They are stored as display
    // text, so "cmd+S" and "ctrl+S" would count as one, and a second entry means that two passages
    // disagree.
    std::map<std::string, std::set<std::string>> shortcuts;
    std::set<std::string> capture_entries;
    for (const auto& a : help::articles()) {
        // Searches the raw article text, because the pattern needs the braces that expansion
        // removes. It matches a bold name followed by a placeholder, with or without an opening
        // parenthesis between them.
        for (const auto& m : qy::test::regex_find_all(a.text, R"(\*\*([^*]+)\*\* \(?\{\{([^}]+)\}\})"))
            shortcuts[m.groups[1]].insert(help::shortcut_text(m.groups[2]));
        for (const auto& m :
             qy::test::regex_find_all(a.text, R"(\*\*([^*]+)\*\*( preset)? (from|of) the Capture menu)"))
            capture_entries.insert(m.groups[1]);
    }
    for (const auto& [name, keys] : shortcuts)
        EXPECT_EQ(keys.size(), 1u) << name << " is given " << keys.size() << " shortcuts";

    std::map<std::string, std::string> menu_keys;
    for (const auto& e : qy::app::menus::image_menu())
        if (!e.shortcut.empty()) menu_keys[e.label] = qy::app::menus::display_shortcut(e.shortcut);
    ASSERT_TRUE(shortcuts.count("Grab Text"));
    EXPECT_EQ(*shortcuts["Grab Text"].begin(), menu_keys["Grab Text"]);
    EXPECT_EQ(*shortcuts["Trim"].begin(), menu_keys["Trim"]);

    // With no matches the loop at the end would check nothing and the test would pass, for
    // instance after a change in the articles' wording.
    ASSERT_FALSE(capture_entries.empty());
    std::set<std::string> entries;
    for (auto e : qy::app::menus::capture_menu(qy::core::CapturePreset::defaults())) {
        // The ellipsis takes three bytes in UTF-8, so cutting three removes it whole. The articles
        // name such entries without it.
        if (e.label.ends_with("\u2026")) e.label.resize(e.label.size() - 3);
        entries.insert(e.label);
    }
    for (const auto& name : capture_entries)
        EXPECT_TRUE(entries.count(name)) << "the Capture menu has no \"" << name << "\"";
}

TEST(Help, ShowArticle) {
    HelpUi ui;
    ui.show_article("image");
    EXPECT_TRUE(ui.open);
    EXPECT_TRUE(ui.scroll_to_top);
    EXPECT_EQ(help::articles()[ui.current].title(), "Image Editing & Effects");
    // Both flags are cleared so that the second call has to set them again. An unknown slug still
    // opens the window and scrolls to the top, but leaves the current article where it was.
    ui.scroll_to_top = false;
    ui.open = false;
    ui.show_article("Image");  // slugs are case-sensitive
    EXPECT_TRUE(ui.open);
    EXPECT_TRUE(ui.scroll_to_top);
    EXPECT_EQ(help::articles()[ui.current].slug, "image");
}

}  // namespace
