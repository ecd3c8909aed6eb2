/*
 * Edits a UTF-8 buffer whose caret and anchor are byte offsets. Events enter through
 * apply_text_input, which turns them into caret moves, insertions, deletions and undo steps on one
 * TextEditState. Caret movement and deletion take a layout of the current buffer, since the places
 * a caret may stand come from its caret stops, while word jumps read the buffer itself. Changes
 * record a snapshot before touching the buffer, except inside a typing run. The typing flag holds
 * such a run together, and goal_x keeps the column across vertical moves.
 */
#include "app/editor/text_editor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qy::app::editor {

using core::render::text::CaretStop;
using core::render::text::TextLayout;

namespace {

constexpr std::size_t k_max_undo = 200;

struct Stop {
    std::size_t byte;
    float x;
    std::size_t line;
};

std::vector<Stop> stops_of(const TextLayout& layout) {
    std::vector<Stop> out;
    for (std::size_t l = 0; l < layout.lines.size(); ++l)
        for (const CaretStop& c : layout.lines[l].carets)
            if (out.empty() || c.byte > out.back().byte) out.push_back({c.byte, c.x, l});
    return out;
}

std::size_t prev_stop(const std::vector<Stop>& stops, std::size_t byte) {
    std::size_t best = 0;
    for (const Stop& s : stops)
        if (s.byte < byte) best = s.byte;
    return best;
}

std::size_t next_stop(const std::vector<Stop>& stops, std::size_t byte, std::size_t end) {
    for (const Stop& s : stops)
        if (s.byte > byte) return std::min(s.byte, end);
    return end;
}

// Decodes the code point starting at byte i (a stray byte stands for itself).
char32_t code_point_at(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut short by the end of the string is treated like a stray byte, which keeps the
    // loop below within bounds.
    if (len == 1 || i + len > s.size()) return b;
    char32_t cp = len == 2 ? b & 0x1f : len == 3 ? b & 0x0f : b & 0x07;
    // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which is U+00E9.
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    return cp;
}

std::size_t next_code_point(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
    return i;
}

std::size_t prev_code_point(std::string_view s, std::size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) --i;
    return i;
}

bool is_word(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_';
    // General punctuation and the wide spaces separate words; other letters
    // of any script belong to them.
    return !(cp >= 0x2000 && cp <= 0x206f) && cp != 0x3000 && cp != 0xa0 && !(cp >= 0x3001 && cp <= 0x3003);
}

// First passes over separators, then over the word before them: in "one two" followed by two
// spaces, byte 9 goes to 7 and then to 4.
std::size_t word_left(std::string_view s, std::size_t i) {
    while (i > 0 && !is_word(code_point_at(s, prev_code_point(s, i)))) i = prev_code_point(s, i);
    while (i > 0 && is_word(code_point_at(s, prev_code_point(s, i)))) i = prev_code_point(s, i);
    return i;
}

// Stops at the end of the next word rather than its start: from byte 3 in "one two" it skips the
// space and ends at 7.
std::size_t word_right(std::string_view s, std::size_t i) {
    while (i < s.size() && !is_word(code_point_at(s, i))) i = next_code_point(s, i);
    while (i < s.size() && is_word(code_point_at(s, i))) i = next_code_point(s, i);
    return i;
}

// Must run before the change it makes undoable. A new change drops the redo list, as those
// snapshots follow from a text that has been left; past 200 entries the oldest goes.
void remember(TextEditState& edit) {
    edit.undo.push_back({edit.buffer, edit.caret, edit.anchor});
    if (edit.undo.size() > k_max_undo) edit.undo.erase(edit.undo.begin());
    edit.redo.clear();
}

// Also serves as plain insertion when nothing is selected and as deletion when text is empty. It
// records no undo step, so callers that need one call remember first. Offsets must lie within the
// buffer, as replace throws when the start is beyond its end.
void replace_selection(TextEditState& edit, std::string_view text) {
    const std::size_t a = std::min(edit.caret, edit.anchor), b = std::max(edit.caret, edit.anchor);
    edit.buffer.replace(a, b - a, text);
    edit.caret = edit.anchor = a + text.size();
    edit.goal_x = -1;
}

void clamp(TextEditState& edit) {
    edit.caret = std::min(edit.caret, edit.buffer.size());
    edit.anchor = std::min(edit.anchor, edit.buffer.size());
}

}  // namespace

// Gives the first stop exactly at byte, so an offset shared by two lines shows on the earlier one.
// Without an exact match it is the last stop before it: with stops 0 and 3, byte 2 stands at 0.
CaretPlace caret_place(const TextLayout& layout, std::size_t byte) {
    CaretPlace best;
    bool found = false;
    for (std::size_t l = 0; l < layout.lines.size() && !found; ++l)
        for (const CaretStop& c : layout.lines[l].carets) {
            if (c.byte > byte) break;
            best = {l, c.x};
            if (c.byte == byte) {
                found = true;
                break;
            }
        }
    return best;
}

