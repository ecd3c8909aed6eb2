/*
 * Draws a video tab for one GUI frame and passes the user's gestures on to the document.
 * video_ui() first settles what the tab can show, then advances playback, asks the decoder for the
 * playhead's frame and uploads whatever frame has arrived, so the picture may trail the playhead.
 * Below it the timeline is drawn and its gestures applied before the control row reads the
 * document. Results of background work come back through the decoder, the filmstrip and the
 * saved-frames mailbox, each given a wake call for the GUI. Saving and GIF export are only
 * returned as requests.
 */
#include "app/video/video_ui.hpp"

#include "app/frame/items.hpp"
#include "app/frame/panels.hpp"
#include "app/shell/fallback_glyphs.hpp"
#include "app/shell/icons.hpp"
#include "app/shell/palette.hpp"
#include "app/video/save_dialog.hpp"
#include "app/video/timeline.hpp"
#include "capture/video/hevc.hpp"
#include "core/model/document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qy::app::video_tab {

namespace {

using shell::Icon;

// Entry n of the theme's palette, as ImGui takes it.
ImU32 entry(bool dark, int n) { return shell::to_imgui(shell::ui_palette(dark).entry(n)); }

constexpr float k_drag_points = 3;  // pointer travel that makes a press a drag
constexpr float k_row_height = 30;
constexpr float k_gap = 8;

// Multiples of 1/32 are exact in a float at screen sizes, so adding or subtracting them later
// brings no rounding: 10.02 becomes 10.03125.
ImVec2 round32(ImVec2 v) {
    return ImVec2(std::round(v.x * 32) / 32, std::round(v.y * 32) / 32);
}

void centred_label(ImVec2 pos, ImVec2 size, const std::string& text, ImU32 color) {
    shell::want_glyphs(text);
    // Leaves 20 points free on either side; an area narrower than 90 points still wraps at 50, not
    // at zero or below.
    const float wrap = std::max(size.x - 40, 50.0f);
    const ImVec2 t = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
    const ImVec2 at(pos.x + (size.x - t.x) / 2, pos.y + (size.y - t.y) / 2);
    ImGui::SetCursorScreenPos(at);
    ImGui::PushTextWrapPos(at.x + wrap);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    frame::note_item(text);
}

// The few widgets of the tab, each recorded under its label for the harness.
bool button(const char* label, const char* tooltip = nullptr) {
    const bool clicked = ImGui::Button(label);
    frame::note_item(label);
    if (tooltip && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    return clicked;
}

void slider(const char* label, std::uint32_t& value, int lo, int hi) {
    // ImGui edits an int, so a copy is changed and written back only when the slider moves; a
    // value outside lo … hi stays until then.
    int v = static_cast<int>(value);
    ImGui::SetNextItemWidth(220);
    if (ImGui::SliderInt(label, &v, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp))
        value = static_cast<std::uint32_t>(std::clamp(v, lo, hi));
    frame::note_item(label);
}

void checkbox(const char* label, bool& value) {
    ImGui::Checkbox(label, &value);
    frame::note_item(label);
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

// [SECTION] Timeline

void draw_filmstrip(frame::Context& context, ImDrawList* list, VideoDoc& doc, const Wake& wake,
                    ImVec2 min, ImVec2 max) {
    // Needs doc.info, which video_ui() checks before it draws the timeline.
    if (!doc.filmstrip) doc.filmstrip = Filmstrip::start(doc.path, doc.info->frame_count, wake);
    auto& textures = context.textures();
    for (auto& [i, image] : doc.filmstrip->take()) {
        const std::string name = filmstrip_texture_name(doc.tab, i);
        // A slot is marked only after its upload worked, so the loop below skips those that have
        // no picture yet.
        if (textures.set_rgba(name, image)) doc.filmstrip->textures[i] = name;
    }
    const float tile = (max.x - min.x) / static_cast<float>(k_filmstrip_slots);
    for (std::size_t i = 0; i < k_filmstrip_slots; ++i) {
        if (!doc.filmstrip->textures[i]) continue;
        const auto handle = textures.get(*doc.filmstrip->textures[i]);
        if (!handle) continue;
        const ImVec2 a(min.x + static_cast<float>(i) * tile, min.y + 4);
        const ImVec2 b(min.x + static_cast<float>(i + 1) * tile, max.y - 4);
        const TileCrop c = tile_crop(static_cast<float>(handle->width),
                                     static_cast<float>(handle->height), b.x - a.x, b.y - a.y);
        frame::draw_texture(list, *handle, a, b, ImVec2(c.u0, c.v0), ImVec2(c.u1, c.v1),
                            shell::to_imgui(shell::k_filmstrip_tint));
    }
}

void draw_timeline(frame::Context& context, VideoDoc& doc, const Wake& wake, ImVec2 min,
                   ImVec2 max, bool dark) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const TimelineScale s = TimelineScale::of(min.x, max.x - min.x, doc.duration());
    // Later shapes cover earlier ones, so the order of drawing is the stacking: panel, thumbnails,
    // ticks, cuts, selection and last the playhead. The scale limits each x to the timeline, so a
    // time beyond T lands on its edge.
    list->AddRectFilled(min, max, entry(dark, shell::k_palette_panel), 6);
    draw_filmstrip(context, list, doc, wake, min, max);
    const ImU32 tick = entry(dark, shell::k_palette_secondary_text);
    for (const double t : tick_times(s.length, s.width)) {
        const float x = s.x(static_cast<float>(t));
        list->AddLine(ImVec2(x, max.y - 8), ImVec2(x, max.y), tick, 1);
    }
    for (const Cut& c : doc.cuts) {
        const float a = s.x(c.start), b = s.x(c.end);
        list->AddRectFilled(ImVec2(a, min.y), ImVec2(b, max.y),
                            shell::to_imgui(shell::k_cut_shade));
        list->AddLine(ImVec2(a, min.y), ImVec2(a, max.y), shell::to_imgui(shell::k_cut_edge), 1);
        list->AddLine(ImVec2(b, min.y), ImVec2(b, max.y), shell::to_imgui(shell::k_cut_edge), 1);
    }
    if (doc.selection) {
        // A running drag stores (start, current), so dragging to the left puts the larger time
        // first.
        const float a = s.x(std::min(doc.selection->first, doc.selection->second));
        const float b = s.x(std::max(doc.selection->first, doc.selection->second));
        list->AddRectFilled(ImVec2(a, min.y), ImVec2(b, max.y),
                            shell::to_imgui(shell::k_selection_tint));
        list->AddRect(ImVec2(a, min.y), ImVec2(b, max.y), shell::to_imgui(shell::k_accent), 0, 0,
                      1.5f);
    }
    const float x = s.x(doc.position);
    list->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), shell::to_imgui(shell::k_prominent), 2);
    list->AddCircleFilled(ImVec2(x, min.y + 4), 5, shell::to_imgui(shell::k_prominent));
}

