/*
 * Turns a frame's key presses into actions and supplies the key texts that the menus and the
 * shortcuts card show. The command table feeds both sides: shortcuts parses its rows into
 * bindings, which dispatch_keys matches and in_app_command searches, while shortcut_list prints
 * rows of the same table. Each frame enters through handle_shortcuts, which runs dispatch_keys
 * first and then offers the remaining keys to the active image or video. Commands are appended to
 * the caller's list; playback, Escape and nudging change the open item at once.
 */
#include "app/menus/shortcuts.hpp"

#include "app/frame/frame.hpp"
#include "app/frame/shortcuts.hpp"
#include "app/menus/menus.hpp"
#include "app/model/app_model.hpp"
#include "app/vocabulary/commands.hpp"
#include "core/model/presets.hpp"

#include <array>
#include <tuple>

namespace qy::app::menus {

namespace a = vocabulary::action;
using vocabulary::parse_shortcut;

// Walks the alternatives of ActionVariant at compile time and pairs alternative N with table row
// N. The table and the variant must therefore keep the same order, or a key would run another
// row's command.
std::vector<ShortcutEntry> shortcuts() {
    std::vector<ShortcutEntry> out;
    out.reserve(38);
    const auto rows = vocabulary::commands();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        auto add = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
            using T = std::variant_alternative_t<N, vocabulary::ActionVariant>;
            const vocabulary::Command& row = rows[N];
            // A key press carries no data, so only actions that can be built from nothing get a
            // binding. The test must be a constexpr one, as the construction below would not
            // compile for the others.
            if constexpr (std::is_default_constructible_v<T>) {
                // Leaves only the lambda for this row, and the fold goes on with the next. Cut,
                // copy and paste reach dispatch_keys as input events instead.
                if (row.clipboard_key) return;
                for (std::string_view text : {row.shortcut, row.alternate})
                    if (!text.empty())
                        out.push_back({std::string(text), parse_shortcut(text),
                                       vocabulary::Action(std::in_place_index<N>)});
            }
        };
        (add(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::variant_size_v<vocabulary::ActionVariant>>{});
    return out;
}

std::optional<vocabulary::Action> in_app_command(std::string_view global_shortcut) {
    const frame::Shortcut wanted = parse_shortcut(global_shortcut);
    // Without this test a text that names no known key could match a table entry whose key is
    // Unknown too.
    if (wanted.key == frame::Key::Unknown) return std::nullopt;
    // Cmd is Ctrl here: compare the keys that are held.
    auto held = [](const frame::Shortcut& s) {
        // "Cmd+Shift+S" and "Ctrl+Shift+S" both become (true, false, true, S) and so compare
        // equal.
        return std::tuple(s.command || s.ctrl, s.alt, s.shift, s.key);
    };
    // The first match in table order wins. The table is a fresh copy that lives as long as the
    // loop, so its action can be moved out.
    for (auto& entry : shortcuts())
        if (held(entry.keys) == held(wanted)) return std::move(entry.action);
    return std::nullopt;
}

// A stored "Ctrl+Shift+S" comes back as "Ctrl+Shift+S (outside Quillotype)", because the window's
// table binds those keys to Save As. An empty hotkey stays empty.
std::string global_shortcut_text(std::string_view hotkey) {
    std::string out(hotkey);
    if (!out.empty() && in_app_command(hotkey)) out += " (outside Quillotype)";
    return out;
}

std::vector<std::pair<std::string, std::string>> shortcut_list() {
    namespace v = vocabulary;
    using Tool = core::Tool;
    auto key = [](const v::Command& row) { return display_shortcut(row.shortcut); };
    // Takes pointers because an initializer list cannot hold references. Only a row's first
    // shortcut is shown, never its alternate.
    auto keys = [&](std::initializer_list<const v::Command*> rows) {
        std::string out;
        for (const v::Command* row : rows) {
            if (!out.empty()) out += " / ";
            out += key(*row);
        }
        return out;
    };
    // A tool row names the tools and shows their Alt letters, both from the
    // tool catalogue.
    auto tools = [](std::initializer_list<Tool> list) {
        std::pair<std::string, std::string> row;
        for (const Tool tool : list) {
            if (!row.first.empty()) row.first += ", ";
            if (!row.second.empty()) row.second += ", ";
            // The nth key and the nth name belong to the same tool. A tool without a letter shows
            // "Alt+?", which keeps the two lists in step.
            row.first += std::string("Alt+") + tool_letter(tool).value_or('?');
            row.second += core::tools::label(tool);
        }
        return row;
    };
    // The capture rows show the default presets' global shortcuts.
    const auto presets = core::CapturePreset::defaults();
    // Looks a default preset up by its exact name. If a default is renamed without changing the
    // rows below, its row stays but shows no keys.
    auto capture = [&](std::string_view name, std::string description)
        -> std::pair<std::string, std::string> {
        for (const auto& p : presets)
            if (p.name == name) return {global_shortcut_text(p.hotkey.value_or("")), description};
        return {"", description};
    };
    using v::command_of;
    namespace a = v::action;
    // The card shows the rows in this order. Zoom In and Zoom Out are joined by a space, not a
    // slash, so that the three slash-separated parts line up with "Actual size / Fit / Zoom".
    return {
        capture("All-in-One", "All-in-One capture"),
        capture("Region Image", "Image capture"),
        capture("Screen Video", "Video capture"),
        capture("Window", "Window capture"),
        capture("Menu (delayed)", "Menu (delayed) capture"),
        capture("Grab Text", "Grab Text"),
        {"F / M / H", "\u2014 during selection: fullscreen / magnifier / help"},
        {"Enter / Esc", "\u2014 during selection: capture / clear or cancel"},
        {"Arrows / Shift+Arrows, Shift+drag", "\u2014 during selection: move / resize, square"},
        {key(command_of<a::ShowHelp>()), "Help"},
        {keys({&command_of<a::NewImage>(), &command_of<a::Open>(), &command_of<a::Save>(),
               &command_of<a::SaveAs>()}),
         "New / Open / Save / Save As"},
        {keys({&command_of<a::Undo>(), &command_of<a::Redo>()}), "Undo / Redo"},
        {key(command_of<a::CopyAll>()), "Copy All (flattened)"},
        {key(command_of<a::Duplicate>()), "Duplicate"},
        {keys({&command_of<a::Crop>(), &command_of<a::Trim>(), &command_of<a::Flatten>()}),
         "Crop / Trim / Flatten"},
        {keys({&command_of<a::ResizeImage>(), &command_of<a::Rotate90>()}), "Resize / Rotate"},
        {keys({&command_of<a::ActualSize>(), &command_of<a::ZoomToFit>()}) + " / " +
             key(command_of<a::ZoomIn>()) + " " + key(command_of<a::ZoomOut>()),
         "Actual size / Fit / Zoom"},
        {keys({&command_of<a::ShowLibrary>(), &command_of<a::ToggleEffects>(),
               &command_of<a::ToggleProperties>()}),
         "Library / Effects / Properties"},
        {key(command_of<a::ToggleSidebar>()), "Show/Hide Sidebar"},
        {keys({&command_of<a::NextItem>(), &command_of<a::PreviousItem>()}),
         "Next / previous capture"},
        tools({Tool::Arrow, Tool::Text, Tool::Callout, Tool::Shape}),
        tools({Tool::Fill, Tool::Stamp, Tool::Crop, Tool::Selection}),
        tools({Tool::MagicWand, Tool::CutOut, Tool::Pen, Tool::Highlighter}),
        tools({Tool::Step, Tool::Eraser, Tool::Blur, Tool::Move, Tool::Magnify}),
        tools({Tool::Simplify, Tool::Spotlight, Tool::Line, Tool::GrabText}),
        {"Shift + drag", "Perfect square / straight line"},
        {"Alt + drag", "Resize from center"},
        {"Arrows (Shift = 10 px)", "Nudge object"},
        {"Space + drag / scroll", "Pan"},
    };
}

namespace {

// The table commands that a focused text field handles itself; dispatch_keys leaves their keys in
// the input for it.
bool is_text_field_command(const vocabulary::Action& action) {
    return std::holds_alternative<a::Undo>(action) || std::holds_alternative<a::Redo>(action) ||
           std::holds_alternative<a::SelectAll>(action) ||
           std::holds_alternative<a::DeselectAll>(action);
}

}  // namespace

void dispatch_keys(frame::FrameInput& input, bool text_focus,
                   std::vector<vocabulary::Action>& actions) {
    if (!text_focus) {
        // Clipboard commands arrive as event kinds of their own and are appended in the order of
        // the events, before the table's commands.
        for (const frame::Event& e : input.events()) {
            if (e.kind == frame::Event::Kind::Cut) actions.emplace_back(a::Cut{});
            if (e.kind == frame::Event::Kind::Copy) actions.emplace_back(a::Copy{});
            if (e.kind == frame::Event::Kind::Paste) actions.emplace_back(a::Paste{});
        }
    }

    const auto table = shortcuts();
    frame::ShortcutRegistry registry;  // stable by modifier count, most first
    // An entry's index in table serves as its id, so the filter and the loop below must use this
    // same table. Trying the most modifiers first means that a binding with Shift comes before one
    // on the same key without it.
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
        // Counts from Key::A: 'T' - 'A' is 19, which gives the key 19 places after A. This needs A
        // to Z to be consecutive in frame::Key and the catalogue letters to be capitals; a small
        // 't' would give 51.
        keys.key = static_cast<frame::Key>(static_cast<int>(frame::Key::A) + (*letter - 'A'));
        if (input.consume_shortcut(keys)) actions.emplace_back(a::SelectTool{tool});
    }
}