// Points above the text fall on the first line and points below it on the last. The strict
// comparison gives a tie to the earlier stop; a line without stops yields 0.
std::size_t caret_at(const TextLayout& layout, float x, float y) {
    if (layout.lines.empty()) return 0;
    std::size_t line = layout.lines.size() - 1;
    for (std::size_t l = 0; l < layout.lines.size(); ++l)
        if (y < layout.lines[l].top + layout.lines[l].height) {
            line = l;
            break;
        }
    std::size_t best = 0;
    float distance = std::numeric_limits<float>::infinity();
    for (const CaretStop& c : layout.lines[line].carets)
        if (std::abs(c.x - x) < distance) {
            distance = std::abs(c.x - x);
            best = c.byte;
        }
    return best;
}

void move_caret(TextEditState& edit, const TextLayout& layout, CaretMove move,
                CaretSelection along) {
    const bool extend = along == CaretSelection::Extend;
    clamp(edit);
    const std::vector<Stop> stops = stops_of(layout);
    const std::size_t end = edit.buffer.size();
    const bool selection = edit.caret != edit.anchor;
    std::size_t to = edit.caret;
    const CaretPlace here = caret_place(layout, edit.caret);
    // Stays -1 except for Up and Down, so other moves forget the remembered column.
    float goal = -1;
    switch (move) {
        case CaretMove::Left:
            // A selection collapses to its start.
            to = selection && !extend ? std::min(edit.caret, edit.anchor) : prev_stop(stops, edit.caret);
            break;
        case CaretMove::Right:
            to = selection && !extend ? std::max(edit.caret, edit.anchor) : next_stop(stops, edit.caret, end);
            break;
        case CaretMove::WordLeft:
            to = word_left(edit.buffer, edit.caret);
            break;
        case CaretMove::WordRight:
            to = word_right(edit.buffer, edit.caret);
            break;
        case CaretMove::Up:
        case CaretMove::Down: {
            // The first vertical move fixes the column and later ones reuse it: starting at x 80,
            // a short line ending at 30 puts the caret there, and the next long line brings it
            // back to 80.
            goal = edit.goal_x >= 0 ? edit.goal_x : here.x;
            const bool up = move == CaretMove::Up;
            if (up && here.line == 0) {
                to = 0;
            } else if (!up && here.line + 1 >= layout.lines.size()) {
                to = end;
            } else {
                const auto& line = layout.lines[up ? here.line - 1 : here.line + 1];
                float distance = std::numeric_limits<float>::infinity();
                // With no stops on the target line, to keeps the current caret.
                for (const CaretStop& c : line.carets)
                    if (std::abs(c.x - goal) < distance) {
                        distance = std::abs(c.x - goal);
                        to = c.byte;
                    }
            }
            break;
        }
        case CaretMove::LineStart:
        case CaretMove::LineEnd:
            if (here.line < layout.lines.size() && !layout.lines[here.line].carets.empty()) {
                const auto& c = layout.lines[here.line].carets;
                to = move == CaretMove::LineStart ? c.front().byte : c.back().byte;
            }
            break;
        case CaretMove::TextStart:
            to = 0;
            break;
        case CaretMove::TextEnd:
            to = end;
            break;
    }
    edit.caret = std::min(to, end);
    if (!extend) edit.anchor = edit.caret;
    edit.goal_x = goal;
    edit.typing = false;
}

void insert_text(TextEditState& edit, std::string_view text) {
    clamp(edit);
    // Typing a run of characters is one undo step; a line break, a paste or
    // typing over a selection starts a new one.
    const bool merge = edit.typing && edit.caret == edit.anchor && text.size() <= 4 && text != "\n";
    // Four bytes is the longest UTF-8 character, so the size test lets one typed character join a
    // run and sends longer text to a new step. Typing a then b after a click leaves one snapshot,
    // taken before a.
    if (!merge) remember(edit);
    replace_selection(edit, text);
    edit.typing = text.size() <= 4 && text != "\n";
}

void erase(TextEditState& edit, const TextLayout& layout, EraseDirection direction, bool word) {
    clamp(edit);
    // Without a selection the anchor is moved to the far side of what is to go, so both cases end
    // in the same deletion.
    if (edit.caret == edit.anchor) {
        const std::vector<Stop> stops = stops_of(layout);
        const std::size_t end = edit.buffer.size();
        if (direction == EraseDirection::Forward)
            edit.anchor = word ? word_right(edit.buffer, edit.caret) : next_stop(stops, edit.caret, end);
        else
            edit.anchor = word ? word_left(edit.buffer, edit.caret) : prev_stop(stops, edit.caret);
        if (edit.anchor == edit.caret) return;
    }
    // Taken after the anchor has moved, so undoing a Backspace brings the character back selected.
    remember(edit);
    replace_selection(edit, {});
    edit.typing = false;
}

void select_all(TextEditState& edit) {
    edit.anchor = 0;
    edit.caret = edit.buffer.size();
    edit.typing = false;
}

std::string selected_text(const TextEditState& edit) {
    const std::size_t a = std::min({edit.caret, edit.anchor, edit.buffer.size()});
    const std::size_t b = std::min(std::max(edit.caret, edit.anchor), edit.buffer.size());
    return edit.buffer.substr(a, b - a);
}