// The timeline's gestures of this frame; the item is the timeline itself.
TimelineInput timeline_input(const VideoDoc& doc, const TimelineScale& s, bool pressed) {
    const ImGuiIO& io = ImGui::GetIO();
    TimelineInput in;
    const bool active = ImGui::IsItemActive();
    const bool stopped = ImGui::IsItemDeactivated();
    // Without a valid mouse position `t` means nothing and is not applied, though drag_stopped
    // below still counts.
    in.has_pointer = ImGui::IsMousePosValid() && (active || pressed || stopped);
    in.t = s.t(io.MousePos.x);
    in.drag_from = s.t(io.MouseClickedPos[ImGuiMouseButton_Left].x);
    const bool moved = ImGui::IsMouseDragging(ImGuiMouseButton_Left, k_drag_points);
    // True for one frame only: apply_timeline_input() then sets the anchor, and from the next
    // frame on `dragging` takes over.
    in.drag_started = active && moved && !doc.drag_anchor;
    // The release's own motion still scrubs before the drag stops.
    in.dragging = (active || stopped) && doc.drag_anchor.has_value();
    // The release that ends a drag can report the button as pressed too; the anchor, still set in
    // that frame, tells the two apart.
    in.clicked = pressed && !doc.drag_anchor;
    in.drag_stopped = stopped && doc.drag_anchor.has_value();
    return in;
}

// [SECTION] Control row

struct Row {
    float x = 0;
    float y = 0;  // top of the row
    float right = 0;

