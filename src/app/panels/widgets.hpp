#pragma once
// The small widget set the right-hand panels are built from: labelled
// colour rows, sliders, choice rows, drop-downs, toggles, captions and
// hints. Every widget records itself under its label (frame::note_item) so
// the harness finds it, and reports whether the user changed its value in
// this frame.

#include "core/model/color.hpp"

#include <imgui.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace qy::app::panels {

using CustomColors = std::span<const core::Color>;

// The labelled colour button of the style core (its menu offers the custom
// colours), also recorded under the label.
bool color_row(const char* label, core::Color& color, CustomColors custom);

// An f32 slider over [lo, hi]; values typed into it are held inside.
bool slider(const char* label, float& value, float lo, float hi);
bool slider_int(const char* label, int& value, int lo, int hi);

// A row of selectable buttons, the current one drawn selected; a click on
// another one selects it. `id` keeps rows with the same labels apart.
bool choice_row(const char* id, std::span<const std::string_view> labels, std::size_t& current,
                bool wrap = false);
template <class E>
bool choice_enum(const char* id, std::span<const std::string_view> labels, E& value,
                 bool wrap = false) {
    std::size_t i = static_cast<std::size_t>(value);
    if (!choice_row(id, labels, i, wrap)) return false;
    value = static_cast<E>(i);
    return true;
}

// Closed, the current entry's name (empty when `current` is outside the
// list); open, every entry ("{id}:{label}" for the harness).
bool drop_down(const char* id, std::span<const std::string_view> labels, std::size_t& current,
               float width = 0);
template <class E>
bool drop_down_enum(const char* id, std::span<const std::string_view> labels, E& value,
                    float width = 0) {
    std::size_t i = static_cast<std::size_t>(value);
    if (!drop_down(id, labels, i, width)) return false;
    value = static_cast<E>(i);
    return true;
}

// A single-line field on `text`; `width` 0 takes the toolkit's default.
bool text_field(const char* id, std::string& text, float width = 0, const char* hint = nullptr);

bool checkbox(const char* label, bool& value);
// A button drawn active while `value` is set; a click flips it.
bool toggle(const char* label, bool& value);
bool button(const char* label, const char* tooltip = nullptr);

void heading(std::string_view text);
// Small, dimmed text.
void caption(std::string_view text);
// A wrapping dimmed label.
void hint(std::string_view text);
void label(std::string_view text);

// For wrapping rows: call before every item but the first with the item's
// width; stays on the line when it still fits.
void wrap_same_line(float next_width);

// ImGui's straight-alpha float colour of a core colour and back.
ImVec4 to_vec(core::Color c);
core::Color from_vec(const ImVec4& v);

}  // namespace qy::app::panels
