#pragma once
// One open video, the state behind a video tab: its decoder (the frame
// reader on a worker of its own), the cut ranges with their undo and redo
// history, playback, the timeline selection and the Create GIF options. Cuts
// never touch the file; a save writes a new one. Everything here lives on
// the GUI thread; pictures (the poster, the frames, the filmstrip's
// thumbnails) are made on workers and become textures in the window that
// draws them.

#include "app/vocabulary/tab_id.hpp"
#include "app/video/filmstrip.hpp"
#include "app/video/frame_worker.hpp"
#include "capture/video/edit/ranges.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::app::video_tab {

using qy::capture::video::reader::VideoInfo;
using qy::capture::video::reader::VideoReader;

// The longest side of the poster, in pixels.
inline constexpr std::uint32_t k_poster_side = 200;
// Selections shorter than this (seconds) are dropped instead of cut.
inline constexpr float k_min_cut = 0.02f;
// Play pressed this close to the end (seconds) starts again from 0.
inline constexpr float k_restart_window = 0.05f;

struct GifOptions {
    std::uint32_t fps = 12;          // the window offers 5 … 30
    std::uint32_t max_width = 800;   // pixels; the window offers 160 … 1920
    bool loop_forever = true;
    bool dither = true;
};

// A removed stretch of the video, seconds.
struct Cut {
    float start = 0;
    float end = 0;
    bool operator==(const Cut&) const = default;
};

// Present while the video plays: the input time the position was taken at
// (NaN: the next frame's input time) and that position.
struct PlayAnchor {
    double time = 0;
    float position = 0;
};

// "m:ss.s" of a number of seconds, rounded to tenths before the minutes are
// split off (59.96 reads 1:00.0, never 0:60.0); negative and NaN read 0.
std::string clock_text(double seconds);

// A duration less its cut ranges, never below 0.
double kept_length(double duration, const std::vector<std::pair<double, double>>& cuts);

// What the library records of a new video file: its length and size, and
// frame 0 as its thumbnail; zeros and no poster when it cannot be read.
struct MediaFacts {
    double duration_secs = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<core::RgbaImage> poster;
};
MediaFacts media_facts(const std::filesystem::path& path);

class VideoDoc {
public:
    // Opens the reader on `path` (on this thread) and starts the decoder; a
    // file that cannot be read gives a document without decoder or info
    // whose `open_error` says why.
    static VideoDoc open(std::filesystem::path path, std::optional<std::string> library_id);
    // A document whose reader a worker is still opening (`opening`): it
    // has neither decoder nor error until `opened` hands it the result.
    static VideoDoc opening_of(std::filesystem::path path, std::optional<std::string> library_id);
    // The reader (the decoder starts with it), or why there is none (also
    // logged as a warning).
    void opened(Result<VideoReader> result);
    // A document of a video known only by its information (no decoder):
    // what cutting, playback and the labels need.
    static VideoDoc described(std::filesystem::path path, const VideoInfo& info);

    // Compiled once in video_doc.cpp (the reader and the cuts behind them).
    VideoDoc(VideoDoc&&) noexcept;
    VideoDoc& operator=(VideoDoc&&) noexcept;
    ~VideoDoc();

    // The library name, else the file name (extension included), else
    // "Video" for paths that end without one ("/", "..").
    std::string title() const;
    // "{w} × {h}  •  {fps} fps  •  {kept length}  •  {path}", or the open
    // error when the file could not be read.
    std::string info_label() const;
    // Frame 0 at most k_poster_side pixels on its longer side, asked of the
    // decoder on first use (`wake` is called when it is there); none without
    // a decoder, while it is made, or while frame 0 fails (asked again).
    const core::RgbaImage* poster_image(const Wake& wake = {});
    // Asks the decoder for the frame at the playhead; `done` runs once on
    // its thread with the frame or the failure. False without a decoder.
    bool ask_frame(FrameDone done);

    // The cut history. Every change of `cuts` but undo and redo records the
    // previous list first and empties the redo history.
    void push_undo();
    void undo();
    void redo();
    // Turns the selection into a cut (merged with the cuts it overlaps or
    // touches) and moves the playhead to its end; the selection goes.
    void cut_selection();
    void restore_cuts();

    // Playback. `now` is the GUI input time in seconds.
    void toggle_playback();
    void advance_playback(double now);
    void step_frame(int direction);
    bool playing() const { return play_anchor.has_value(); }

    // Duration D in seconds (0 without info).
    float duration() const;
    float cut_total() const;
    float kept_length() const;
    // ⌊position × max(fps, 1)⌋ limited to the last frame.
    std::uint64_t playhead_frame() const;
    // What a save keeps: the gaps between the cuts from 0 to D, or none
    // when there are no cuts.
    std::optional<std::vector<qy::capture::video::edit::TimeRange>> kept_ranges() const;

    vocabulary::TabId tab = vocabulary::TabId::fresh();
    std::filesystem::path path;
    std::optional<std::string> library_id;
    std::optional<std::string> name;  // the library item's display name
    std::optional<FrameWorker> decoder;
    // Present exactly when decoder is not, once the reader was tried.
    std::optional<std::string> open_error;
    bool opening = false;  // the reader is being opened on a worker
    std::optional<core::RgbaImage> poster;
    std::vector<Cut> cuts;
    std::vector<std::vector<Cut>> undo_stack;  // most recent last, unbounded
    std::vector<std::vector<Cut>> redo_stack;
    std::optional<Filmstrip> filmstrip;  // started by the view on first display
    std::optional<PlayAnchor> play_anchor;
    // The view's frame texture: its name once it exists, the frame it holds,
    // and the frame last asked of the decoder.
    std::optional<std::string> frame_texture;
    std::uint64_t frame_texture_index = 0;
    std::optional<std::uint64_t> frame_requested;
    // Frames decoded for Save Frame, waiting for the view's next frame.
    std::shared_ptr<FrameMailbox> saved_frames = std::make_shared<FrameMailbox>();
    std::optional<float> drag_anchor;
    std::optional<VideoInfo> info;  // present exactly when decoder is
    // While a drag runs (start, current) in either order; after it (lo, hi).
    std::optional<std::pair<float, float>> selection;
    float position = 0;
    GifOptions gif;
    bool gif_window_open = false;
    bool save_requested = false;

private:
    VideoDoc() = default;
};

}  // namespace qy::app::video_tab