bool undo_edit(TextEditState& edit) {
    if (edit.undo.empty()) return false;
    // The current state goes to redo directly, without remember, which would clear that list.
    edit.redo.push_back({edit.buffer, edit.caret, edit.anchor});
    TextEditSnapshot s = std::move(edit.undo.back());
    edit.undo.pop_back();
    edit.buffer = std::move(s.buffer);
    edit.caret = s.caret;
    edit.anchor = s.anchor;
    edit.typing = false;
    return true;
}

bool redo_edit(TextEditState& edit) {
    if (edit.redo.empty()) return false;
    edit.undo.push_back({edit.buffer, edit.caret, edit.anchor});
    TextEditSnapshot s = std::move(edit.redo.back());
    edit.redo.pop_back();
    edit.buffer = std::move(s.buffer);
    edit.caret = s.caret;
    edit.anchor = s.anchor;
    edit.typing = false;
    return true;
}

namespace {

// A pressed key of the text edit; the keys not named here do nothing in it.
void apply_key(TextEditState& edit, const frame::Event& e, const LayoutFor& layout_for,
               TextInputResult& out) {
    using frame::Key;
    const bool ctrl = e.modifiers.ctrl, shift = e.modifiers.shift;
    const CaretSelection along = shift ? CaretSelection::Extend : CaretSelection::Collapse;
    // Laid out on demand from the buffer as it stands, because an earlier key in the same frame
    // may have changed it.
    const auto layout = [&] { return layout_for(edit.buffer); };
    const Key key = e.key;
    if (key == Key::Escape) {
        out.done = true;
    } else if (key == Key::Enter) {
        if (ctrl)
            out.done = true;
        else
            insert_text(edit, "\n");
    } else if (key == Key::Left) {
        move_caret(edit, *layout(), ctrl ? CaretMove::WordLeft : CaretMove::Left, along);
    } else if (key == Key::Right) {
        move_caret(edit, *layout(), ctrl ? CaretMove::WordRight : CaretMove::Right, along);
    } else if (key == Key::Up) {
        move_caret(edit, *layout(), CaretMove::Up, along);
    } else if (key == Key::Down) {
        move_caret(edit, *layout(), CaretMove::Down, along);
    } else if (key == Key::Home) {
        move_caret(edit, *layout(), ctrl ? CaretMove::TextStart : CaretMove::LineStart, along);
    } else if (key == Key::End) {
        move_caret(edit, *layout(), ctrl ? CaretMove::TextEnd : CaretMove::LineEnd, along);
    } else if (key == Key::Backspace) {
        erase(edit, *layout(), EraseDirection::Backward, ctrl);
    } else if (key == Key::Delete) {
        if (!shift) erase(edit, *layout(), EraseDirection::Forward, ctrl);
    } else if (key == Key::A) {
        if (ctrl) select_all(edit);
    } else if (key == Key::Z) {
        if (ctrl) shift ? redo_edit(edit) : undo_edit(edit);
    } else if (key == Key::Y) {
        if (ctrl) redo_edit(edit);
    }
}

}  // namespace

TextInputResult apply_text_input(TextEditState& edit, const std::vector<frame::Event>& events,
                                 const LayoutFor& layout_for) {
    using frame::Event;
    using frame::Key;
    TextInputResult out;
    for (const Event& e : events) {
        if (out.done) break;
        // Compared after each event, so out.changed also catches undo, redo and cut. It stays set
        // even if a later event restores the text.
        const std::string before = edit.buffer;
        switch (e.kind) {
            case Event::Kind::Text:
                // Control characters arrive as keys.
                if (!e.text.empty() && static_cast<unsigned char>(e.text[0]) >= 0x20 && e.text != "\x7f")
                    insert_text(edit, e.text);
                break;
            case Event::Kind::Paste: {
                std::string text;
                // Dropping carriage returns turns a CR LF pair into the single newline used in the
                // buffer.
                for (const char c : e.text)
                    if (c != '\r') text.push_back(c);
                if (!text.empty()) {
                    // Cleared before so that even a short paste gets its own undo step, and after
                    // so that later typing does not join it.
                    edit.typing = false;
                    insert_text(edit, text);
                    edit.typing = false;
                }
                break;
            }
            case Event::Kind::Copy:
            case Event::Kind::Cut:
                if (edit.caret != edit.anchor) {
                    out.copied = selected_text(edit);
                    if (e.kind == Event::Kind::Cut) {
                        remember(edit);
                        replace_selection(edit, {});
                        edit.typing = false;
                    }
                }
                break;
            case Event::Kind::Key:
                if (e.pressed) apply_key(edit, e, layout_for, out);
                break;
            case Event::Kind::PointerMoved:
            case Event::Kind::PointerButton:
            case Event::Kind::PointerGone:
            case Event::Kind::Scroll:
            case Event::Kind::FocusChanged:
                break;
        }
        if (edit.buffer != before) out.changed = true;
    }
    return out;
}

}  // namespace qy::app::editor
