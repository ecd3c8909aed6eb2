#pragma once
// The built-in manual: nine articles in a small Markdown dialect, carried in
// the executable, and the help window that lists, searches and shows them.
// Shortcut placeholders ("{{cmd+shift+S}}") become display text when an
// article is drawn.
//
// Thread-safety: the window functions draw into the current ImGui context
// and are for the GUI thread; the parsing functions are pure.

#include "app/shell/theme.hpp"

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::app::shell {

// The help window's state, owned by the application state. Created closed,
// on the first article, with an empty search.
struct HelpUi {
    std::string search;
    std::size_t current = 0;  // index into help::articles()
    bool open = false;
    bool scroll_to_top = false;  // consumed by the next drawing of the article

    // Opens the window; a slug of one of the articles makes it current, any
    // other slug leaves the current article as it is.
    void show_article(std::string_view slug);
};

namespace help {

struct Article {
    std::string_view slug;
    std::string_view text;

    // The first line without "# " (and a trailing carriage return); the slug
    // when the first line is no "# " heading.
    std::string title() const;
};

// The nine articles, in their fixed order.
std::span<const Article> articles();

// One parsed group of lines.
struct Block {
    enum class Kind { Heading1, Heading2, Paragraph, Bullet, Numbered, Note, SeeAlso };
    Kind kind = Kind::Paragraph;
    std::string text;    // the item text for Numbered
    std::string number;  // Numbered: its digits
    std::vector<std::pair<std::string, std::string>> links;  // SeeAlso: (title, slug)

    bool operator==(const Block&) const = default;
};

// Every "{{spec}}" as `shortcut_text(spec)` between backticks; an unclosed
// "{{" and what follows stay as they are.
std::string expand_placeholders(std::string_view text);
// The blocks of an (expanded) article text, in document order.
std::vector<Block> parse(std::string_view text);

// A shortcut as written, and as shown: "cmd+shift+S" → "Ctrl+Shift+S",
// "tool+A" → "Alt+A", "ctrl++" → "Ctrl++"; a text without "+" unchanged.
std::string shortcut_text(std::string_view spec);

// A styled piece of one paragraph's text.
struct Run {
    enum class Style { Plain, Bold, Code };
    std::string text;
    Style style = Style::Plain;
    bool operator==(const Run&) const = default;
};
// Backticks toggle code, "**" toggles bold outside code; the markers
// themselves are dropped. Empty runs are left out.
std::vector<Run> inline_runs(std::string_view text);

struct HelpColors {
    shell::Color32 text, secondary, code_background, note_background, note_outline;
    static HelpColors from(bool dark);
};

// Draws the help window while `ui.open` is set. `main_window_size` places
// it centred the first time.
void show(HelpUi& ui, const HelpColors& colors, ImVec2 main_window_size);
// Draws one article at the cursor; returns the slug of a "See also" link
// clicked this frame.
std::optional<std::string> render(std::string_view article_text, const HelpColors& colors);
// Draws one styled, wrapped paragraph at the cursor.
void inline_text(std::string_view text, const HelpColors& colors);
// Draws one list item: the marker in a 20-point box, then the wrapped text.
void list_item(std::string_view marker, std::string_view text, const HelpColors& colors);

}  // namespace help

}  // namespace qy::app::shell
