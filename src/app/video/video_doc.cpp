/*
 * Keeps the state of one open video from its file to playback and saving. A reader, opened here or
 * handed over later through opened(), gives up its info and then moves into the decoder's worker,
 * which supplies the poster and the frames. Cutting, undo and redo replace whole lists of cuts;
 * cut_selection() leaves them sorted and disjoint, which playback and kept_ranges() build on.
 * Positions, selections and cuts are in seconds, while the decoder is asked by frame index.
 */
#include "app/video/video_doc.hpp"

#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/resample.hpp"
#include "core/basics/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

namespace qy::app::video_tab {

namespace {
constexpr std::string_view k_log_target = "quillotype::video";
}  // namespace

// [SECTION] Texts

std::string clock_text(double seconds) {
    const double x = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    // The minutes saturate as an unsigned 32-bit count would.
    constexpr double k_max_tenths = 600.0 * std::numeric_limits<std::uint32_t>::max() + 599.0;
    const auto tenths = saturate_round<std::uint64_t>(std::min(x * 10.0, k_max_tenths));
    const std::uint64_t minutes = tenths / 600;
    return fmt::format("{}:{:04.1f}", minutes, static_cast<double>(tenths % 600) / 10.0);
}

double kept_length(double duration, const std::vector<std::pair<double, double>>& cuts) {
    double kept = std::isfinite(duration) ? duration : 0.0;
    for (const auto& [start, end] : cuts) kept -= end - start;
    return kept > 0 ? kept : 0.0;
}

// [SECTION] Opening

MediaFacts media_facts(const std::filesystem::path& path) {
    MediaFacts facts;
    auto reader = VideoReader::open(path);
    if (!reader) return facts;
    facts.duration_secs = std::chrono::duration<double>(reader->info().duration).count();
    facts.width = reader->info().width;
    facts.height = reader->info().height;
    // A frame that cannot be decoded leaves out only the poster; the length and size stay.
    if (auto frame = reader->frame(0)) facts.poster = std::move(*frame);
    return facts;
}

VideoDoc::VideoDoc(VideoDoc&&) noexcept = default;
VideoDoc& VideoDoc::operator=(VideoDoc&&) noexcept = default;
VideoDoc::~VideoDoc() = default;

VideoDoc VideoDoc::open(std::filesystem::path path, std::optional<std::string> library_id) {
    VideoDoc doc = opening_of(std::move(path), std::move(library_id));
    doc.opened(VideoReader::open(doc.path));
    return doc;
}

VideoDoc VideoDoc::opening_of(std::filesystem::path path, std::optional<std::string> library_id) {
    VideoDoc doc;
    doc.path = std::move(path);
    doc.library_id = std::move(library_id);
    doc.opening = true;
    return doc;
}

void VideoDoc::opened(Result<VideoReader> result) {
    opening = false;
    if (result) {
        // The info is copied before the reader moves into the worker, since a moved-from reader is
        // no longer a source for it.
        info = result->info();
        decoder.emplace(FrameWorker::start(std::move(*result)));
        open_error.reset();
        return;
    }
    decoder.reset();
    info.reset();
    open_error = result.error().to_string();
    log::warn(k_log_target, "cannot play {}: {}", lossy_utf8(path.string()), *open_error);
}

VideoDoc VideoDoc::described(std::filesystem::path path, const VideoInfo& info) {
    VideoDoc doc;
    doc.path = std::move(path);
    doc.info = info;
    return doc;
}

std::string VideoDoc::title() const {
    if (name) return *name;
    const std::filesystem::path file = path.filename();
    if (file.empty() || file == "." || file == "..") return "Video";
    return lossy_utf8(file.string());
}

std::string VideoDoc::info_label() const {
    if (!info) return open_error.value_or("");
    return fmt::format("{} × {}  •  {:.0f} fps  •  {}  •  {}", info->width, info->height, info->fps,
                       clock_text(kept_length()), lossy_utf8(path.string()));
}

const core::RgbaImage* VideoDoc::poster_image(const Wake& wake) {
    if (poster) return &*poster;
    if (!decoder) return nullptr;
    // Set before the poster is asked for, so the decoder already knows whom to wake when it is
    // done.
    if (wake) decoder->set_wake(wake);
    poster = decoder->take_poster(k_poster_side);
    return poster ? &*poster : nullptr;
}

bool VideoDoc::ask_frame(FrameDone done) {
    if (!decoder) return false;
    decoder->ask(playhead_frame(), std::move(done));
    return true;
}

// [SECTION] Cuts and their history

void VideoDoc::push_undo() {
    undo_stack.push_back(cuts);
    redo_stack.clear();
}

void VideoDoc::undo() {
    if (undo_stack.empty()) return;
    // The current list goes to the redo history as the last recorded one takes its place; the
    // emptied slot is then popped.
    redo_stack.push_back(std::exchange(cuts, std::move(undo_stack.back())));
    undo_stack.pop_back();
}

void VideoDoc::redo() {
    if (redo_stack.empty()) return;
    undo_stack.push_back(std::exchange(cuts, std::move(redo_stack.back())));
    redo_stack.pop_back();
}

void VideoDoc::cut_selection() {
    const auto taken = std::exchange(selection, std::nullopt);
    if (!taken) return;
    const float lo = std::min(taken->first, taken->second);
    const float hi = std::max(taken->first, taken->second);
    // Written as a negation so that a NaN length is dropped too, before anything reaches the undo
    // history.
    if (!(hi - lo >= k_min_cut)) return;
    push_undo();
    cuts.push_back({lo, hi});
    // Sorted by start, the cuts merge in one pass: beside a cut of 1–3 s, a selection of 2–5 s
    // gives 1–5 s, and one of 3–4 s, which only touches it, gives 1–4 s.
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) {
        return std::is_lt(std::strong_order(a.start, b.start));
    });
    std::vector<Cut> merged;
    for (const Cut& c : cuts) {
        if (!merged.empty() && c.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, c.end);
        else
            merged.push_back(c);
    }
    cuts = std::move(merged);
    // The end of the selection, not of the merged cut, which may reach further; playback then
    // skips the rest.
    position = std::min(hi, duration());
}

