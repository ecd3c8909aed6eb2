#pragma once
// The timeline's arithmetic, apart from drawing: where a time lies across
// its width and back, where its ticks fall, how a filmstrip tile crops its
// thumbnail, and what the pointer's gestures do to the document.

#include <cstdint>
#include <utility>
#include <vector>

namespace qy::app::video_tab {

class VideoDoc;

// A timeline from x = left over `width` points for a video of T seconds
// (T = max(D, 0.001)).
struct TimelineScale {
    float left = 0;
    float width = 1;
    float length = 0.001f;

    static TimelineScale of(float left, float width, float duration);
    float x(float t) const;  // left + clamp(t / T, 0, 1) · width
    float t(float x) const;  // clamp((x − left) / width, 0, 1) · T
};

// Seconds between ticks: 30 beyond 120 s, 5 beyond 30 s, 1 beyond 8 s, else
// 0.5; then ten times larger until at most one tick falls per point of
// `width` (a file lasting a century would otherwise draw 10^8 lines).
double tick_step(double length, double width);
// The ticks' times: 0, step, 2·step, … up to and including T.
std::vector<double> tick_times(double length, double width);

// The part of a thumbnail (texture coordinates u0, v0, u1, v1) that fills a
// tile of tile_w × tile_h without distortion, centred.
struct TileCrop {
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
};
TileCrop tile_crop(float texture_w, float texture_h, float tile_w, float tile_h);

// What the pointer did on the timeline in one frame, at time `t` when the
// pointer's position is known.
struct TimelineInput {
    bool has_pointer = false;
    float t = 0;
    float drag_from = 0;  // where the drag's press was, for drag_started
    bool drag_started = false;
    bool dragging = false;
    bool clicked = false;
    bool drag_stopped = false;
};
// Applies the gestures in their order: a drag starts at its press and
// stops playback; dragging scrubs and selects beyond 0.5 % of T; a click
// moves the playhead, clears the selection and re-anchors playback; a
// stopped drag stores its selection ordered.
void apply_timeline_input(VideoDoc& doc, const TimelineInput& in);

}  // namespace qy::app::video_tab
