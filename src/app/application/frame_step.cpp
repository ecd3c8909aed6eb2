// One frame of the main window: the logic step (theme, jobs, queued
// commands, the autosave timer), the drawing order of panels and the central
// area, the close request, and the work done at exit.

#include "app/application/empty_state.hpp"
#include "app/application/quillotype_app.hpp"
#include "app/dialogs/capture_window.hpp"
#include "app/frame/panels.hpp"
#include "app/library/sidebar.hpp"
#include "app/menus/menu_bar.hpp"
#include "app/dialogs/dialog.hpp"
#include "app/menus/shortcuts.hpp"
#include "app/model/image_dialogs.hpp"
#include "app/panels/effects_panel.hpp"
#include "app/panels/properties_panel.hpp"
#include "app/panels/style_bar.hpp"
#include "app/panels/style_editing.hpp"
#include "app/panels/toolbar.hpp"
#include "app/shell/palette.hpp"
#include "app/video/video_ui.hpp"
#include "core/basics/log.hpp"
#include "core/render/render.hpp"

#include <imgui.h>

#include <algorithm>
#include <utility>

namespace qy::app::application {

using model::EditorDoc;
using model::Item;
using model::PendingDoc;
using model::VideoDoc;
using vocabulary::Action;
namespace action = vocabulary::action;
namespace dialog = vocabulary::dialog;

namespace {

// Exit waits this long for autosaves still being written before it writes
// the same items itself.
constexpr double k_exit_autosave_wait = 10.0;

}  // namespace

// [SECTION] Logic

void QuillotypeApp::logic(frame::Context& context) {
    model.set_now(context.time());
    for (const frame::Event& e : context.input().events())
        if (e.kind == frame::Event::Kind::FocusChanged) m_focused = e.pressed;
    if (applied_theme != model.settings.theme) {
        shell::apply(model.settings.theme);
        applied_theme = model.settings.theme;
    }
    poll_jobs(context);
    model.run_pending();
    window_requests(context);
    model.tabs.read_when_due();
    // The save waits only while a pointer button is down (a drag).
    const ImGuiIO& io = ImGui::GetIO();
    const bool held =
        std::any_of(std::begin(io.MouseDown), std::end(io.MouseDown), [](bool d) { return d; });
    using Pointer = model::Autosave::Pointer;
    if (auto wait = model.autosave.timer(held ? Pointer::Held : Pointer::Free))
        context.request_redraw_after(*wait);
    // Answers and time-lapse deadlines are seen without user input; the
    // toolbar's spinners turn while a capture or a background job runs.
    if (model.services.capture->busy() || model.timelapse || model.status)
        context.request_redraw_after(0.1);
    // A Paste waiting for a Copy All is retried each frame until it lands.
    if (model.sharing.copies_flattening()) context.request_redraw_after(0.05);
}

std::optional<Action> QuillotypeApp::in_app_command_for(const std::string& preset_id) const {
    for (const auto& p : model.settings.presets)
        if (p.id == preset_id && p.hotkey) return menus::in_app_command(*p.hotkey);
    return std::nullopt;
}

void QuillotypeApp::poll_jobs(frame::Context& context) {
    model.sync_presets();
    for (auto& event : model.services.capture->poll())
        handle_capture_event(context, std::move(event));
    if (model.services.shortcuts)
        for (auto& id : model.services.shortcuts->poll()) {
            // The desktop hands us the keys even while our own window has
            // the focus; there the editor's table says what they mean. The
            // focus is asked of the window system as the keys arrive: the
            // last focus event may not have reached this frame yet.
            if (m_focused && context.has_focus_now())
                if (auto command = in_app_command_for(id)) {
                    model.pending.push_back(std::move(*command));
                    continue;
                }
            model.pending.emplace_back(action::CaptureWithPresetNamed{std::move(id)});
        }
    model.files.poll();
    model.drain_jobs();
    timelapse_step(context);
}

void QuillotypeApp::execute(frame::Context& context, Action action) {
    model.execute(std::move(action));
    window_requests(context);
}

void QuillotypeApp::window_requests(frame::Context& context) {
    if (std::exchange(model.quit_requested, false)) context.close();
    if (auto slug = std::exchange(model.help_requested, std::nullopt)) help.show_article(*slug);
    for (const auto tab : std::exchange(model.tabs.closed, {})) {
        canvas.fx_rebuilds.erase(tab);
        video_tab::drop_video_textures(context.textures(), tab);
    }
    library_ui.sync(model, context.textures());
}

// [SECTION] Drawing

void QuillotypeApp::ui(frame::Context& context) {
    model.set_now(context.time());
    std::vector<Action> actions;
    // A dialog or file chooser owns the keyboard while it is open: no
    // shortcut acts and no key reaches the canvas or its text edit behind it.
    // Preferences is a window beside the main one, not a modal.
    const bool modal =
        (model.dialog.has_value() && !std::holds_alternative<dialog::Preferences>(*model.dialog)) ||
        (model.services.file_dialogs && model.services.file_dialogs->busy());
    canvas.behind_modal = modal;
    // Keys first: a press taken by a shortcut never reaches a widget.
    if (!modal) menus::handle_shortcuts(context, model, actions);

    // Files dropped on the window, in drop order; a drop without a path is
    // not a file.
    for (const auto& path : context.input().dropped_files())
        if (!path.empty()) actions.emplace_back(action::OpenPath{path});

    draw_panels(context, actions);
    draw_central(context, actions);
    const bool capture_window = draw_capture_window(context, actions);
    // The built-in file dialog goes above the application's dialog, which
    // waits (kept as it is) while a file is chosen.
    if (!model.services.file_dialogs || !model.services.file_dialogs->draw(context))
        dialogs::show_dialog(model, context, actions);
    if (model.capture_window.typing_shortcut) model.hold_hotkeys = true;
    shell::help::show(help, shell::help::HelpColors::from(shell::current().dark),
                      ImVec2(context.width(), context.height()));
    show_toasts(context);

    for (auto& a : actions) execute(context, std::move(a));
    // A capture started in this pass: the Capture window leaves the screen
    // now, before the helper reads it.
    if (capture_window && model.services.capture->busy())
        frame::hide_child(context, dialogs::capture_window::k_window_id);
    handle_close_request(context);
    // The placeholders are read from the next logic step on.
    if (!std::exchange(model.tabs.first_frame_drawn, true) &&
        std::any_of(model.tabs.items.begin(), model.tabs.items.end(),
                    [](const Item& item) { return std::holds_alternative<PendingDoc>(item); }))
        context.request_redraw();
}

void QuillotypeApp::draw_panels(frame::Context& context, std::vector<Action>& actions) {
    const bool dark = shell::current().dark;
    const shell::UiPalette p = shell::ui_palette(dark);
    const ImU32 bar = shell::to_imgui(p.entry(shell::k_palette_bar));
    const ImU32 side = shell::to_imgui(p.entry(shell::k_palette_panel));

    frame::PanelOptions menubar;
    menubar.fill = shell::to_imgui(p.entry(shell::k_palette_menubar));
    menubar.padding = ImVec2(6, 1);
    // The menu bar's content is one row of menu titles.
    const float menubar_height = std::max(20.0f, ImGui::GetFrameHeight() + 2.0f);
    frame::begin_side_panel("menubar", frame::Side::Top, menubar_height, menubar);
    menus::menu_bar(model, actions);
    frame::end_panel();

    if (model.settings.show_tray) {
        frame::PanelOptions o;
        o.fill = side;
        o.padding = ImVec2(0, 0);
        o.resizable = true;
        o.min_size = 160;
        o.max_size = 320;
        frame::begin_side_panel("sidebar", frame::Side::Left, 200, o);
        library_ui::sidebar(context, model, library_ui, card_thumbs, actions);
        frame::end_panel();
    }

    frame::PanelOptions toolbar;
    toolbar.fill = bar;
    toolbar.padding = ImVec2(12, 0);
    frame::begin_side_panel("toolbar", frame::Side::Top, 56, toolbar);
    panels::toolbar(model, actions);
    frame::end_panel();

    frame::PanelOptions style_bar;
    style_bar.fill = bar;
    style_bar.padding = ImVec2(14, 0);
    frame::begin_side_panel("style-bar", frame::Side::Bottom, 48, style_bar);
    panels::style_bar(model, actions);
    frame::end_panel();

    if (model.show_library || !model.tabs.active_image()) return;
    frame::PanelOptions right;
    right.fill = side;
    right.padding = ImVec2(10, 10);
    right.resizable = true;
    right.min_size = 96;
    right.scroll = true;
    EditorDoc* image = model.tabs.active_image();
    if (model.settings.show_effects_panel) {
        frame::begin_side_panel("effects", frame::Side::Right, 280, right);
        panels::effects_panel(image->document, model.settings.my_colors);
        frame::end_panel();
    }
    if (model.settings.show_properties) {
        frame::begin_side_panel("properties", frame::Side::Right, 290, right);
        panels::properties_panel(model.settings, model.tool, panel_state, &context.textures(),
                                 actions, image);
        frame::end_panel();
    }
}

bool QuillotypeApp::draw_capture_window(frame::Context& context, std::vector<Action>& actions) {
    const bool shown = model.capture_window.open && !model.services.capture->busy() &&
                       !model.services.capture->main_hidden() && !context.minimized() &&
                       model.services.clock->monotonic() >= model.capture_window_after;
    if (!shown) {
        model.capture_window.typing_shortcut = false;
        return false;
    }
    dialogs::capture_window::show(context, model.capture_window,
                                  {model.settings, actions, [this] { model.save_settings_now(); }});
    return true;
}

void QuillotypeApp::draw_central(frame::Context& context, std::vector<Action>& actions) {
    if (model.show_library) {
        library_ui::library_ui(context, model, library_ui, actions);
        return;
    }
    const bool dark = shell::current().dark;
    frame::PanelOptions o;
    o.padding = ImVec2(0, 0);
    o.fill = shell::to_imgui(shell::ui_palette(dark).entry(shell::k_palette_canvas));
    frame::begin_central_panel("central", o);
    if (VideoDoc* video = model.tabs.active_video()) {
        draw_video(context, *video, actions);
    } else if (const auto* pending =
                   model.tabs.active < model.tabs.items.size()
                       ? std::get_if<PendingDoc>(&model.tabs.items[model.tabs.active])
                       : nullptr) {
        centred_note(pending->title, "Opening…");
    } else if (EditorDoc* image = model.tabs.active_image()) {
        draw_image(context, *image, actions);
    } else {
        empty_state(EmptyStateColors::for_theme(dark), actions);
    }
    frame::end_panel();
}

// The open video's tab; its dialogs go through the model's file requests.
void QuillotypeApp::draw_video(frame::Context& context, VideoDoc& video,
                               std::vector<Action>& actions) {
    const video_tab::VideoViewEnv env{model.settings, [this] { model.save_settings_now(); },
                                  model.now()};
    const auto asked = video_tab::video_ui(context, ImGui::GetWindowPos(), ImGui::GetWindowSize(), video,
                                       env, actions);
    if (asked.save_video) model.tabs.ask_video_save(video.tab);
    if (asked.export_gif) model.tabs.ask_gif_export(video.tab);
}

// The canvas of the open image, then what it asked of the application.
void QuillotypeApp::draw_image(frame::Context& context, EditorDoc& image,
                               std::vector<Action>& actions) {
    // The colour controls and the canvas meet in the context's memory.
    ImGuiContext* imgui = ImGui::GetCurrentContext();
    canvas.eyedropper_pending = [imgui] { return panels::eyedropper_pending(imgui).has_value(); };
    canvas.finish_eyedropper = [imgui](std::optional<core::Color> c) {
        panels::finish_eyedropper(imgui, c);
    };
    editor::canvas_ui(context, ImGui::GetWindowPos(), ImGui::GetWindowSize(), image, model.settings,
                      model.tool, canvas, actions);
    serve_editor_requests(image);
}

void QuillotypeApp::serve_editor_requests(EditorDoc& image) {
    for (editor::EditorRequest& request : std::exchange(image.requests, {})) {
        if (auto* message = std::get_if<editor::Message>(&request))
            model.toast(std::move(message->text));
        // A click without a drag grabs the whole image.
        if (auto* grab = std::get_if<editor::GrabText>(&request))
            model.recognition.start_grab_text(grab->area ? std::optional<core::Rect>(grab->rect)
                                                         : std::nullopt);
        // A double-click on a step badge retypes its value.
        if (auto* step = std::get_if<editor::EditStepValue>(&request))
            if (auto asked = qy::app::model::image_dialogs::step_value_dialog(image.document, step->id))
                model.dialog = std::move(*asked);
        if (auto* edit = std::get_if<editor::EditImageText>(&request))
            (void)model.recognition.start_ocr_lines(model::job::OcrLines::Purpose::EditText, edit->at.x,
                                                    edit->at.y);
    }
}

// [SECTION] Close and exit

void QuillotypeApp::handle_close_request(frame::Context& context) {
    if (!context.close_requested() || model.quit_confirmed) return;
    model.save_settings_and_index();
    // Files of their own with unsaved changes, and captures that exist only
    // as a tab (no library took them): both would be lost by quitting.
    const std::size_t count = static_cast<std::size_t>(
        std::count_if(model.tabs.items.begin(), model.tabs.items.end(),
                      [&](const Item& item) { return model.tabs.would_lose_work(item); }));
    if (count == 0 || !model.settings.check_unsaved_on_quit) return;
    context.cancel_close();
    model.dialog = dialog::UnsavedChanges{count};
}

void QuillotypeApp::save(frame::Context&) { model.save_settings_and_index(); }

void QuillotypeApp::on_exit(frame::Context&) {
    if (model.library) model.autosave.save_library_items_now(k_exit_autosave_wait);
    model.save_settings_and_index();
}

}  // namespace qy::app::application
