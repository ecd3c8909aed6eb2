/*
 * Writes a video or a GIF to its target and reports the outcome. save_video chooses between a
 * plain copy, a cut and an H.265 transcode, while export_gif picks source frames by time and
 * decodes one ahead of the one being written. The start functions run either job on a detached
 * thread, and both end in report, which calls done and then wake. Those callbacks therefore run on
 * the worker's thread, or on the caller's when no thread could be started.
 */
#include "app/video/save_video.hpp"

#include "capture/gif.hpp"
#include "capture/video/edit/export_trimmed.hpp"
#include "capture/video/edit/files.hpp"
#include "capture/video/hevc.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "core/basics/file.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/resample.hpp"
#include "core/basics/utf8.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

namespace qy::app::video_tab {

namespace fs = std::filesystem;
using qy::capture::video::reader::VideoReader;

// [SECTION] Saving a video

namespace {

// The source's bytes and permission bits into a replacement of the target,
// which takes its place only once complete.
Result<void> copy_movie(const fs::path& source, const fs::path& target) {
    const core::file::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return fail("reading {}: {}", source.string(), std::strerror(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail("reading {}: {}", source.string(), std::strerror(errno));
    // Begun only after the source has been opened and examined, so an unreadable source fails
    // before the target is involved.
    auto out = QY_TRY(core::file::Replacement::begin(target));
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        // A signal that interrupts the call before any data arrives is no error; the read is
        // simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("reading {}: {}", source.string(), std::strerror(errno));
        if (n == 0) break;
        // write may accept less than it was given. If it takes 600000 of 1048576 bytes, the next
        // call starts at offset 600000 with the remaining 448576.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return fail("writing {}: {}", out.temp_path().string(), std::strerror(errno));
            done += w;
        }
    }
    // Set before the commit, so the target does not appear with other permissions first. The mask
    // drops the file type bits: 0100644 becomes 0644.
    if (::fchmod(out.fd(), st.st_mode & 07777) != 0)
        return fail("writing {}: {}", out.temp_path().string(), std::strerror(errno));
    return out.commit();
}

// The H.264 write of the source to `output`: the file itself when nothing is
// cut, the kept ranges encoded again otherwise.
Result<void> write_h264(const fs::path& source, const fs::path& output,
                        const std::optional<std::vector<TimeRange>>& kept) {
    if (!kept) {
        if (qy::capture::video::edit::same_file(source, output)) return ok();  // already saved
        return copy_movie(source, output);
    }
    return qy::capture::video::edit::export_trimmed(source, output, *kept,
                                                [](std::uint64_t, std::uint64_t) {});
}

// Saves can run at once on their own threads, so each takes a number atomically; with the process
// id it keeps their temporary names apart.
std::atomic<std::uint64_t> g_hevc_saves{0};

}  // namespace

// The temporary lies in the target's folder and keeps its extension: for "/v/a.mov", process 41
// and n = 3 it is "/v/.qy-save-41.3.mov". An extension that is empty or not UTF-8 becomes "mp4".
fs::path hevc_temporary(const fs::path& target, std::uint64_t n) {
    const std::string name = target.filename().string();
    const std::size_t dot = name == ".." ? std::string::npos : name.rfind('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    if (ext.empty() || lossy_utf8(ext) != ext) ext = "mp4";
    return target.parent_path() / fmt::format(".qy-save-{}.{}.{}", ::getpid(), n, ext);
}

Result<void> save_video(const fs::path& source, const fs::path& target,
                        const std::optional<std::vector<TimeRange>>& kept, bool hevc) {
    if (!hevc) return write_h264(source, target, kept);
    // With nothing cut, one transcode straight from the source is enough. A cut needs two passes:
    // the kept ranges go to a temporary, which is then transcoded to the target.
    if (!kept) return qy::capture::video::hevc::transcode_hevc(source, target);
    const fs::path temp = hevc_temporary(target, g_hevc_saves.fetch_add(1));
    Result<void> result = write_h264(source, temp, kept);
    // Skipped when the cut failed, so the caller gets that first error.
    if (result) result = qy::capture::video::hevc::transcode_hevc(temp, target);
    std::error_code ignored;
    // Runs after success and failure alike. The error_code overload does not throw for a file that
    // is missing or cannot be removed, and the save's own result stands.
    fs::remove(temp, ignored);
    return result;
}

// [SECTION] The GIF's frames

std::uint32_t gif_frame_rate(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 1, k_gif_max_fps); }

std::pair<std::uint32_t, std::uint32_t> gif_size(std::uint32_t max_width, std::uint32_t width,
                                                 std::uint32_t height) {
    // Zero means no limit, and a smaller video is never enlarged. Past this line width is greater
    // than max_width, so the division below cannot be by zero.
    if (max_width == 0 || max_width >= width) return {width, height};
    const double h = static_cast<double>(max_width) * height / width;
    // 1920 × 1080 limited to 480 gives 480 × 270. A very flat video could round to height 0, hence
    // the minimum of 1.
    return {max_width, std::max<std::uint32_t>(saturate_round<std::uint32_t>(h), 1)};
}

namespace {

// The timing of a GIF of [start, end) seconds at `fps` frames a second.
struct GifTiming {
    double start = 0, end = 0;
    double fps = 1;