    // Places the next item of `width` × `height` and moves past it (a
    // tooltip drawn by the item does not disturb the layout).
    void at(float width, float height) {
        // An item 20 points high starts 5 below the row's top. With x = 20 and a width of 30 the
        // next item starts at 58.
        ImGui::SetCursorScreenPos(ImVec2(x, y + (k_row_height - height) / 2));
        x += width + k_gap;
    }
    void text(const std::string& s) {
        shell::want_glyphs(s);
        at(ImGui::CalcTextSize(s.c_str()).x, ImGui::GetTextLineHeight());
        ImGui::TextUnformatted(s.c_str());
        frame::note_item(s);
    }
    // Right-aligned items: the next one stands left of the last.
    void from_right(float width, float height) {
        // With right = 780 an item 100 wide starts at 680 and leaves right at 672 for the next
        // one.
        right -= width;
        ImGui::SetCursorScreenPos(ImVec2(right, y + (k_row_height - height) / 2));
        right -= k_gap;
    }
};

void ask_save_frame(VideoDoc& doc, const Wake& wake) {
    // Runs on the decoder's thread, perhaps after the document was moved or closed, so it holds
    // the shared mailbox and not the document. The frame is the one at the playhead when asked;
    // video_ui() collects it on a later GUI frame.
    doc.ask_frame([box = doc.saved_frames, wake](Result<core::RgbaImage> frame) {
        if (!frame) return;  // nothing to capture
        {
            std::lock_guard lock(box->mutex);
            box->frames.push_back(std::move(*frame));
        }
        // Called after the lock is released, so a GUI thread that wakes at once does not find the
        // mutex held.
        if (wake) wake();
    });
}

void codec_combo(const VideoViewEnv& env) {
    shell::Settings& settings = env.settings;
    const bool before = settings.video_hevc;
    ImGui::SetNextItemWidth(70);
    const bool open = ImGui::BeginCombo("##video-codec", settings.video_hevc ? "H.265" : "H.264");
    frame::note_item("video-codec");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Video format used when saving");
    if (open) {
        const struct {
            const char* label;
            bool hevc;
        } entries[] = {{"H.264 (most compatible)", false},
                       {"H.265 / HEVC (about half the size)", true}};
        for (const auto& e : entries) {
            if (ImGui::Selectable(e.label, settings.video_hevc == e.hevc))
                settings.video_hevc = e.hevc;
            frame::note_item(fmt::format("video-codec:{}", e.label));
        }
        ImGui::EndCombo();
    }
    // Compared with the value from before the list was drawn, so choosing the current entry again
    // saves nothing.
    if (settings.video_hevc != before && env.save_settings) env.save_settings();
}

void control_row(VideoDoc& doc, const VideoViewEnv& env, const Wake& wake, float left,
                 float top, float right, bool dark) {
    Row row{left, top, right};
    row.at(30, 30);
    if (shell::icon_button(doc.playing() ? Icon::Pause : Icon::Play, shell::ButtonLook::Plain,
                           "Play/Pause (Space)", 30)
            .clicked)
        doc.toggle_playback();
    row.text(fmt::format("{} / {}", clock_text(std::max(doc.position, 0.0f)),
                         clock_text(std::max(doc.duration(), 0.0f))));
    if (!doc.cuts.empty()) row.text(fmt::format("({} after cuts)", clock_text(doc.kept_length())));
    // Separator.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(row.x, row.y + 5),
                                        ImVec2(row.x, row.y + k_row_height - 5),
                                        shell::to_imgui(shell::k_video_separator.in(dark)), 1);
    row.x += k_gap + 1;
    if (doc.selection) {
        row.text(fmt::format("Selection {:.2f}s", std::abs(doc.selection->second - doc.selection->first)));
        row.at(28, 28);
        const bool cut =
            shell::icon_button(Icon::Scissors, shell::ButtonLook::Plain, "Cut selection", 28)
                .clicked;
        row.at(button_width("Clear selection"), ImGui::GetFrameHeight());
        const bool clear = button("Clear selection");
        // Both buttons are drawn before either acts, so the selection they stand for is still
        // there while this part of the row is laid out.
        if (cut) doc.cut_selection();
        if (clear) doc.selection.reset();
    } else {
        row.text("Drag on the timeline to select a section to cut");
    }

    const bool hevc = qy::capture::video::hevc::hevc_available();
    // When H.265 is not available the stored choice is left as it is, but the label names plain
    // MP4 and the codec box is left out.
    const char* save = hevc && env.settings.video_hevc ? "Save as MP4 (H.265)\u2026" : "Save as MP4\u2026";
    shell::want_glyphs(save);
    const float frame_h = ImGui::GetFrameHeight();
    // From here on items are placed from the right edge inwards, so the first in the code stands
    // outermost on screen.
    row.from_right(button_width(save), frame_h);
    if (button(save)) doc.save_requested = true;
    if (hevc) {
        row.from_right(70, frame_h);
        codec_combo(env);
    }
    row.from_right(30, 30);
    if (shell::icon_button(Icon::Gif, shell::selected_if(doc.gif_window_open),
                           "Create animated GIF", 30)
            .clicked)
        doc.gif_window_open = !doc.gif_window_open;
    row.from_right(button_width("Save Frame"), frame_h);
    if (button("Save Frame", "Open the current frame as an image capture"))
        ask_save_frame(doc, wake);
    if (!doc.cuts.empty()) {
        row.from_right(button_width("Restore cuts"), frame_h);
        if (button("Restore cuts")) doc.restore_cuts();
    }
}

