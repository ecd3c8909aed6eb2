// The help articles and window.
//
// [SECTION] Articles
// [SECTION] Parsing
// [SECTION] Drawing
// [SECTION] Window

#include "app/shell/help.hpp"

#include "app/frame/items.hpp"
#include "app/shell/palette.hpp"

#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>

// Declares the bounds of one article's text. They are arrays of unknown size, so that the name
// itself is the address; C linkage keeps the symbol names unmangled.
#define QY_HELP_SYMBOLS(sym)                        \
    extern "C" const char qy_help_##sym##_begin[]; \
    extern "C" const char qy_help_##sym##_end[];
// A new article needs a line here as well as an entry in k_articles, under the same symbol name.
QY_HELP_SYMBOLS(getting_started)
QY_HELP_SYMBOLS(capturing)
QY_HELP_SYMBOLS(capture_window)
QY_HELP_SYMBOLS(recording)
QY_HELP_SYMBOLS(editing)
QY_HELP_SYMBOLS(image)
QY_HELP_SYMBOLS(library)
QY_HELP_SYMBOLS(sharing)
QY_HELP_SYMBOLS(troubleshooting)
#undef QY_HELP_SYMBOLS

namespace qy::app::shell {

namespace help {

// [SECTION] Articles

namespace {

// The length comes from the distance between the two symbols, so the text needs no terminating
// zero.
#define QY_HELP_TEXT(sym) \
    std::string_view(qy_help_##sym##_begin, static_cast<std::size_t>(qy_help_##sym##_end - qy_help_##sym##_begin))

// The order here is the order of the list in the window, and the first entry is what show falls
// back to. The slugs are what "See also" links name, so renaming one breaks the links to it.
const Article k_articles[] = {
    {"getting-started", QY_HELP_TEXT(getting_started)},
    {"capturing", QY_HELP_TEXT(capturing)},
    {"capture-window", QY_HELP_TEXT(capture_window)},
    {"recording", QY_HELP_TEXT(recording)},
    {"editing", QY_HELP_TEXT(editing)},
    {"image", QY_HELP_TEXT(image)},
    {"library", QY_HELP_TEXT(library)},
    {"sharing", QY_HELP_TEXT(sharing)},
    {"troubleshooting", QY_HELP_TEXT(troubleshooting)},
};
#undef QY_HELP_TEXT

// ASCII only and independent of the locale. Comparing characters directly also works for UTF-8
// bytes, which may be negative as char.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns a view into the same bytes, so the caller's text has to outlive it. Text of nothing but
// spaces gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Folds only A to Z; bytes of multi-byte UTF-8 characters pass through unchanged, so the result is
// still valid text but accented letters keep their case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// The view is of a static array and can be kept for as long as the program runs.
std::span<const Article> articles() { return k_articles; }

// Takes the title from the first line when that is a level one heading: "# Recording" gives
// "Recording". Any other first line gives the slug, so the list always has something to show.
std::string Article::title() const {
    std::string_view first = text.substr(0, text.find('\n'));
    // With Windows line ends the cut at the newline leaves a carriage return behind.
    if (first.ends_with('\r')) first.remove_suffix(1);
    if (first.starts_with("# ")) return std::string(first.substr(2));
    return std::string(slug);
}

// [SECTION] Parsing

std::string shortcut_text(std::string_view spec) {
    // Splits the spec at its last plus into key and modifiers, then writes the modifiers in a
    // fixed order, whatever order they came in: "shift+cmd+S" becomes "Ctrl+Shift+S".
    std::string_view key;
    std::string_view modifiers;
    // The key may be plus itself. "cmd++" gives the key "+" and the modifiers "cmd"; splitting at
    // the last plus would leave the key empty.
    if (spec.size() >= 2 && spec.ends_with("++")) {
        key = "+";
        modifiers = spec.substr(0, spec.size() - 2);
    } else {
        const auto plus = spec.rfind('+');
        // A key without modifiers, such as "F1", is shown as written.
        if (plus == std::string_view::npos) return std::string(spec);
        key = spec.substr(plus + 1);
        modifiers = spec.substr(0, plus);
    }
    bool ctrl = false, alt = false, shift = false;
    // Walks the names between the plus signs. Without modifiers it runs once on an empty name,
    // which matches nothing. Names not listed here are dropped from the result.
    for (std::size_t start = 0;;) {
        const auto plus = modifiers.find('+', start);
        const std::string_view m = modifiers.substr(start, plus == std::string_view::npos ? modifiers.npos : plus - start);
        ctrl = ctrl || m == "cmd" || m == "ctrl";
        alt = alt || m == "tool" || m == "alt";
        shift = shift || m == "shift";
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    out += key;
    return out;
}

// Replaces each {{spec}} with its shortcut text between backticks, so "Press {{cmd+S}}" becomes
// "Press `Ctrl+S`". The backticks make inline_runs set it as code, which is why this has to run
// before the text is parsed.
std::string expand_placeholders(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (;;) {
        const auto open = text.find("{{");
        // Searching from open + 2 keeps the closing braces from being found before or inside the
        // opening ones.
        const auto close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        // No complete placeholder is left: the rest is copied unchanged, including an opening "{{"
        // that is never closed.
        if (close == std::string_view::npos) {
            out += text;
            return out;
        }
        out += text.substr(0, open);
        out += '`';
        out += shortcut_text(text.substr(open + 2, close - open - 2));
        out += '`';
        // Goes on after the closing braces, so the replacement is not scanned again and the loop
        // always moves forward.
        text.remove_prefix(close + 2);
    }
}

namespace {

// Collects (title, slug) pairs: "[Editing](editing), [Library](library)" gives two. Whatever
// stands between links is skipped, and the first incomplete link ends the search, keeping those
// found before it.
std::vector<std::pair<std::string, std::string>> see_also_links(std::string_view rest) {
    std::vector<std::pair<std::string, std::string>> links;
    for (;;) {
        const auto open = rest.find('[');
        if (open == std::string_view::npos) break;
        const auto middle = rest.find("](", open + 1);
        if (middle == std::string_view::npos) break;
        const auto close = rest.find(')', middle + 2);
        if (close == std::string_view::npos) break;
        links.emplace_back(std::string(rest.substr(open + 1, middle - open - 1)),
                           std::string(rest.substr(middle + 2, close - middle - 2)));
        rest.remove_prefix(close + 1);
    }
    return links;
}

// The digits before the first ". " when there are only digits before it.
std::optional<std::size_t> numbered_prefix(std::string_view line) {
    // "12. Save" gives 2, the length of the number, so the text starts at 2 + 2. "3.5 times" has
    // no dot followed by a space and "v1. x" has a letter before it, so both stay ordinary text.
    const auto dot = line.find(". ");
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    for (std::size_t i = 0; i < dot; ++i)
        if (line[i] < '0' || line[i] > '9') return std::nullopt;
    return dot;
}

}  // namespace

// Works line by line: a line's opening marks choose its block, and a line without marks either
// joins the block before it or starts a paragraph. Inline marks are left in the text for
// inline_runs.
std::vector<Block> parse(std::string_view text) {
    using Kind = Block::Kind;
    std::vector<Block> blocks;
    // Whether a plain line may join the last block. A blank line or a heading clears it: "- one"
    // followed by "two" is the single bullet "one two", but with a blank line between them "two"
    // becomes a paragraph.
    bool continuing = false;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // After the last line, which may lack a newline, the text becomes empty and the loop ends.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Indentation is dropped here, so an indented "- " is an ordinary bullet and lists do not
        // nest.
        line = trim(line);
        if (line.empty()) {
            continuing = false;
        } else if (line.starts_with("## ")) {
            blocks.push_back({Kind::Heading2, std::string(line.substr(3)), {}, {}});
            continuing = false;
        } else if (line.starts_with("# ")) {
            blocks.push_back({Kind::Heading1, std::string(line.substr(2)), {}, {}});
            continuing = false;
        } else if (line.starts_with("- ")) {
            blocks.push_back({Kind::Bullet, std::string(line.substr(2)), {}, {}});
            continuing = true;
        } else if (line.starts_with("> ")) {
            blocks.push_back({Kind::Note, std::string(line.substr(2)), {}, {}});
            continuing = true;
        } else if (line.size() >= 9 && line.starts_with("See also:")) {
            blocks.push_back({Kind::SeeAlso, {}, {}, see_also_links(line.substr(9))});
            continuing = false;
        } else if (const auto dot = numbered_prefix(line)) {
            // The digits are kept as written rather than counted, so a list shows the numbers its
            // author gave it.
            blocks.push_back({Kind::Numbered, std::string(line.substr(*dot + 2)),
                              std::string(line.substr(0, *dot)), {}});
            continuing = true;
        } else {
            const bool joins = continuing && !blocks.empty() &&
                               (blocks.back().kind == Kind::Paragraph || blocks.back().kind == Kind::Bullet ||
                                blocks.back().kind == Kind::Numbered || blocks.back().kind == Kind::Note);
            if (joins) {
                // The line break inside a block becomes one space; the text is wrapped anew when
                // drawn.
                blocks.back().text += ' ';
                blocks.back().text += line;
            } else {
                blocks.push_back({Kind::Paragraph, std::string(line), {}, {}});
            }
            continuing = true;
        }
    }
    return blocks;
}

// Backticks and double asterisks act as switches and are not part of the result: "a **b** `c`"
// gives plain "a ", bold "b", plain " " and code "c". A mark that is never closed holds to the end
// of the text.
std::vector<Run> inline_runs(std::string_view text) {
    std::vector<Run> runs;
    bool bold = false, code = false;
    std::string current;
    // Ends the current run in the style that was in force while it was gathered, so it has to be
    // called before a switch is flipped. Empty runs are left out, and code takes precedence over
    // bold.
    const auto close = [&] {
        if (!current.empty())
            runs.push_back({std::move(current), code ? Run::Style::Code : bold ? Run::Style::Bold : Run::Style::Plain});
        current.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`') {
            close();
            code = !code;
        } else if (!code && text.substr(i, 2) == "**") {
            close();
            bold = !bold;
            ++i;
        } else {
            current += text[i];
        }
    }
    close();
    return runs;
}

HelpColors HelpColors::from(bool dark) {
    // The colours are given by position, so their order has to follow the fields of HelpColors.
    const shell::UiPalette p = shell::ui_palette(dark);
    return {p.entry(shell::k_palette_text), p.entry(shell::k_palette_secondary_text),
            p.entry(shell::k_palette_secondary_button), p.entry(shell::k_palette_note_fill),
            p.entry(shell::k_palette_note_outline)};
}

// [SECTION] Drawing

namespace {

constexpr float k_body_size = 13.5f;
constexpr float k_code_size = 12.5f;
// 19.575 points for every line, whether it holds body text or the smaller code, so mixed lines
// stay evenly spaced. It has its own 13.5, to be changed together with k_body_size.
constexpr float k_line_height = 13.5f * 1.45f;

struct Style {
    ImFont* font;
    float size;
};

// Measuring and drawing both take their font from here, which keeps the widths found by layout
// true for what draw_layout puts on screen.
Style style_of(Run::Style s) {
    switch (s) {
        case Run::Style::Plain: return {shell::font({k_body_size, shell::Family::Proportional}), k_body_size};
        case Run::Style::Bold: return {shell::font(shell::bold(k_body_size)), k_body_size};
        case Run::Style::Code: return {shell::font({k_code_size, shell::Family::Monospace}), k_code_size};
    }
    return {ImGui::GetFont(), k_body_size};
}

// One word with its trailing spaces. The text is a view into the strings of the runs, so those
// have to live until the layout has been drawn.
struct Placed {
    std::string_view text;
    Run::Style style;
    ImVec2 at;  // relative to the layout's top-left
    float width;
};

struct Layout {
    std::vector<Placed> pieces;
    // The widest line, counting the spaces after its last word.
    float width = 0;
    float height = 0;
};

// Measures on one line without wrapping; the breaks are decided by layout alone.
float text_width(const Style& s, std::string_view text) {
    return s.font->CalcTextSizeA(s.size, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

// Words of the runs placed on lines no wider than `wrap`; a word that is
// wider on its own gets a line of its own.
Layout layout(const std::vector<Run>& runs, float wrap) {
    // With a wrap of 100 and words of 40 plus a space of 5, the first two start at 0 and 45. The
    // third would start at 90 and end at 130, so it goes to x 0 on the next line, at y 19.575.
    Layout out;
    float x = 0;
    int line = 0;
    for (const Run& run : runs) {
        const Style s = style_of(run.style);
        std::string_view rest = run.text;
        while (!rest.empty()) {
            // One word with the spaces after it.
            std::size_t end = rest.find(' ');
            // Spaces at the start of a run make a piece of their own, since the first space is
            // then at index 0.
            end = end == std::string_view::npos ? rest.size() : end;
            while (end < rest.size() && rest[end] == ' ') ++end;
            const std::string_view word = rest.substr(0, end);
            rest.remove_prefix(end);
            std::string_view visible = word;
            while (!visible.empty() && visible.back() == ' ') visible.remove_suffix(1);
            const float w = text_width(s, word);
            // The fit is tested without the trailing spaces, so a word that ends right at the edge
            // stays on its line. The test for x > 0 keeps a word that is too wide from leaving an
            // empty line before it.
            if (x > 0 && x + text_width(s, visible) > wrap) {
                ++line;
                x = 0;
                if (visible.empty()) continue;  // spaces at a break are dropped
            }
            out.pieces.push_back({word, run.style, ImVec2(x, static_cast<float>(line) * k_line_height), w});
            x += w;
            out.width = std::max(out.width, x);
        }
    }
    // Even without any runs this is the height of one line.
    out.height = static_cast<float>(line + 1) * k_line_height;
    return out;
}

// The origin is in screen coordinates, as the draw list expects. Nothing here moves the cursor, so
// the caller has to reserve the space.
void draw_layout(const Layout& l, ImVec2 origin, const HelpColors& colors) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 text = shell::to_imgui(colors.text);
    const ImU32 code_bg = shell::to_imgui(colors.code_background);
    for (const Placed& p : l.pieces) {
        const Style s = style_of(p.style);
        // Centres each piece in its line: body text starts (19.575 - 13.5) / 2, about 3 points
        // down, and the smaller code about 3.5.
        const ImVec2 at(origin.x + p.at.x, origin.y + p.at.y + (k_line_height - s.size) * 0.5f);
        if (p.style == Run::Style::Code) {
            std::string_view visible = p.text;
            while (!visible.empty() && visible.back() == ' ') visible.remove_suffix(1);
            // Drawn before the text so that it lies beneath it. It leaves out the trailing spaces,
            // so no coloured tail follows the last word of a code run.
            draw->AddRectFilled(ImVec2(at.x - 1, origin.y + p.at.y + 1),
                                ImVec2(at.x + text_width(s, visible) + 1, origin.y + p.at.y + k_line_height - 1),
                                code_bg, 3);
        }
        draw->AddText(s.font, s.size, at, text, p.text.data(), p.text.data() + p.text.size());
    }
}

// A styled paragraph at the cursor, wrapped at `width`.
void paragraph(std::string_view text, const HelpColors& colors, float width) {
    const std::vector<Run> runs = inline_runs(text);  // the layout points into it
    const Layout l = layout(runs, std::max(width, 1.0f));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    draw_layout(l, origin, colors);
    // Tells ImGui about the area just drawn on, so that the next item goes below it and the scroll
    // range includes it.
    ImGui::Dummy(ImVec2(std::max(width, 1.0f), l.height));
}

// ImGui adds its item spacing to this, so the visible gap is larger than the number given.
void space(float points) { ImGui::Dummy(ImVec2(0, points)); }

void label(std::string_view text, shell::FontId font, shell::Color32 color) {
    shell::push_font(font);
    ImGui::PushStyleColor(ImGuiCol_Text, shell::to_imgui(color));
    // Zero wraps at the right edge of the window's content.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

// A clickable link; true when clicked.
bool hyperlink(const std::string& title, const std::string& id) {
    // The link is an invisible button for the mouse with the text drawn over it by hand. The id is
    // separate from the title, so two links with the same title do not clash.
    const Style s{shell::font({13, shell::Family::Proportional}), 13};
    const ImVec2 size(text_width(s, title), s.size * 1.3f);
    // Has to be read before the button, which moves the cursor on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id.c_str(), size);
    const bool hovered = ImGui::IsItemHovered();
    frame::note_item(title);
    const ImU32 color = shell::to_imgui(shell::current().hyperlink);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(s.font, s.size, ImVec2(at.x, at.y + (size.y - s.size) * 0.5f), color, title.c_str());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        draw->AddLine(ImVec2(at.x, at.y + size.y - 1), ImVec2(at.x + size.x, at.y + size.y - 1), color);
    }
    return clicked;
}

}  // namespace

void inline_text(std::string_view text, const HelpColors& colors) {
    // A few points short of the edge, so no glyph touches the scroll bar.
    paragraph(text, colors, ImGui::GetContentRegionAvail().x - 4);
}

// The marker has a fixed column 20 points wide and the text is a single item to its right, so
// wrapped lines align with the text and not with the marker.
void list_item(std::string_view marker, std::string_view text, const HelpColors& colors) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const Style s = style_of(Run::Style::Plain);
    ImGui::GetWindowDrawList()->AddText(s.font, s.size,
                                        ImVec2(start.x + 4, start.y + (18 - s.size) * 0.5f + 1),
                                        shell::to_imgui(colors.secondary), marker.data(),
                                        marker.data() + marker.size());
    ImGui::Dummy(ImVec2(20, 18));
    // Without spacing the text starts exactly at the end of the marker's column; the width left is
    // measured after this and no longer includes it.
    ImGui::SameLine(0, 0);
    paragraph(text, colors, ImGui::GetContentRegionAvail().x - 4);
}

// Parses and draws the whole article on every call. A clicked link is only reported by its slug;
// changing the article is left to the caller.
std::optional<std::string> render(std::string_view article_text, const HelpColors& colors) {
    using Kind = Block::Kind;
    std::optional<std::string> clicked;
    const std::vector<Block> blocks = parse(expand_placeholders(article_text));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 4));
    // Counts across all rows of links in the article, so each link has its own id.
    int link_index = 0;
    for (const Block& b : blocks) {
        switch (b.kind) {
            case Kind::Heading1:
                label(b.text, shell::bold(22), colors.text);
                space(6);
                break;
            case Kind::Heading2:
                space(12);
                label(b.text, shell::bold(15), colors.text);
                break;
            case Kind::Paragraph:
                inline_text(b.text, colors);
                space(4);
                break;
            case Kind::Bullet:
                list_item("\xE2\x80\xA2", b.text, colors);
                break;
            case Kind::Numbered:
                list_item(b.number + ".", b.text, colors);
                break;
            case Kind::Note: {
                space(4);
                const float width = ImGui::GetContentRegionAvail().x;
                const std::vector<Run> runs = inline_runs(b.text);
                // The layout comes first because the box, drawn beneath the text, needs its
                // height. The 24 points are 12 of padding on each side, and the 16 added to the
                // height are 8 above and below: one line makes a box of 35.575.
                const Layout l = layout(runs, std::max(1.0f, width - 24));
                const ImVec2 at = ImGui::GetCursorScreenPos();
                const ImVec2 end(at.x + width, at.y + l.height + 16);
                ImDrawList* draw = ImGui::GetWindowDrawList();
                draw->AddRectFilled(at, end, shell::to_imgui(colors.note_background), 6);
                draw->AddRect(at, end, shell::to_imgui(colors.note_outline), 6, 0, 1);
                draw_layout(l, ImVec2(at.x + 12, at.y + 8), colors);
                ImGui::Dummy(ImVec2(width, l.height + 16));
                space(4);
                break;
            }
            case Kind::SeeAlso: {
                space(14);
                label("See also:", {13, shell::Family::Proportional}, colors.secondary);
                // Taken in screen coordinates, like the cursor position that each link's end is
                // compared with below.
                const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
                ImGui::SameLine();
                for (const auto& [title, slug] : b.links) {
                    const Style s{shell::font({13, shell::Family::Proportional}), 13};
                    // Wrap the row when the link would not fit.
                    if (ImGui::GetCursorScreenPos().x + text_width(s, title) > right) ImGui::NewLine();
                    if (hyperlink(title, "##see-also-" + std::to_string(link_index++))) clicked = slug;
                    // Stays on the row so that the next link can be tested against the space left;
                    // the NewLine after the loop ends the row.
                    ImGui::SameLine();
                }
                ImGui::NewLine();
                break;
            }
        }
    }
    ImGui::PopStyleVar();
    return clicked;
}

}  // namespace help

// [SECTION] Window

void HelpUi::show_article(std::string_view slug) {
    // An unknown slug still opens the window, on the article that was current before.
    open = true;
    // Only a request: show carries it out inside the article's own scroll area.
    scroll_to_top = true;
    const auto all = help::articles();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].slug == slug) current = i;
}

namespace help {

void show(HelpUi& ui, const HelpColors& colors, ImVec2 main_window_size) {
    if (!ui.open) return;
    const auto all = articles();
    // Keeps the index valid for the lookups below.
    if (ui.current >= all.size()) ui.current = 0;
    // 400 and 280 are half the initial size, which centres the window: in a main window of 1280 by
    // 800 it opens at (240, 120). Later positions chosen by the user are kept.
    ImGui::SetNextWindowPos(ImVec2(main_window_size.x * 0.5f - 400, main_window_size.y * 0.5f - 280),
                            ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(800, 560), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(560, 360), ImVec2(FLT_MAX, FLT_MAX));
    // Cleared by ImGui when the close button is pressed. It is written back to the state only
    // after End.
    bool open = true;
    if (!ImGui::Begin("Quillotype Help###help-window", &open, ImGuiWindowFlags_NoCollapse)) {
        // End is required even when Begin returns false, as for a window with nothing visible to
        // draw.
        ImGui::End();
        ui.open = open;
        return;
    }

    // Escape closes the window, as it does a dialog; while the search field
    // is being typed in, it only leaves the field.
    const bool escape = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
                        !ImGui::IsAnyItemActive() &&
                        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape));

    ImGui::BeginChild("help-articles", ImVec2(210, 0), false);
    // A negative width this small stretches the field to the right edge of the column.
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputTextWithHint("##help-search", "Search help", &ui.search);
    frame::note_item("Search help");
    space(6);
    // Trimmed, so that a search of spaces alone counts as empty and shows every article.
    const std::string query = lower(trim(ui.search));
    // Searches the entire article, its title line included, without regard to ASCII case.
    const auto matches = [&](std::size_t i) {
        return query.empty() || lower(all[i].text).find(query) != std::string::npos;
    };
    // When the search hides the article being read, the first match takes its place. With no match
    // at all the article stays on the right while the list says so.
    if (!query.empty() && !matches(ui.current)) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (!matches(i)) continue;
            ui.current = i;
            ui.scroll_to_top = true;
            break;
        }
    }
    bool any = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!matches(i)) continue;
        any = true;
        const std::string title = all[i].title();
        // The part after ## is not displayed but belongs to the id, together with the title.
        if (ImGui::Selectable((title + "##article").c_str(), i == ui.current, 0, ImVec2(0, 26))) {
            ui.current = i;
            ui.scroll_to_top = true;
        }
        frame::note_item(title);
    }
    if (!any) label("No articles match.", {13, shell::Family::Proportional}, colors.secondary);
    ImGui::EndChild();

    ImGui::SameLine(0, 14);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, shell::to_imgui(shell::k_clear));
    ImGui::BeginChild("help-article", ImVec2(0, 0), false);
    // Handled between BeginChild and EndChild because SetScrollY acts on the current window.
    // Requests from the list above take effect in this same frame.
    if (ui.scroll_to_top) {
        ui.scroll_to_top = false;
        ImGui::SetScrollY(0);
    }
    const auto link = render(all[ui.current].text, colors);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::End();
    ui.open = open && !escape;
    // Followed only after drawing is finished, so the article does not change halfway through a
    // frame; its scroll request is met in the next one.
    if (link) ui.show_article(*link);
}

}  // namespace help

}  // namespace qy::app::shell