void VideoDoc::restore_cuts() {
    push_undo();
    cuts.clear();
}

// [SECTION] Playback

void VideoDoc::toggle_playback() {
    if (play_anchor) {
        play_anchor.reset();
        return;
    }
    if (position >= duration() - k_restart_window) position = 0;
    // The GUI time is not known here. With NaN the first advance_playback() call records its own
    // time without moving, so the wait for that frame is not played.
    play_anchor = PlayAnchor{std::numeric_limits<double>::quiet_NaN(), position};
}

void VideoDoc::advance_playback(double now) {
    if (!play_anchor) return;
    if (std::isnan(play_anchor->time)) {
        play_anchor->time = now;
        return;
    }
    float p = static_cast<float>(static_cast<double>(play_anchor->position) + (now - play_anchor->time));
    const auto inside = std::find_if(cuts.begin(), cuts.end(),
                                     [p](const Cut& c) { return c.start <= p && p < c.end; });
    if (inside != cuts.end()) {
        // With a cut of 2–4 s, p = 2.1 jumps to 4 and playback counts on from there. One jump is
        // enough, since cut_selection() joins cuts that touch.
        play_anchor = PlayAnchor{now, inside->end};
        p = inside->end;
    }
    const float d = duration();
    if (p >= d) {
        position = d;
        play_anchor.reset();
        return;
    }
    position = p;
}

void VideoDoc::step_frame(int direction) {
    // Playback stops first, else the next advance_playback() call would overwrite the new position
    // from the old anchor.
    play_anchor.reset();
    const float f = info ? std::max(info->fps, 1.0f) : 30.0f;
    position = std::min(std::max(position + static_cast<float>(direction) / f, 0.0f), duration());
}

// [SECTION] Derived values

float VideoDoc::duration() const {
    if (!info) return 0;
    const auto ns = info->duration.count() > 0 ? static_cast<std::uint64_t>(info->duration.count()) : 0;
    return static_cast<float>(ns % 1'000'000'000) / 1e9f + static_cast<float>(ns / 1'000'000'000);
}

float VideoDoc::cut_total() const {
    float total = 0;
    for (const Cut& c : cuts) total += c.end - c.start;
    return total;
}

float VideoDoc::kept_length() const { return std::max(duration() - cut_total(), 0.0f); }

std::uint64_t VideoDoc::playhead_frame() const {
    if (!info) return 0;
    const float f = std::max(info->fps, 1.0f);
    const auto index = saturate_floor<std::uint64_t>(position * f);
    // At the very end the product lies one past the last frame: 10 s at 30 fps gives 300, limited
    // to 299 of 300 frames.
    return std::min(index, info->frame_count > 0 ? info->frame_count - 1 : 0);
}

std::optional<std::vector<qy::capture::video::edit::TimeRange>> VideoDoc::kept_ranges() const {
    using qy::capture::video::edit::Duration;
    if (cuts.empty()) return std::nullopt;
    std::vector<qy::capture::video::edit::TimeRange> out;
    auto add = [&](float s, float e) {
        out.push_back({Duration::from_seconds(s), Duration::from_seconds(e)});
    };
    float r = 0;
    for (const Cut& c : cuts) {
        // A cut at 0 leaves no empty range before it: cuts of 0–2 and 5–6 s in 10 s keep 2–5 and
        // 6–10. A video cut away whole gives an empty list, which differs from the absent value
        // for no cuts.
        if (r < c.start) add(r, c.start);
        r = c.end;
    }
    if (r < duration()) add(r, duration());
    return out;
}

}  // namespace qy::app::video_tab