    std::uint64_t count() const {
        // A started frame counts as a whole one: 1.05 s at 10 frames a second gives 10.5 and so 11
        // frames.
        return std::max<std::uint64_t>(saturate_ceil<std::uint64_t>((end - start) * fps), 1);
    }
    // Frame k: its time, and its delay rounded from the start of the range
    // so that the delays add up without drift.
    std::pair<double, std::uint16_t> at(std::uint64_t k) const {
        const double t = start + static_cast<double>(k) / fps;
        // The last frame is cut off at the end of the range: in that 1.05 s example, frame 10 runs
        // from 1.0 to 1.05 s and gets 5 hundredths.
        const double u = std::min(start + static_cast<double>(k + 1) / fps, end);
        // At 30 frames a second from 0 the boundaries 3.33, 6.67 and 10 round to 3, 7 and 10,
        // giving delays of 3, 4 and 3 hundredths. Rounding each delay alone would give 3 every
        // time and run fast.
        const double cs = std::round(100 * (u - start)) - std::round(100 * (t - start));
        return {t, saturate_cast<std::uint16_t>(std::clamp(cs, 1.0, 65535.0))};
    }
};

// The source frame on screen at t: the last whose time is at most
// ⌊t × timescale⌋, frame 0 before them all.
std::uint64_t frame_at(double t, std::span<const std::uint64_t> times, std::uint32_t timescale) {
    const auto tick = saturate_floor<std::uint64_t>(t * timescale);
    // The binary search needs ascending times. With times 0, 3000, 6000 and a timescale of 90000,
    // t = 0.05 is about tick 4500; the first later time is at position 2, so frame 1 is on screen.
    const auto after = std::upper_bound(times.begin(), times.end(), tick);
    return after == times.begin() ? 0 : static_cast<std::uint64_t>(after - times.begin() - 1);
}

}  // namespace

std::vector<GifFrame> plan_gif(double start, double end, std::uint32_t fps,
                               std::span<const std::uint64_t> times, std::uint32_t timescale) {
    // Uses the same timing and frame lookup as export_gif, but takes fps as given. It must not be
    // 0, since frame times are divided by it; gif_frame_rate guarantees at least 1.
    const GifTiming timing{start, end, static_cast<double>(fps)};
    std::vector<GifFrame> out;
    for (std::uint64_t k = 0; k < timing.count(); ++k) {
        const auto [t, delay] = timing.at(k);
        out.push_back({frame_at(t, times, timescale), delay});
    }
    return out;
}

Result<void> export_gif(const fs::path& source, const fs::path& target, const GifSettings& settings) {
    VideoReader reader = QY_TRY(VideoReader::open(source));
    const auto& info = reader.info();
    const double length = std::chrono::duration<double>(info.duration).count();
    double s = 0, e = length;
    if (settings.range) {
        // Both ends are limited to the video's length: of a 10 s video, 8–12 s becomes 8–10 s,
        // while 11–12 s collapses to 10–10 s and is refused below.
        s = std::min(settings.range->start.seconds(), length);
        e = std::min(settings.range->end.seconds(), length);
    }
    if (!(s < e)) return fail("empty GIF range");
    const GifTiming timing{s, e, static_cast<double>(gif_frame_rate(settings.fps))};
    const auto [w, h] = gif_size(settings.max_width, info.width, info.height);
    auto writer = QY_TRY(qy::capture::gif::GifWriter::create(target, w, h, settings.loop_forever, settings.dither));
    writer.share_palette_across_frames();
    // Frame k decoded and fitted to the GIF's size. A frame of the right
    // size is copied: the reader reuses its own for the next one.
    auto fetch = [&](std::uint64_t k) -> Result<core::RgbaImage> {
        const core::RgbaImage* frame =
            QY_TRY(reader.frame_view(frame_at(timing.at(k).first, reader.times(), reader.timescale())));
        if (frame->width() == w && frame->height() == h) return core::RgbaImage(*frame);
        return core::resample::resize(*frame, w, h, core::resample::Filter::Lanczos3);
    };
    // The next frame is decoded while this one is quantised and written.
    std::future<Result<core::RgbaImage>> next = std::async(std::launch::async, fetch, std::uint64_t{0});
    for (std::uint64_t k = 0; k < timing.count(); ++k) {
        Result<core::RgbaImage> frame = next.get();
        if (!frame) return Failure{std::move(frame).error()};
        // Started only after get() has returned, so no two fetches use the reader at the same
        // time.
        if (k + 1 < timing.count()) next = std::async(std::launch::async, fetch, k + 1);
        // An early return here is possible while the next fetch still runs. The future from
        // std::async waits for it in its destructor, and next is destroyed before the reader and
        // the fetch lambda it uses.
        QY_TRY(writer.add_frame(*frame, timing.at(k).second));
    }
    return std::move(writer).finish();
}

// [SECTION] Workers

namespace {

void report(const SaveDone& done, const Wake& wake, const fs::path& target,
            const Result<void>& result) {
    // done comes before wake so that the GUI, once woken, can find the result in place. The path
    // passes through lossy_utf8 because a file name need not be valid UTF-8.
    if (done) done(result ? Result<std::string>(lossy_utf8(target.string()))
                          : Result<std::string>(fail(result.error())));
    if (wake) wake();
}

template <typename Order, typename Run>
void start_detached(Order order, Run run) {
    // The order is shared rather than moved into the thread: if std::thread throws, the catch
    // block still needs its callbacks and target to report the failure.
    auto shared = std::make_shared<Order>(std::move(order));
    try {
        std::thread([shared, run] { run(*shared); }).detach();
    } catch (const std::system_error& e) {
        report(shared->done, shared->wake, shared->target,
               fail("no thread for the export: {}", e.what()));
    }
}

}  // namespace

// Blocks until the file is written or has failed; the save runs while the arguments are evaluated,
// before report is entered.
void run_save_worker(const SaveOrder& order) {
    report(order.done, order.wake, order.target,
           save_video(order.source, order.target, order.kept, order.hevc));
}

void run_gif_worker(const GifOrder& order) {
    report(order.done, order.wake, order.target, export_gif(order.source, order.target, order.settings));
}

// Returns without waiting for the export; errors from the export reach the caller only through
// done.
void start_save_worker(SaveOrder order) { start_detached(std::move(order), run_save_worker); }
void start_gif_worker(GifOrder order) { start_detached(std::move(order), run_gif_worker); }

}  // namespace qy::app::video_tab
