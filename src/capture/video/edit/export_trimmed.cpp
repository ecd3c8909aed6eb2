#include "capture/video/edit/export_trimmed.hpp"

#include "capture/video/edit/encode_sink.hpp"
#include "capture/video/edit/files.hpp"
#include "capture/video/edit/frame_plan.hpp"
#include "capture/video/edit/pcm_range_reader.hpp"
#include "capture/video/mp4/parser.hpp"
#include "capture/video/reader/video_reader.hpp"
#include "core/basics/file.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace qy::capture::video::edit {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view k_log = "qy_capture::video::edit";

// Copies the compressed audio samples whose decode time lies in the kept
// ranges; the track is dropped when none does.
Result<void> copy_audio_samples(mp4::Mp4Writer& writer, const mp4::Track& track, int file,
                                std::span<const TimeRange> ranges) {
    writer.set_passthrough_audio(track.timescale, track.sample_entry);
    std::vector<std::uint8_t> buffer;
    bool any = false;
    for (const TimeRange& r : ranges) {
        const auto from = saturate_cast<std::uint64_t>(r.start.seconds() * track.timescale);
        const auto to = saturate_cast<std::uint64_t>(r.end.seconds() * track.timescale);
        for (const mp4::Sample& s : track.samples) {
            if (s.dts < from || s.dts >= to) continue;
            QY_TRY(mp4::read_at(file, s.offset, s.size, buffer));
            QY_TRY(writer.write_passthrough_audio_sample(buffer, s.duration));
            any = true;
        }
    }
    if (!any) writer.clear_audio();
    return ok();
}

// Decoded frames handed from the decoding thread to the encoding one, at
// most k_ahead at a time so memory stays a few frames whatever the length.
class FrameQueue {
public:
    static constexpr std::size_t k_ahead = 2;

    // False when the consumer has given up.
    bool push(Result<RgbaImage> frame) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_frames.size() < k_ahead || m_closed; });
        if (m_closed) return false;
        m_frames.push_back(std::move(frame));
        m_changed.notify_all();
        return true;
    }
    Result<RgbaImage> pop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_frames.empty(); });
        Result<RgbaImage> frame = std::move(m_frames.front());
        m_frames.pop_front();
        m_changed.notify_all();
        return frame;
    }
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Result<RgbaImage>> m_frames;
    bool m_closed = false;
};

// Decodes the planned frames on a second thread while this one encodes, so
// the two codecs run side by side; each still works one frame at a time, in
// plan order. The reader belongs to the decoding thread until this returns.
Result<void> encode_plan(reader::VideoReader& reader, std::span<const PlannedFrame> plan,
                         EncodeSink& sink, const ExportProgress& progress) {
    FrameQueue queue;
    std::thread decoder;
    try {
        decoder = std::thread([&] {
            for (const PlannedFrame& p : plan) {
                Result<RgbaImage> frame = reader.take_frame(p.frame);
                const bool failed = !frame;
                if (!queue.push(std::move(frame)) || failed) return;
            }
        });
    } catch (const std::system_error& e) {
        return fail("cannot start a decoding thread: {}", e.what());
    }
    const std::vector<std::uint64_t> durations = planned_durations(plan);
    Result<void> done = ok();
    for (std::size_t k = 0; k < plan.size() && done; ++k) {
        Result<RgbaImage> frame = queue.pop();
        if (!frame) {
            done = Failure{std::move(frame).error()};
            break;
        }
        // The very first frame is a key frame in any case.
        done = sink.push(*frame, durations[k], plan[k].first_of_range && k > 0);
        if (done && progress) progress(k + 1, plan.size());
    }
    queue.close();
    decoder.join();
    return done;
}

}  // namespace

Result<void> export_trimmed(const fs::path& source, const fs::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress) {
    std::optional<reader::VideoReader> reader = QY_TRY(reader::VideoReader::open(source));
    const reader::VideoInfo info = reader->info();
    const std::vector<TimeRange> ranges = normalize_ranges(kept, Duration::from(info.duration));
    if (ranges.empty()) return fail("nothing to export: the kept ranges are empty");

    // Onto its own source the movie goes to a sibling first, beside the file
    // itself when the output is a link, so the final rename stays in its folder.
    const bool onto_source = same_file(source, output);
    fs::path replaced = output;
    if (onto_source)
        if (auto resolved = core::file::resolve_links(output)) replaced = *resolved;
    const fs::path target = onto_source ? trim_sibling(replaced) : output;

    const std::vector<PlannedFrame> plan =
        plan_frames(reader->times(), reader->timescale(), reader->end_ticks(), info.frame_count, ranges);
    if (plan.empty()) return fail("no frames in the kept ranges");

    const FrameSize size = encoded_size(info.width, info.height);
    const std::uint32_t rate = trim_frame_rate(info.fps);
    EncodeSink sink = QY_TRY(EncodeSink::create(target, size.width, size.height, rate, k_trim_timescale));
    QY_TRY(encode_plan(*reader, plan, sink, progress));
    mp4::Mp4Writer writer = QY_TRY(std::move(sink).finish());

    bool mov = container_for(output);
    if (const auto& audio = reader->movie().audio) {
        if (!audio->pcm) {
            QY_TRY(copy_audio_samples(writer, *audio, reader->file(), ranges));
        } else {
            const mp4::PcmLayout& pcm = *audio->pcm;
            core::file::Fd again(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
            if (!again)
                return Failure{error("{}", std::strerror(errno)).context(fmt::format("opening {}", source.string()))};
            PcmRangeReader pcm_reader = PcmRangeReader::create(std::move(again), pcm, ranges);
            QY_TRY(writer.add_pcm_audio(pcm.rate, pcm.channels, std::move(pcm_reader).into_source()));
            if (!mov) {
                log::warn(k_log, "PCM audio requires QuickTime; writing a QuickTime file at {}",
                          output.string());
                mov = true;
            }
        }
    }
    // The source is closed before anything replaces it.
    reader.reset();

    QY_TRY(writer.write_file(target, mov));
    if (!onto_source) return ok();
    if (::rename(target.c_str(), replaced.c_str()) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return Failure{error("{}", std::strerror(err)).context(fmt::format("replacing {}", output.string()))};
    }
    return ok();
}

}  // namespace qy::capture::video::edit