namespace {

// Escape on an image lets go of one thing, the first that applies: a text
// edit (it is finished, keeping what was typed), a pending crop, a polygon
// being drawn, the pixel selection, the object selection.
void escape_chain(model::EditorDoc& image) {
    // Each press takes one step. With a crop pending and objects selected, the first Escape drops
    // the crop and the second clears the selection.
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
    // Opposite arrows cancel out, and then nudge is not called at all. Shift with Right and Down
    // gives a single move by (10, 10).
    if ((dx != 0 || dy != 0) && !image.selected.empty()) image.nudge(dx, dy);
}

}  // namespace

void handle_shortcuts(frame::Context& context, model::AppModel& app,
                      std::vector<vocabulary::Action>& actions) {
    frame::FrameInput& input = context.input();
    const bool text_focus = context.wants_keyboard();
    // Must come before the keys below, since it takes the table's presses out of the input. It
    // also runs with text focus, so that commands the field does not use still work.
    dispatch_keys(input, text_focus, actions);
    if (text_focus) return;

    // Shift+Delete is the older Cut, already taken as the cut command.
    bool del = input.key_pressed(frame::Key::Backspace);
    // Reads the events because each carries the modifiers of its own press. Delete and Backspace
    // share one flag, so both in one frame give a single Delete action.
    for (const frame::Event& e : input.events())
        if (e.kind == frame::Event::Kind::Key && e.pressed && e.key == frame::Key::Delete &&
            !e.modifiers.shift)
            del = true;
    const bool enter = input.key_pressed(frame::Key::Enter);
    const bool escape = input.key_pressed(frame::Key::Escape);
    // Guards the indexing below, as active can be out of range when no tab is open. The table's
    // commands are already in the list by now, so they also work in the Library view.
    if (app.show_library || app.tabs.active >= app.tabs.items.size()) return;
    if (auto* video = std::get_if<model::VideoDoc>(&app.tabs.items[app.tabs.active])) {
        if (input.key_pressed(frame::Key::Space)) video->toggle_playback();
        if (input.key_pressed(frame::Key::Left)) video->step_frame(-1);
        if (input.key_pressed(frame::Key::Right)) video->step_frame(+1);
        // A video ends here, so the image keys below never reach it.
        return;
    }
    auto* image = std::get_if<model::EditorDoc>(&app.tabs.items[app.tabs.active]);
    if (!image) return;
    // FIXME: the pixel selection's Delete acts on the editor's pixel
    // selection once the editor keeps it.
    if (del) actions.emplace_back(a::Delete{});
    if (escape) escape_chain(*image);
    // Tested after escape_chain: if Escape in the same frame dropped the pending crop, Enter
    // queues Crop only while the Crop tool is current.
    if (enter && (app.tool == core::Tool::Crop || image->crop)) actions.emplace_back(a::Crop{});
    nudge_with_arrows(input, *image);
}

}  // namespace qy::app::menus