// [SECTION] Create GIF window

bool gif_window(VideoDoc& doc, ImVec2 centre) {
    bool export_clicked = false;
    // Centred only when it appears, so that it stays where the user drags it.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // A fixed width (the sliders take a share of it), the height fitted.
    ImGui::SetNextWindowSize(ImVec2(420, 0), ImGuiCond_Always);
    const ImGuiWindowFlags flags =
        ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Create GIF", nullptr, flags)) {
        slider("Frames per second", doc.gif.fps, 5, 30);
        slider("Max width", doc.gif.max_width, 160, 1920);
        checkbox("Loop forever", doc.gif.loop_forever);
        checkbox("Dither colors", doc.gif.dither);
        const std::string range = gif_range_text(doc.selection);
        shell::want_glyphs(range);
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(range.c_str());
        ImGui::PopTextWrapPos();
        frame::note_item(range);
        shell::want_glyphs("\u2026");
        // Exporting does not close the window here; only the click is returned. Cancel clears the
        // flag, so the window is gone from the next frame on.
        export_clicked = button("Export GIF\u2026");
        ImGui::SameLine();
        if (button("Cancel")) doc.gif_window_open = false;
    }
    // ImGui needs End() even when Begin() returned false.
    ImGui::End();
    return export_clicked;
}

}  // namespace

// The tab's value keeps the textures of several tabs apart: 7 gives video-frame-7.
std::string frame_texture_name(vocabulary::TabId tab) {
    return fmt::format("video-frame-{}", tab.value);
}

std::string filmstrip_texture_name(vocabulary::TabId tab, std::size_t i) {
    return fmt::format("filmstrip-{}-{}", tab.value, i);
}

// Covers every slot, uploaded or not. The names are rebuilt from the tab alone, so the document
// need not exist any more.
void drop_video_textures(frame::Textures& textures, vocabulary::TabId tab) {
    textures.remove(frame_texture_name(tab));
    for (std::size_t i = 0; i < k_filmstrip_slots; ++i)
        textures.remove(filmstrip_texture_name(tab, i));
}

