#pragma once
// What every dialog body is given and the widgets they share: the heading,
// the two-button row, labelled fields the tests can find.

#include "app/vocabulary/action.hpp"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qy::app::frame {
class Context;
}
namespace qy::app::model {
class AppModel;
}

namespace qy::app::dialogs {

// One frame of one dialog: the application, the frame's command list (run
// in order when drawing ends) and the keep flag a body clears to close.
struct Body {
    model::AppModel& app;
    frame::Context& context;
    std::vector<vocabulary::Action>& actions;
    bool& keep;
};

struct ButtonRow {
    bool primary = false;
    bool cancel = false;
};

// The row closing most dialogs, placed from the right edge: the primary
// button (strong text, at least 80 × 26 pt), then "Cancel" to its left.
// Primary is pressed by a click or by Enter (also typed into a text field),
// Cancel by a click or by Escape.
ButtonRow buttons(std::string_view primary);

// The dialog's first line, in the heading style.
void heading(std::string_view text);
// A line in the dimmed text colour.
void weak_label(std::string_view text);
// A button at its natural size, recorded under its label.
bool button(const char* label, ImVec2 size = ImVec2(0, 0));
// A one-line text field on `text`; true when it changed this frame.
bool input_text(const char* id, std::string& text, float width = 0,
                ImGuiInputTextFlags flags = 0);
// As input_text, showing `hint` while the field is empty.
bool input_text_hint(const char* id, const char* hint, std::string& text, float width = 0,
                     ImGuiInputTextFlags flags = 0);
// An editable multi-line field on `text`; true when it changed.
bool text_area(const char* id, std::string& text, ImVec2 size);
// A drag value over whole numbers lo..hi, clamped also when typed; true
// when it changed.
bool drag_u32(const char* id, std::uint32_t& value, std::uint32_t lo, std::uint32_t hi,
              const char* format = "%u", float width = 90);
bool drag_float(const char* id, float& value, float lo, float hi, const char* format,
                float width = 90);
// A choice: a selectable label shown selected while it is the current one.
bool choice(const char* label, bool selected);
// Enter (either key) went down this frame.
bool enter_pressed();

}  // namespace qy::app::dialogs
