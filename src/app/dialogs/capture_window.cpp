/*
 * Draws the capture settings as presets on the left and options on the right, in a window of its
 * own or, where that cannot be shown, as a floating window inside the main one. The controls edit
 * state.working, a copy that stays apart from the stored presets until one is updated or added
 * from it. The list is drawn before the options, so a preset clicked there fills the options in
 * the same frame. Captures are not started here: they are queued on host.actions, and changes to
 * the list call host.save_settings when it is set.
 */
#include "app/dialogs/capture_window.hpp"

#include "app/capture/webcam_ui.hpp"
#include "app/dialogs/body.hpp"
#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/frame/ui_state.hpp"
#include "app/model/preferences.hpp"
#include "app/shell/fallback_glyphs.hpp"
#include "app/shell/theme.hpp"
#include "capture/video/audio/recorder.hpp"
#include "core/basics/temp_files.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cfloat>

namespace qy::app::dialogs::capture_window {

namespace {

using core::CaptureMode;
using core::CapturePreset;
using core::SelectionKind;
using dialogs::button;
using dialogs::choice;
using shell::Icon;

constexpr float k_width = 640, k_height = 430, k_min_width = 520, k_min_height = 360;
constexpr float k_top = 60;
constexpr const char* k_remove = " \u2715";

// The theme last applied to the window's own ImGui context.
struct WindowTheme {
    std::optional<shell::UiTheme> applied;
};

// effect_name looks these up by Effect::index() without a range check, so their order and number
// must follow the alternatives of core::Effect.
constexpr std::array<std::string_view, 12> k_effect_names = {
    "Border",     "Shadow",         "Edges",       "Perspective", "Reflection", "Color Filter",
    "Color Adjustment", "Fade",     "Capture Info", "Watermark",  "Page Curl",  "Corner Rounding"};

Icon icon_id(int id) { return static_cast<Icon>(id); }

// Keeps the next item of `width` on this line while it fits, else starts
// a new one.
void wrap(bool first, float width) {
    if (first) return;
    ImGui::SameLine();
    // After SameLine the cursor stands where the item would start. With the edge at 400, a 34 wide
    // item at 380 would end at 414 and therefore moves to a new line.
    if (ImGui::GetCursorPosX() + width > ImGui::GetWindowContentRegionMax().x) ImGui::NewLine();
}

float button_width(const char* text) {
    return ImGui::CalcTextSize(text, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

// Text formatted into a buffer of the caller's, so that a frame's labels
// cost no allocation.
template <std::size_t N, class... Args>
const char* format_into(char (&out)[N], fmt::format_string<Args...> format, Args&&... args) {
    *fmt::format_to_n(out, N - 1, format, std::forward<Args>(args)...).out = '\0';
    // format_to_n stops after N - 1 characters, which leaves room for the zero; longer text is
    // cut, not refused.
    return out;
}

// Entries as small removable buttons, then "Add…" with `add`'s items. The
// entry clicked away is removed after the loop, which it leaves intact.
template <class T, class Label, class Items>
void removable_list(const char* id, std::vector<T>& list, Label label, Items items) {
    // Keeps the buttons and the "add" popup of one list apart from those of another list in the
    // same window.
    ImGui::PushID(id);
    std::optional<std::size_t> removed;
    char text[160], item_id[48];
    for (std::size_t i = 0; i < list.size(); ++i) {
        format_into(text, "{}{}", label(list[i]), k_remove);
        wrap(i == 0, button_width(text));
        // The index makes the id unique, since two entries may carry the same label.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::SmallButton(text)) removed = i;
        frame::note_item(format_into(item_id, "{}-{}", id, i));
        ImGui::PopID();
    }
    if (removed) {
        // Copied out first, because a reference into the list would change meaning while entries
        // are being removed from it.
        const T entry = list[*removed];
        remove_equal(list, entry);
    }
    wrap(list.empty(), button_width("Add\u2026"));
    if (ImGui::SmallButton("Add\u2026")) ImGui::OpenPopup("add");
    frame::note_item(fmt::format("{}-add", id));
    if (ImGui::BeginPopup("add")) {
        // The offers are built only while the popup is open, so a closed list does not pay for
        // them.
        const std::vector<T> offered = items();
        for (std::size_t i = 0; i < offered.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            const std::string text(label(offered[i]));
            if (ImGui::Button(text.c_str())) {
                list.push_back(offered[i]);
                ImGui::CloseCurrentPopup();
            }
            frame::note_item(fmt::format("{}-add-{}", id, text));
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

// Starts a table row and leaves the cursor in its second column, so the caller's next item lands
// beside the label. It must be called between BeginTable and EndTable.
void label_cell(const char* text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::TableNextColumn();
}

void field_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
}

void selection_row(CapturePreset& working, bool video) {
    label_cell("Selection");
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##cw-selection", working.selection.label().c_str())) {
        for (const SelectionKind& kind : selection_choices(video)) {
            const std::string text = kind.label();
            if (ImGui::Selectable(text.c_str(), kind == working.selection)) working.selection = kind;
            frame::note_item(text);
        }
        ImGui::EndCombo();
    }
    frame::note_item("cw-selection");
    // Tested after the combo, so picking the fixed size shows its fields in the same frame. The
    // pointer refers into working, and the drags write straight to it.
    if (auto* fixed = std::get_if<SelectionKind::FixedRegion>(&working.selection)) {
        label_cell("Size");
        dialogs::drag_u32("##cw-width", fixed->width, 16, 8000, "%u px");
        ImGui::SameLine();
        ImGui::TextUnformatted("\u00D7");
        ImGui::SameLine();
        dialogs::drag_u32("##cw-height", fixed->height, 16, 8000, "%u px");
    }
}

void open_in_row(CapturePreset& working) {
    label_cell("Open in");
    constexpr std::array<std::pair<const char*, core::OpenIn>, 3> k_choices = {{
        {"Editor", core::OpenIn::Editor},
        {"Library only", core::OpenIn::LibraryOnly},
        {"Don't open", core::OpenIn::None},
    }};
    for (std::size_t i = 0; i < k_choices.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        if (choice(k_choices[i].first, working.open_in == k_choices[i].second))
            working.open_in = k_choices[i].second;
    }
}

// Gathers pointers to the flags that apply, then draws them in one loop, so wrapping is handled in
// one place for both kinds of capture.
void toggles(CapturePreset& p, bool video) {
    struct Toggle {
        bool* field;
        int icon;
        const char* label;
    };
    // Seven is the fullest case, video with the microphone on: the clipboard flag plus six from
    // the video branch. Another toggle there needs a larger array.
    std::array<Toggle, 7> shown{};
    std::size_t n = 0;
    shown[n++] = {&p.copy_to_clipboard, 29, "Copy to Clipboard"};
    if (video) {
        shown[n++] = {&p.video.record_cursor, 48, "Record Cursor"};
        shown[n++] = {&p.video.highlight_clicks, 15, "Highlight Clicks"};
        shown[n++] = {&p.video.microphone, 45, "Microphone"};
        // Offered only while the microphone is on. The list is built before any button is drawn,
        // so switching the microphone shows or hides this one on the next frame.
        if (p.video.microphone) shown[n++] = {&p.video.reduce_noise, 33, "Reduce Background Noise"};
        shown[n++] = {&p.video.system_audio, 46, "System Audio"};
        shown[n++] = {&p.video.webcam, 47, "Webcam"};
    } else {
        shown[n++] = {&p.capture_cursor, 48, "Capture Cursor"};
        shown[n++] = {&p.delay.enabled, 49, "Time Delay"};
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The width matches the button size that toggle() passes on.
        wrap(i == 0, 34);
        toggle(*shown[i].field, icon_id(shown[i].icon), shown[i].label);
    }
}

void delay_row(core::DelayOptions& delay) {
    field_label("Delay");
    dialogs::drag_u32("##cw-delay", delay.seconds, 1, 60, "%u s", 70);
    ImGui::SameLine();
    // The checkbox works on a copy, because "on" is stored as the interval having a value;
    // set_time_lapse turns the tick into that form.
    bool lapse = delay.repeat_interval.has_value();
    if (ImGui::Checkbox("Time-lapse every", &lapse)) set_time_lapse(delay, lapse);
    frame::note_item("Time-lapse every");
    // Tested after the checkbox, which may just have cleared the interval that is dereferenced
    // below.
    if (!delay.repeat_interval) return;
    ImGui::SameLine();
    dialogs::drag_u32("##cw-interval", *delay.repeat_interval, 1, 3600, "%u s", 70);
    ImGui::SameLine();
    ImGui::TextUnformatted("\u00D7");
    ImGui::SameLine();
    dialogs::drag_u32("##cw-count", delay.repeat_count, 1, 500, "%u", 60);
}

void video_row(core::VideoOptions& video) {
    field_label("Frame rate");
    constexpr std::array<std::pair<std::uint32_t, const char*>, 4> k_rates = {
        {{15, "15"}, {24, "24"}, {30, "30"}, {60, "60"}}};
    for (const auto& [fps, text] : k_rates) {
        if (choice(text, video.fps == fps)) video.fps = fps;
        ImGui::SameLine();
    }
    ImGui::Spacing();
    ImGui::SameLine();
    field_label("Max length");
    // No limit is shown as 0, and set_max_length turns 0 back into no value, so dragging down to 0
    // removes the limit.
    std::uint32_t secs = video.max_duration_secs.value_or(0);
    if (dialogs::drag_u32("##cw-max-length", secs, 0, 7200, "%u s", 80)) set_max_length(video, secs);
}

void microphone_row(core::VideoOptions& video) {
    field_label("Microphone");
    const char* shown = video.microphone_device ? video.microphone_device->c_str() : "Default";
    if (ImGui::BeginCombo("##cw-mic", shown)) {
        // Asked for each frame the list is open (the closed box shows only
        // the choice); answered from a cache that a worker refreshes.
        const std::vector<std::string> devices = qy::capture::video::audio::input_devices();
        // An empty device means the default one, so this entry clears the choice rather than
        // storing a name.
        if (ImGui::Selectable("Default", !video.microphone_device)) video.microphone_device.reset();
        frame::note_item("cw-mic: Default");
        for (std::size_t i = 0; i < devices.size(); ++i) {
            // Devices may share a name; the index keeps their entries apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(devices[i].c_str(), video.microphone_device == devices[i]))
                video.microphone_device = devices[i];
            frame::note_item("cw-mic: " + devices[i]);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    frame::note_item("cw-mic");
}

// The red Capture/Record button.
bool main_button(const char* text) {
    // The bold font stays pushed until the text is drawn, so that the size measured here is the
    // size painted.
    shell::push_font(shell::bold(17));
    const ImVec2 text_size = ImGui::CalcTextSize(text);
    const ImVec2 size(std::max(160.0f, text_size.x + 40), std::max(40.0f, text_size.y + 12));
    ImGui::SetCursorPosX(std::max(0.0f, (ImGui::GetWindowContentRegionMax().x - size.x) / 2));
    // The invisible button takes the clicks and the shape is painted over its rectangle. Painting
    // submits no item, so the active and hovered tests below still refer to this button.
    const bool clicked = ImGui::InvisibleButton("##cw-main", size);
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    ImDrawList* list = ImGui::GetWindowDrawList();
    const ImU32 fill = shell::to_imgui(shell::k_prominent);
    // While held, the colour keeps its lower 24 bits and the top byte, the alpha, becomes 0xD0:
    // 0xFF2030E0 turns into 0xD02030E0.
    list->AddRectFilled(min, max, ImGui::IsItemActive() ? (fill & 0xFFFFFFu) | (0xD0u << 24) : fill, 20);
    list->AddText(ImVec2(min.x + (size.x - text_size.x) / 2, min.y + (size.y - text_size.y) / 2),
                  IM_COL32_WHITE, text);
    ImGui::PopFont();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Start capture with these settings");
    frame::note_item(text);
    return clicked;
}

// The "Preset:" row and the main button, at the bottom of the area.
void bottom_area(CaptureWindowState& state, Host& host, bool video) {
    // Points into the presets vector, so nothing in this function may add or remove presets while
    // it is in use.
    CapturePreset* stored = selected_preset(state, host.settings.presets);
    bool typing = false;
    if (stored) {
        ImGui::TextDisabled("Preset: %s", stored->name.c_str());
        frame::note_item("cw-preset-name");
        ImGui::SameLine();
        field_label("Shortcut");
        // The stored value, anew each frame: trimmed spaces vanish as typed.
        // Kept between frames so its room is not allocated again each time.
        static std::string text;
        // A preset without a shortcut shows an empty field, which lets the hint appear.
        if (stored->hotkey)
            text = *stored->hotkey;
        else
            text.clear();
        ImGui::SetNextItemWidth(110);
        if (ImGui::InputTextWithHint("##cw-shortcut", "Ctrl+Shift+X", &text[0], text.capacity() + 1,
                                     ImGuiInputTextFlags_CallbackResize,
                                     [](ImGuiInputTextCallbackData* d) {
                                         if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
                                             auto* s = static_cast<std::string*>(d->UserData);
                                             // The same agreement as in grow_string: the string
                                             // takes the new length, then ImGui gets the address,
                                             // which may have moved.
                                             s->resize(static_cast<std::size_t>(d->BufTextLen));
                                             d->Buf = s->data();
                                         }
                                         return 0;
                                     },
                                     &text))
            model::preferences::set_hotkey(*stored, text);
        // Refers to the last item submitted, so it must be read before the button below is drawn.
        typing = ImGui::IsItemActive();
        frame::note_item("cw-shortcut");
        ImGui::SameLine();
        if (button("Save to preset")) {
            // Takes over the working settings but keeps the preset's id, name and shortcut.
            update_from(*stored, state.working);
            if (host.save_settings) host.save_settings();
        }
    }
    // Written every frame, so the flag falls back to false when the field loses focus or no preset
    // is selected any more.
    state.typing_shortcut = typing;
    ImGui::Dummy(ImVec2(0, 2));
    if (main_button(video ? "Record" : "Capture"))
        host.actions.emplace_back(vocabulary::action::CaptureWithPreset{state.working});
}

void apply_theme(const shell::Settings& settings) {
    auto& t = frame::ui_state<WindowTheme>();
    // Nothing has been applied in a new context, and an empty optional equals no theme, so the
    // first frame applies one; later frames do so only after a change.
    if (t.applied == settings.theme) return;
    shell::apply(settings.theme);
    t.applied = settings.theme;
}

void contents(CaptureWindowState& state, Host& host) {
    frame::PanelOptions left;
    left.resizable = true;
    left.min_size = 150;
    left.max_size = 400;
    left.padding = ImVec2(8, 8);
    left.outline = true;
    frame::begin_side_panel("cw-presets", frame::Side::Left, 210, left);
    presets_list(state, host);
    frame::end_panel();
    frame::PanelOptions centre;
    centre.padding = ImVec2(12, 10);
    frame::begin_central_panel("cw-settings", centre);
    tabs(state, host);
    frame::end_panel();
}

// Inside the main window, where no window of its own can be opened: kept
// inside the main window's area (a monitor-based x would put most of it
// outside), placed once so the user can move it.
void show_floating(frame::Context& ctx, CaptureWindowState& state, Host& host) {
    ImGui::SetNextWindowPos(ImVec2(std::max(0.0f, ctx.width() - 680), k_top), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(k_width, k_height), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(k_min_width, k_min_height), ImVec2(FLT_MAX, FLT_MAX));
    bool open = true;
    // ImGui takes the window's identity from the part after "###", so the visible title can change
    // without the window losing its place.
    const std::string title = fmt::format("{}###{}", k_title, k_window_id);
    if (ImGui::Begin(title.c_str(), &open, ImGuiWindowFlags_NoCollapse)) {
        ImGui::BeginChild("cw-presets", ImVec2(210, 0), true);
        presets_list(state, host);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("cw-settings", ImVec2(0, 0), false);
        tabs(state, host);
        ImGui::EndChild();
    }
    // Begin must be matched by End even when it returns false for a window that is clipped away.
    ImGui::End();
    // Applied after the contents, so the frame in which the user closes the window is still drawn
    // whole.
    if (!open) state.open = false;
}

}  // namespace

// [SECTION] The window

float window_x(std::optional<float> monitor_width) {
    if (!monitor_width) return 760;
    // 680 is the window's width of 640 plus a 40 margin at the right. On a 1920 wide monitor the
    // window starts at 1240 and ends at 1880; on one narrower than 680 it starts at 0.
    return std::max(0.0f, *monitor_width - 680);
}

frame::ChildOptions window_options(std::optional<float> monitor_width) {
    frame::ChildOptions o;
    o.window.title = std::string(k_title);
    o.window.x = static_cast<int>(window_x(monitor_width));
    o.window.y = static_cast<int>(k_top);
    o.window.width = static_cast<int>(k_width);
    o.window.height = static_cast<int>(k_height);
    o.window.min_width = static_cast<int>(k_min_width);
    o.window.min_height = static_cast<int>(k_min_height);
    return o;
}

// Tries a window of its own first and falls back to the floating one when show_child returns
// false. Closing either of them just clears state.open, which the next call tests before doing
// anything.
void show(frame::Context& ctx, CaptureWindowState& state, Host host) {
    if (!state.open) return;
    shell::want_glyphs(k_remove);
    const auto monitor = ctx.monitor_size();
    const frame::ChildOptions options =
        window_options(monitor ? std::optional<float>(monitor->first) : std::nullopt);
    const bool shown = frame::show_child(ctx, k_window_id, options, [&](frame::Context& child) {
        // Called from inside the child's callback because the remembered theme belongs to that
        // window's context, not to the main window's.
        apply_theme(host.settings);
        // The window's own context starts without the interface's font
        // choice: the shared atlas's 13-point face, drawn at points.
        ImGui::GetIO().FontGlobalScale = 1.0f / frame::font_pixel_scale();
        shell::push_font(shell::FontId{13});
        // The window manager's close: gone from the next frame on.
        if (child.close_requested()) state.open = false;
        contents(state, host);
        ImGui::PopFont();
    });
    if (!shown) show_floating(ctx, state, host);
}

void toggle(bool& value, Icon icon, std::string_view label) {
    char tip[96];
    format_into(tip, "{}: {}", label, value ? "On" : "Off");
    // The label is a string_view and need not end in a zero, so both of its ends are passed.
    ImGui::PushID(label.data(), label.data() + label.size());
    if (shell::icon_button(icon, shell::selected_if(value), tip, 34).clicked) value = !value;
    ImGui::PopID();
    // Still the icon button's rectangle, as PopID submits no item. It is passed on explicitly
    // along with the hover state.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    frame::note_item(label, min, max, ImGui::IsItemHovered(), false);
}

// [SECTION] The preset list

void presets_list(CaptureWindowState& state, Host& host) {
    auto& presets = host.settings.presets;
    shell::push_font(shell::bold(15));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Presets");
    ImGui::PopFont();
    ImGui::SameLine();
    // Puts the 22 wide button at the right edge, but not further left than the end of the heading
    // when the panel is narrow.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 22));
    if (shell::icon_button(icon_id(51), shell::ButtonLook::Plain,
                           "New preset from current settings", 22)
            .clicked) {
        add_preset(state, presets);
        if (host.save_settings) host.save_settings();
    }
    ImGui::Separator();

    // The menu only records what to do. Swapping or erasing inside the loop would leave p and the
    // remaining indices referring to other presets.
    std::optional<std::pair<std::size_t, std::size_t>> move;
    std::optional<std::size_t> remove;
    ImGui::BeginChild("cw-preset-rows", ImVec2(0, 0), false);
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        CapturePreset& p = presets[i];
        ImGui::PushID(static_cast<int>(i));
        // Taken before Dummy moves the cursor on; the 14 point icon is then painted 2 points
        // inside the reserved 18 point square.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(18, 18));
        shell::DrawListPainter painter(ImGui::GetWindowDrawList());
        // ImGui packs red in the lowest byte and alpha in the highest: 0xFF102030 is red 0x30,
        // green 0x20, blue 0x10 and alpha 0xFF.
        shell::paint(painter, at.x + 2, at.y + 2, 14, 14, row_icon(p),
                     shell::Color32{static_cast<std::uint8_t>(text_colour & 0xFF),
                                    static_cast<std::uint8_t>((text_colour >> 8) & 0xFF),
                                    static_cast<std::uint8_t>((text_colour >> 16) & 0xFF),
                                    static_cast<std::uint8_t>((text_colour >> 24) & 0xFF)});
        ImGui::SameLine();
        // Matched by id, so the field stays with its preset whatever its position. This branch
        // leaves the row early and therefore needs its own PopID.
        if (state.renaming && state.renaming->first == p.id) {
            dialogs::input_text("##cw-rename", state.renaming->second, -1);
            frame::note_item(fmt::format("cw-rename-{}", i));
            // Enter or a click elsewhere: the typed name, blank or not.
            if (ImGui::IsItemDeactivated()) {
                p.name = state.renaming->second;
                state.renaming.reset();
            }
            ImGui::PopID();
            continue;
        }
        const bool selected = state.selected_id == p.id;
        if (ImGui::Selectable(p.name.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            // The first click of a double click already loads the preset; the second loads it
            // again and also queues a capture with it.
            load_preset(state, p);
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                host.actions.emplace_back(vocabulary::action::CaptureWithPreset{p});
        }
        char item_id[32];
        frame::note_item(format_into(item_id, "cw-preset-{}", i));
        // The menu belongs to the last item submitted, the selectable above, and opens with a
        // right click on it.
        if (ImGui::BeginPopupContextItem("cw-row-menu")) {
            auto entry = [&](const char* text) {
                const bool hit = ImGui::Selectable(text);
                frame::note_item(text);
                return hit;
            };
            if (entry("Capture")) host.actions.emplace_back(vocabulary::action::CaptureWithPreset{p});
            // Starts with the present name as the text to edit; the field replaces the row from
            // the next frame on.
            if (entry("Rename")) state.renaming = std::pair(p.id, p.name);
            if (entry("Update from current settings")) update_from(p, state.working);
            // The position is tested before entry() runs, so the first row does not draw "Move up"
            // at all, just as the last row lacks "Move down".
            if (i > 0 && entry("Move up")) move = std::pair(i, i - 1);
            if (i + 1 < presets.size() && entry("Move down")) move = std::pair(i, i + 1);
            if (entry("Delete")) remove = i;
            ImGui::EndPopup();
        }
        if (p.hotkey) {
            // Measured in the current font but drawn at 11 points. Against the 13 points used in
            // the separate window the ratio is 11 / 13, about 0.85, which brings the text close to
            // the right edge.
            const float w = ImGui::CalcTextSize(p.hotkey->c_str()).x * 0.85f;
            ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - w));
            shell::push_font(shell::FontId{11});
            ImGui::TextDisabled("%s", p.hotkey->c_str());
            ImGui::PopFont();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    if (move) {
        // The selection is held by id, so it follows its preset to the new position.
        std::swap(presets[move->first], presets[move->second]);
        if (host.save_settings) host.save_settings();
    }
    if (remove && *remove < presets.size()) {
        // If this was the selected preset, state.selected_id keeps an id that no longer exists;
        // selected_preset then finds nothing and the preset row disappears.
        presets.erase(presets.begin() + static_cast<std::ptrdiff_t>(*remove));
        if (host.save_settings) host.save_settings();
    }
}

// [SECTION] The settings area

void tabs(CaptureWindowState& state, Host& host) {
    CapturePreset& w = state.working;
    shell::push_font(shell::FontId{15});
    constexpr std::array<std::pair<const char*, CaptureMode>, 3> k_tabs = {{
        {"All-in-One", CaptureMode::AllInOne},
        {"Image", CaptureMode::Image},
        {"Video", CaptureMode::Video},
    }};
    for (std::size_t i = 0; i < k_tabs.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        if (choice(k_tabs[i].first, state.tab == k_tabs[i].second)) choose_tab(state, k_tabs[i].second);
    }
    ImGui::PopFont();
    ImGui::Separator();
    // Set after the tab choices, so the mode follows the tab shown and the rest of this frame is
    // laid out for the tab just clicked.
    w.mode = state.tab;
    const bool video = state.tab == CaptureMode::Video;

    // What sits above the bottom area scrolls when the window is short.
    const float bottom = 8 + 40 + ImGui::GetStyle().ItemSpacing.y * 2 + 2 +
                         (selected_preset(state, host.settings.presets) ? ImGui::GetFrameHeightWithSpacing() : 0);
    // A negative height leaves that much free below the child. The sum has to follow bottom_area:
    // the 40 high button, the 2 point gap, the spacing and, with a preset selected, one framed
    // row.
    ImGui::BeginChild("cw-options", ImVec2(0, -bottom), false);
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6, 5));
    if (ImGui::BeginTable("cw-grid", 2, ImGuiTableFlags_SizingStretchProp)) {
        // The label column stays as wide as its text and the control column takes the rest.
        ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed);
        ImGui::TableSetupColumn("control", ImGuiTableColumnFlags_WidthStretch);
        if (state.tab != CaptureMode::AllInOne) selection_row(w, video);
        if (state.tab == CaptureMode::Image) {
            label_cell("Effects");
            removable_list("cw-effects", w.effects, effect_name, [] { return core::Effect::defaults(); });
        }
        label_cell("Share");
        // The choices are made from the settings each time the popup is drawn, so a changed save
        // folder or file pattern shows up in the next entry added.
        removable_list("cw-share", w.share, [](const core::ShareDestination& d) { return d.label(); },
                       [&] { return share_choices(host.settings); });
        open_in_row(w);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(0, 6));
    toggles(w, video);
    // Tested after the toggles, so switching the webcam on shows its options in the same frame.
    if (video && w.video.webcam) {
        ImGui::Dummy(ImVec2(0, 4));
        capture_ui::webcam_ui::webcam_options_ui(w.video, capture_ui::webcam_ui::cameras());
    }
    // The delay has no toggle on the video tab. One left on from another tab stays stored, but its
    // row is hidden there.
    if (w.delay.enabled && !video) delay_row(w.delay);
    if (video) video_row(w.video);
    if (video && w.video.microphone) microphone_row(w.video);
    ImGui::EndChild();
    // Drawn outside the scrolling child, so the main button stays in view when the options do not
    // fit.
    bottom_area(state, host, video);
}

// [SECTION] What the controls do

void add_preset(CaptureWindowState& state, std::vector<CapturePreset>& presets) {
    CapturePreset p = state.working;
    p.id = core::fresh_uuid_hex();
    // The number is the count after adding: with three presets stored, the new name ends in 4.
    // Deleting one and adding another can repeat a name, so the id is what tells presets apart.
    p.name = fmt::format("{} {}", p.selection.label(), presets.size() + 1);
    // Dropped so that the copy does not claim the shortcut of the preset it came from.
    p.hotkey.reset();
    // Has to come before push_back, which moves p away together with its id.
    state.selected_id = p.id;
    presets.push_back(std::move(p));
}

// Copies the whole preset, so later edits change the copy and leave the stored preset as it was.
void load_preset(CaptureWindowState& state, const CapturePreset& preset) {
    state.selected_id = preset.id;
    state.working = preset;
    state.tab = preset.mode;
}

void update_from(CapturePreset& stored, const CapturePreset& working) {
    // Starts from a full copy, so a field added to CapturePreset is carried over unless it is
    // given back to the stored preset below, as the three identifying ones are.
    CapturePreset next = working;
    next.id = std::move(stored.id);
    next.name = std::move(stored.name);
    next.hotkey = std::move(stored.hotkey);
    stored = std::move(next);
}

// Gives null when nothing is selected or the selected id is no longer in the list. The pointer
// holds only until the vector next grows, shrinks or is reordered.
CapturePreset* selected_preset(CaptureWindowState& state, std::vector<CapturePreset>& presets) {
    if (!state.selected_id) return nullptr;
    const auto it = std::ranges::find(presets, *state.selected_id, &CapturePreset::id);
    return it != presets.end() ? &*it : nullptr;
}

void choose_tab(CaptureWindowState& state, CaptureMode tab) {
    state.tab = tab;
    state.working.mode = tab;
    // Narrows the selection to one that video offers. Going back to another tab does not bring the
    // earlier selection back.
    if (tab == CaptureMode::Video) state.working.selection = for_video(state.working.selection);
}

// Must agree with selection_choices(true). A fixed region stays only at 1280 × 720, the one size
// offered there, so 800 × 600 becomes a plain region, as do kinds such as the scrolling window or
// the clipboard.
SelectionKind for_video(const SelectionKind& s) {
    if (const auto* f = std::get_if<SelectionKind::FixedRegion>(&s))
        return f->width == 1280 && f->height == 720 ? s : SelectionKind(SelectionKind::Region{});
    if (std::holds_alternative<SelectionKind::Region>(s) || std::holds_alternative<SelectionKind::Window>(s) ||
        std::holds_alternative<SelectionKind::Fullscreen>(s) ||
        std::holds_alternative<SelectionKind::PreviousRegion>(s))
        return s;
    return SelectionKind::Region{};
}

std::vector<SelectionKind> selection_choices(bool video) {
    const SelectionKind::FixedRegion hd{1280, 720};
    if (video)
        return {SelectionKind::Region{}, SelectionKind::Window{}, SelectionKind::Fullscreen{}, hd,
                SelectionKind::PreviousRegion{}};
    return {SelectionKind::Region{},     SelectionKind::Window{},          SelectionKind::Fullscreen{},
            SelectionKind::AllScreens{}, SelectionKind::ScrollingWindow{}, SelectionKind::Panoramic{},
            SelectionKind::Menu{},       hd,                               SelectionKind::PreviousRegion{},
            SelectionKind::Clipboard{},  SelectionKind::GrabText{},        SelectionKind::StepCapture{},
            SelectionKind::Webcam{}};
}

// The interval's presence is what marks time-lapse as on. Switching it on starts from 10 seconds
// and 6 repeats, so values set before it was switched off are not restored.
void set_time_lapse(core::DelayOptions& delay, bool on) {
    if (on) {
        delay.repeat_interval = 10;
        delay.repeat_count = 6;
    } else {
        delay.repeat_interval.reset();
        delay.repeat_count = 0;
    }
}

void set_max_length(core::VideoOptions& video, std::uint32_t seconds) {
    if (seconds == 0)
        video.max_duration_secs.reset();
    else
        video.max_duration_secs = seconds;
}

Icon row_icon(const CapturePreset& p) {
    // The mode is tested first, so a video preset gets the video icon whatever its selection is.
    if (p.mode == CaptureMode::Video) return icon_id(25);
    if (std::holds_alternative<SelectionKind::ScrollingWindow>(p.selection) ||
        std::holds_alternative<SelectionKind::Panoramic>(p.selection))
        return icon_id(55);
    if (std::holds_alternative<SelectionKind::GrabText>(p.selection)) return icon_id(56);
    return icon_id(24);
}

std::string_view effect_name(const core::Effect& effect) { return k_effect_names[effect.index()]; }

// Without a default save folder, the folder keeps the value a new File starts with.
core::ShareDestination file_destination(const shell::Settings& settings) {
    core::ShareDestination::File f;
    if (settings.default_save_folder) f.folder = *settings.default_save_folder;
    f.pattern = settings.file_pattern;
    f.format = core::ImageFormat::Png;
    f.ask = false;
    return f;
}

std::vector<core::ShareDestination> share_choices(const shell::Settings& settings) {
    return {file_destination(settings), core::ShareDestination::Clipboard{},
            core::ShareDestination::Email{}, core::ShareDestination::Print{},
            core::ShareDestination::Reveal{}};
}

}  // namespace qy::app::dialogs::capture_window
