#include "app/menus/shortcuts.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/shortcuts.hpp"
#include "app/menus/menus.hpp"
#include "app/model/app_model.hpp"
#include "app/shell/help.hpp"

#include <array>
#include <tuple>

namespace qy::app::menus {

namespace a = vocabulary::action;

frame::Shortcut parse_shortcut(std::string_view text) {
    frame::Shortcut s;
    for (;;) {
        if (text.starts_with("Cmd+") && text.size() > 4) {
            s.command = true;
            text.remove_prefix(4);
        } else if (text.starts_with("Ctrl+") && text.size() > 5) {
            s.ctrl = true;
            text.remove_prefix(5);
        } else if (text.starts_with("Shift+") && text.size() > 6) {
            s.shift = true;
            text.remove_prefix(6);
        } else if (text.starts_with("Alt+") && text.size() > 4) {
            s.alt = true;
            text.remove_prefix(4);
        } else {
            break;
        }
    }
    for (int k = static_cast<int>(frame::Key::A); k <= static_cast<int>(frame::Key::Backtick); ++k)
        if (frame::key_name(static_cast<frame::Key>(k)) == text) {
            s.key = static_cast<frame::Key>(k);
            break;
        }
    return s;
}

std::vector<ShortcutEntry> shortcuts() {
    std::vector<ShortcutEntry> out;
    out.reserve(38);
    auto add = [&](std::string_view text, vocabulary::Action action) {
        out.push_back({std::string(text), parse_shortcut(text), std::move(action)});
    };
    add("Cmd+N", a::NewImage{});
    add("Cmd+Shift+N", a::NewFromClipboard{});
    add("Cmd+O", a::Open{});
    add("Cmd+S", a::Save{});
    add("Cmd+Shift+S", a::SaveAs{});
    add("Cmd+Alt+S", a::SaveAll{});
    add("Cmd+Shift+E", a::Export{});
    add("Cmd+W", a::Close{});
    add("Cmd+Alt+W", a::CloseAll{});
    add("Cmd+P", a::Print{});
    add("Cmd+,", a::Preferences{});
    add("Cmd+Q", a::Quit{});
    add("Cmd+Z", a::Undo{});
    add("Cmd+Shift+Z", a::Redo{});
    add("Cmd+Y", a::Redo{});
    add("Cmd+Alt+C", a::CopyAll{});
    add("Cmd+Shift+D", a::Duplicate{});
    add("Cmd+A", a::SelectAll{});
    add("Cmd+D", a::DeselectAll{});
    add("Cmd+Shift+I", a::InvertSelection{});
    add("Cmd+K", a::Crop{});
    add("Cmd+Shift+X", a::Trim{});
    add("Cmd+Shift+T", a::Flatten{});
    add("Cmd+Shift+R", a::ResizeImage{});
    add("Cmd+R", a::Rotate90{true});
    add("Cmd+0", a::ActualSize{});
    add("Cmd+Shift+0", a::ZoomToFit{});
    add("Cmd++", a::ZoomIn{});
    add("Cmd+=", a::ZoomIn{});
    add("Cmd+-", a::ZoomOut{});
    add("Cmd+1", a::ShowLibrary{});
    add("Cmd+2", a::ToggleEffects{});
    add("Cmd+3", a::ToggleProperties{});
    add("Cmd+Alt+T", a::ToggleSidebar{});
    add("Cmd+[", a::PreviousItem{});
    add("Cmd+]", a::NextItem{});
    add("Cmd+Shift+G", a::GrabText{});
    add("F1", a::ShowHelp{"getting-started"});
    return out;
}

std::optional<vocabulary::Action> in_app_command(std::string_view global_shortcut) {
    const frame::Shortcut wanted = parse_shortcut(global_shortcut);
    if (wanted.key == frame::Key::Unknown) return std::nullopt;
    // Cmd is Ctrl here: compare the keys that are held.
    auto held = [](const frame::Shortcut& s) {
        return std::tuple(s.command || s.ctrl, s.alt, s.shift, s.key);
    };
    for (auto& entry : shortcuts())
        if (held(entry.keys) == held(wanted)) return std::move(entry.action);
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> shortcut_list() {
    using shell::help::shortcut_text;
    auto join = [](std::initializer_list<std::string_view> specs, std::string_view sep) {
        std::string out;
        for (std::string_view spec : specs) {
            if (!out.empty()) out += sep;
            out += shortcut_text(spec);
        }
        return out;
    };
    auto keys = [&](std::initializer_list<std::string_view> specs) { return join(specs, " / "); };
    auto tools = [&](std::initializer_list<std::string_view> specs) { return join(specs, ", "); };
    return {
        {keys({"ctrl+shift+C"}), "All-in-One capture"},
        {keys({"ctrl+shift+S"}), "Image capture"},
        {keys({"ctrl+shift+V"}), "Video capture"},
        {keys({"ctrl+shift+W"}), "Window capture"},
        {keys({"ctrl+shift+E"}), "Menu (delayed) capture"},
        {keys({"ctrl+shift+T"}), "Grab Text"},
        {"F / M / H", "\u2014 during selection: fullscreen / magnifier / help"},
        {"Enter / Esc", "\u2014 during selection: capture / clear or cancel"},
        {"Arrows / Shift+Arrows, Shift+drag", "\u2014 during selection: move / resize, square"},
        {"F1", "Help"},
        {keys({"cmd+N", "cmd+O", "cmd+S", "cmd+shift+S"}), "New / Open / Save / Save As"},
        {keys({"cmd+Z", "cmd+shift+Z"}), "Undo / Redo"},
        {keys({"cmd+alt+C"}), "Copy All (flattened)"},
        {keys({"cmd+shift+D"}), "Duplicate"},
        {keys({"cmd+K", "cmd+shift+X", "cmd+shift+T"}), "Crop / Trim / Flatten"},
        {keys({"cmd+shift+R", "cmd+R"}), "Resize / Rotate"},
        {keys({"cmd+0", "cmd+shift+0"}) + " / " + shortcut_text("cmd++") + " " + shortcut_text("cmd+-"),
         "Actual size / Fit / Zoom"},
        {keys({"cmd+1", "cmd+2", "cmd+3"}), "Library / Effects / Properties"},
        {keys({"cmd+alt+T"}), "Show/Hide Sidebar"},
        {keys({"cmd+]", "cmd+["}), "Next / previous capture"},
        {tools({"tool+A", "tool+T", "tool+D", "tool+U"}), "Arrow, Text, Callout, Shape"},
        {tools({"tool+F", "tool+I", "tool+C", "tool+L"}), "Fill, Stamp, Crop, Selection"},
        {tools({"tool+W", "tool+X", "tool+P", "tool+H"}), "Magic Wand, Cut Out, Pen, Highlighter"},
        {tools({"tool+S", "tool+E", "tool+B", "tool+V", "tool+M"}), "Step, Eraser, Blur, Move, Magnify"},
        {tools({"tool+Y", "tool+O", "tool+N", "tool+G"}), "Simplify, Spotlight, Line, Grab Text"},
        {"Shift + drag", "Perfect square / straight line"},
        {"Alt + drag", "Resize from center"},
        {"Arrows (Shift = 10 px)", "Nudge object"},
        {"Space + drag / scroll", "Pan"},
    };
}

namespace {

bool is_text_field_command(const vocabulary::Action& action) {
    return std::holds_alternative<a::Undo>(action) || std::holds_alternative<a::Redo>(action) ||
           std::holds_alternative<a::SelectAll>(action) ||
           std::holds_alternative<a::DeselectAll>(action);
}

}  // namespace

void dispatch_keys(frame::FrameInput& input, bool text_focus,
                   std::vector<vocabulary::Action>& actions) {
    if (!text_focus) {
        for (const frame::Event& e : input.events()) {
            if (e.kind == frame::Event::Kind::Cut) actions.emplace_back(a::Cut{});
            if (e.kind == frame::Event::Kind::Copy) actions.emplace_back(a::Copy{});
            if (e.kind == frame::Event::Kind::Paste) actions.emplace_back(a::Paste{});
        }
    }

    const auto table = shortcuts();
    frame::ShortcutRegistry registry;  // stable by modifier count, most first
    for (std::size_t i = 0; i < table.size(); ++i)
        registry.add(static_cast<frame::ShortcutRegistry::Id>(i), table[i].keys);
    const auto taken = registry.take(input, [&](frame::ShortcutRegistry::Id id) {
        return !(text_focus && is_text_field_command(table[id].action));
    });
    for (const auto id : taken) actions.push_back(table[id].action);
    if (text_focus) return;

    for (std::size_t i = 1; i < core::k_tool_count; ++i) {
        const auto tool = static_cast<core::Tool>(i);
        const auto letter = tool_letter(tool);
        if (!letter) continue;
        frame::Shortcut keys;
        keys.alt = true;
        keys.key = static_cast<frame::Key>(static_cast<int>(frame::Key::A) + (*letter - 'A'));
        if (input.consume_shortcut(keys)) actions.emplace_back(a::SelectTool{tool});
    }
}

namespace {

// Escape on an image lets go of one thing, the first that applies: a text
// edit (it is finished, keeping what was typed), a pending crop, a polygon
// being drawn, the pixel selection, the object selection.
void escape_chain(model::EditorDoc& image) {
    if (image.text_edit) {
        image.commit_text_edit();
    } else if (image.crop) {
        image.crop.reset();
    } else if (!image.polygon_points.empty()) {
        image.polygon_points.clear();
    } else if (image.pixel_selection) {
        image.pixel_selection.reset();
    } else {
        image.selected.clear();
    }
}

// The arrows move the selected objects by 1 image pixel, 10 with Shift;
// arrows pressed together add up to one move (one undo step).
void nudge_with_arrows(const frame::FrameInput& input, model::EditorDoc& image) {
    const float step = input.modifiers().shift ? 10.0f : 1.0f;
    float dx = 0, dy = 0;
    if (input.key_pressed(frame::Key::Left)) dx -= step;
    if (input.key_pressed(frame::Key::Right)) dx += step;
    if (input.key_pressed(frame::Key::Up)) dy -= step;
    if (input.key_pressed(frame::Key::Down)) dy += step;
    if ((dx != 0 || dy != 0) && !image.selected.empty()) image.nudge(dx, dy);
}

}  // namespace

void handle_shortcuts(frame::Context& context, model::AppModel& app,
                      std::vector<vocabulary::Action>& actions) {
    frame::FrameInput& input = context.input();
    const bool text_focus = context.wants_keyboard();
    dispatch_keys(input, text_focus, actions);
    if (text_focus) return;

    // Shift+Delete is the older Cut, already taken as the cut command.
    bool del = input.key_pressed(frame::Key::Backspace);
    for (const frame::Event& e : input.events())
        if (e.kind == frame::Event::Kind::Key && e.pressed && e.key == frame::Key::Delete &&
            !e.modifiers.shift)
            del = true;
    const bool enter = input.key_pressed(frame::Key::Enter);
    const bool escape = input.key_pressed(frame::Key::Escape);
    if (app.show_library || app.active >= app.items.size()) return;
    auto* image = std::get_if<model::EditorDoc>(&app.items[app.active]);
    // FIXME: Space and the arrows play and step a video once videos play.
    if (!image) return;
    // FIXME: the pixel selection's Delete acts on the editor's pixel
    // selection once the editor keeps it.
    if (del) actions.emplace_back(a::Delete{});
    if (escape) escape_chain(*image);
    if (enter && (app.tool == core::Tool::crop || image->crop)) actions.emplace_back(a::Crop{});
    nudge_with_arrows(input, *image);
}

}  // namespace qy::app::menus