VideoViewRequests video_ui(frame::Context& context, ImVec2 pos, ImVec2 size, VideoDoc& doc,
                           const VideoViewEnv& env, std::vector<vocabulary::Action>& actions) {
    VideoViewRequests out;
    const bool dark = shell::current().dark;
    ImDrawList* list = ImGui::GetWindowDrawList();
    pos = round32(pos);
    size = round32(size);
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    frame::fill_central(list, pos, end, entry(dark, shell::k_palette_canvas));
    const ImU32 text = entry(dark, shell::k_palette_text);
    if (doc.opening) {
        centred_label(pos, size, "Opening\u2026", text);
        return out;
    }
    if (doc.open_error) {
        centred_label(pos, size, "Cannot play this video: " + *doc.open_error, text);
        return out;
    }
    if (!doc.decoder || !doc.info) return out;
    // Holds only the GUI's handle, since workers may call it after this frame's context is gone.
    const Wake wake = [gui = context.frame().handle()] { gui.wake(); };
    doc.decoder->set_wake(wake);

    // Playback, then the frame at the playhead: asked of the decoder, shown
    // once it is there; until then the last one stays.
    if (doc.play_anchor) {
        // Moves the playhead before the frame index is worked out, so the frame asked for belongs
        // to the new position. The redraw request keeps GUI frames coming; without it playback
        // would wait for other input.
        doc.advance_playback(env.now);
        context.request_redraw();
    }
    const std::uint64_t index = doc.playhead_frame();
    // An empty frame_requested differs from every index, so the first frame is asked for too;
    // after that a resting playhead asks for nothing.
    if (doc.frame_requested != index) {
        doc.decoder->show(index);
        doc.frame_requested = index;
    }
    if (auto shown = doc.decoder->take_shown()) {
        const std::string name = frame_texture_name(doc.tab);
        if (context.textures().set_rgba(name, shown->image)) {
            doc.frame_texture = name;
            // The index of the picture that arrived, which may lie behind the playhead's.
            doc.frame_texture_index = shown->index;
        }
    }
    {
        std::vector<core::RgbaImage> frames;
        {
            std::lock_guard lock(doc.saved_frames->mutex);
            // Swapping keeps the lock short, so the decoder's thread does not wait while the
            // captures are made.
            frames.swap(doc.saved_frames->frames);
        }
        for (auto& f : frames) {
            core::Document document = core::Document::create(std::move(f));
            document.meta.capture_type = core::CaptureType::VideoFrame;
            actions.emplace_back(vocabulary::action::AddCapture{std::move(document)});
        }
    }

    // The picture, fitted and never enlarged; a click plays or pauses.
    const ImVec2 area_min(pos.x + 20, pos.y + 20), area_max(end.x - 20, end.y - 110);
    const auto texture =
        doc.frame_texture ? context.textures().get(*doc.frame_texture) : std::nullopt;
    if (texture && area_max.x > area_min.x && area_max.y > area_min.y) {
        const float w = static_cast<float>(std::max(doc.info->width, 1u));
        const float h = static_cast<float>(std::max(doc.info->height, 1u));
        const float aw = area_max.x - area_min.x, ah = area_max.y - area_min.y;
        // A 1920 × 1080 video in a tab of 1000 × 800 has 960 × 670 points of room; the least of
        // 0.5, 0.62 and 1 draws it at 960 × 540.
        const float scale = std::min({aw / w, ah / h, 1.0f});
        const ImVec2 half(w * scale / 2, h * scale / 2);
        const ImVec2 c((area_min.x + area_max.x) / 2, (area_min.y + area_max.y) / 2);
        const ImVec2 a(c.x - half.x, c.y - half.y), b(c.x + half.x, c.y + half.y);
        frame::draw_texture(list, *texture, a, b);
        ImGui::SetCursorScreenPos(a);
        // ImGui asserts that an invisible button has a size, hence at least one point each way.
        if (ImGui::InvisibleButton("video-click", ImVec2(std::max(b.x - a.x, 1.0f),
                                                         std::max(b.y - a.y, 1.0f))))
            doc.toggle_playback();
        frame::note_item("video-click");
    }

    // The control strip: the timeline, 6 points, the control row.
    const float left = pos.x + 20, right = end.x - 20;
    // The picture's area ends 110 points above the bottom, 10 above the timeline. The timeline
    // takes 56, and after the gap of 6 the 30-point row ends 8 points above the bottom.
    const ImVec2 t0(left, end.y - 100), t1(right, end.y - 100 + 56);
    if (t1.x - t0.x >= 1) {
        ImGui::SetCursorScreenPos(t0);
        const bool pressed = ImGui::InvisibleButton("timeline", ImVec2(t1.x - t0.x, t1.y - t0.y));
        frame::note_item("timeline");
        const TimelineScale s = TimelineScale::of(t0.x, t1.x - t0.x, doc.duration());
        const TimelineInput in = timeline_input(doc, s, pressed);
        draw_timeline(context, doc, wake, t0, t1, dark);
        // Applied after the drawing, so the timeline shows this frame's gesture one frame later,
        // while the control row below already reads its result.
        apply_timeline_input(doc, in);
        control_row(doc, env, wake, left, t1.y + 6, right, dark);
    }

    if (doc.gif_window_open && gif_window(doc, ImVec2(pos.x + size.x / 2, pos.y + size.y / 2)))
        out.export_gif = true;
    // Reading clears the mark, so one click gives one request; the early returns above leave it
    // set until the video can be shown.
    if (std::exchange(doc.save_requested, false)) out.save_video = true;
    return out;
}

}  // namespace qy::app::video_tab
