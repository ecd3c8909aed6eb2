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

#include <tbb/info.h>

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

// Decodes the planned frames on a second thread while this one hands each
// to `consume` (k, frame), so decoding and encoding run side by side; each
// still works one frame at a time, in plan order. The reader belongs to the
// decoding thread until this returns.
template <typename Consume>
Result<void> decode_ahead(reader::VideoReader& reader, std::span<const PlannedFrame> plan,
                          Consume&& consume) {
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
    Result<void> done = ok();
    for (std::size_t k = 0; k < plan.size() && done; ++k) {
        Result<RgbaImage> frame = queue.pop();
        if (!frame) {
            done = Failure{std::move(frame).error()};
            break;
        }
        done = consume(k, *frame);
    }
    queue.close();
    decoder.join();
    return done;
}

// The whole plan through one encoder, in order.
Result<void> encode_plan(reader::VideoReader& reader, std::span<const PlannedFrame> plan,
                         std::span<const std::uint64_t> durations, EncodeSink& sink,
                         const ExportProgress& progress) {
    return decode_ahead(reader, plan, [&](std::size_t k, const RgbaImage& frame) -> Result<void> {
        // The very first frame is a key frame in any case.
        QY_TRY(sink.push(frame, durations[k], plan[k].first_of_range && k > 0));
        if (progress) progress(k + 1, plan.size());
        return ok();
    });
}

// [SECTION] Encoding in segments

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return UINT64_MAX - a < b ? UINT64_MAX : a + b;
}

struct EncodedFrame {
    EncodedSample sample;
    std::uint64_t duration = 0;
};

// What one segment's encoder made: its pictures with their durations (a
// frame without a picture lengthens the one before), the time of frames
// before its first picture, and its parameter sets.
struct SegmentOutput {
    std::vector<EncodedFrame> frames;
    std::uint64_t lead = 0;
    std::optional<std::vector<std::uint8_t>> sps;
    std::optional<std::vector<std::uint8_t>> pps;
};

Result<SegmentOutput> encode_segment(reader::VideoReader& reader, std::span<const PlannedFrame> plan,
                                     std::span<const std::uint64_t> durations, const Segment& segment,
                                     FrameSize size, std::uint32_t rate,
                                     const std::function<bool()>& frame_done) {
    std::unique_ptr<FrameEncoder> encoder = QY_TRY(create_h264_encoder(size.width, size.height, rate));
    SegmentOutput out;
    std::uint64_t clock = segment.start_ms;
    // Decoded and encoded by turns on this thread: the other segments keep
    // the cores busy, and the reader's own picture is encoded where it lies
    // (no copy, no new frame per picture).
    for (std::size_t k = segment.begin; k < segment.end; ++k) {
        const RgbaImage* frame = QY_TRY(reader.frame_view(plan[k].frame));
        const std::uint64_t d = durations[k];
        // A new encoder starts with a key picture; later range starts ask.
        if (plan[k].first_of_range && k > segment.begin) encoder->force_intra_frame();
        const std::uint64_t t = clock;
        clock = add_saturating(clock, ticks_to_millis(d));
        std::optional<EncodedSample> sample = QY_TRY(encoder->encode(*frame, t));
        if (sample)
            out.frames.push_back({std::move(*sample), d});
        else if (out.frames.empty())
            out.lead = add_saturating(out.lead, d);
        else
            out.frames.back().duration = add_saturating(out.frames.back().duration, d);
        if (!frame_done()) return fail("the export stopped");
    }
    out.sps = encoder->sps();
    out.pps = encoder->pps();
    return out;
}

// Writes the segments' pictures one after another as the single sink would:
// each once its duration is final, the first parameter sets for all.
class SegmentJoiner {
public:
    explicit SegmentJoiner(mp4::Mp4Writer writer) : m_writer(std::move(writer)) {}

    // False when the segment's encoder made other parameter sets than the
    // first one (its pictures could not share the track).
    Result<bool> add(SegmentOutput segment) {
        if (segment.sps && segment.pps) {
            if (!m_sps) {
                m_writer.set_parameter_sets(*segment.sps, *segment.pps);
                m_sps = std::move(segment.sps);
                m_pps = std::move(segment.pps);
            } else if (*segment.sps != *m_sps || *segment.pps != *m_pps) {
                return false;
            }
        }
        if (m_pending)
            m_pending->duration = add_saturating(m_pending->duration, segment.lead);
        else
            m_lead = add_saturating(m_lead, segment.lead);
        for (EncodedFrame& f : segment.frames) {
            QY_TRY(write_pending());
            f.duration = add_saturating(f.duration, std::exchange(m_lead, 0));
            m_pending = std::move(f);
        }
        return true;
    }

    Result<mp4::Mp4Writer> finish() && {
        QY_TRY(write_pending());
        return std::move(m_writer);
    }

private:
    Result<void> write_pending() {
        if (!m_pending) return ok();
        const auto d = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(m_pending->duration, 1, UINT32_MAX));
        QY_TRY(m_writer.write_video_sample(m_pending->sample.bytes, d, m_pending->sample.key));
        m_pending.reset();
        return ok();
    }

    mp4::Mp4Writer m_writer;
    std::optional<EncodedFrame> m_pending;
    std::uint64_t m_lead = 0;
    std::optional<std::vector<std::uint8_t>> m_sps, m_pps;
};

// Segments handed to workers in order, their outputs written in order by
// the exporting thread. A worker takes a segment only while fewer than
// `window` lie between it and the next one to write, so memory stays a
// few segments whatever the length.
class SegmentBoard {
public:
    SegmentBoard(std::size_t count, std::size_t window) : m_outputs(count), m_window(window) {}

    // The next segment to encode, or none (all taken, or stopped).
    std::optional<std::size_t> take() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_stopped || m_next == m_outputs.size() || m_next < m_written + m_window;
        });
        if (m_stopped || m_next == m_outputs.size()) return std::nullopt;
        return m_next++;
    }
    // The first failure stops the others; theirs ("stopped") are not kept.
    void put(std::size_t i, Result<SegmentOutput> output) {
        std::lock_guard lock(m_mutex);
        if (!output) {
            if (!m_stopped && !m_error) m_error = std::move(output).error();
            m_stopped = true;
            output = fail("the export stopped");
        }
        m_outputs[i] = std::move(output);
        m_changed.notify_all();
    }
    // The failure that stopped the export.
    Error first_error() {
        std::lock_guard lock(m_mutex);
        return m_error ? *m_error : error("the export stopped");
    }
    // False once the export has stopped.
    bool frame_done() {
        std::lock_guard lock(m_mutex);
        ++m_frames;
        m_changed.notify_all();
        return !m_stopped;
    }
    void stop() {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }
    // Waits until segment `i` is done or more frames were encoded than
    // `seen`; gives the frame count and the output once it is there.
    std::pair<std::uint64_t, std::optional<Result<SegmentOutput>>> wait(std::size_t i, std::uint64_t seen) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_outputs[i].has_value() || m_frames > seen; });
        std::optional<Result<SegmentOutput>> out;
        if (m_outputs[i]) {
            out = std::move(m_outputs[i]);
            m_outputs[i].reset();
            m_written = i + 1;
            m_changed.notify_all();
        }
        return {m_frames, std::move(out)};
    }
private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::optional<Result<SegmentOutput>>> m_outputs;
    std::size_t m_window;
    std::size_t m_next = 0;
    std::size_t m_written = 0;
    std::uint64_t m_frames = 0;
    bool m_stopped = false;
    std::optional<Error> m_error;
};

// The plan's segments encoded by `workers` encoders at once, each with a
// reader of its own (the first uses `first_reader`). None when the
// segments' streams cannot be joined into one track: the caller then
// encodes the plan with a single encoder.
Result<std::optional<mp4::Mp4Writer>> encode_in_segments(
    const fs::path& source, reader::VideoReader& first_reader, std::span<const PlannedFrame> plan,
    std::span<const std::uint64_t> durations, std::span<const Segment> segments, std::size_t workers,
    const fs::path& target, FrameSize size, std::uint32_t rate, const ExportProgress& progress) {
    mp4::Mp4Writer writer = QY_TRY(mp4::Mp4Writer::create(target, size.width, size.height, k_trim_timescale));
    SegmentJoiner joiner(std::move(writer));
    SegmentBoard board(segments.size(), 2 * workers);
    std::vector<std::thread> threads;
    auto work = [&](reader::VideoReader* lent) {
        std::optional<reader::VideoReader> own;
        const std::function<bool()> frame_done = [&] { return board.frame_done(); };
        while (const auto i = board.take()) {
            if (!lent && !own) {
                auto opened = reader::VideoReader::open(source);
                if (!opened) {
                    board.put(*i, Failure{std::move(opened).error()});
                    return;
                }
                own.emplace(std::move(*opened));
            }
            reader::VideoReader& r = lent ? *lent : *own;
            board.put(*i, encode_segment(r, plan, durations, segments[*i], size, rate, frame_done));
        }
    };
    Result<void> started = ok();
    try {
        for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work, w == 0 ? &first_reader : nullptr);
    } catch (const std::system_error& e) {
        started = fail("cannot start an encoding thread: {}", e.what());
    }
    auto join_all = [&] {
        board.stop();
        for (std::thread& t : threads) t.join();
    };
    if (!started) {
        join_all();
        return Failure{std::move(started).error()};
    }

    std::uint64_t reported = 0;
    for (std::size_t i = 0; i < segments.size();) {
        auto [frames, output] = board.wait(i, reported);
        // Told once per frame, in order, on this thread.
        for (; reported < frames; ++reported)
            if (progress) progress(reported + 1, plan.size());
        if (!output) continue;
        if (!*output) {
            join_all();
            return Failure{board.first_error()};
        }
        auto joined = joiner.add(std::move(**output));
        if (!joined || !*joined) {
            join_all();
            if (!joined) return Failure{std::move(joined).error()};
            return std::optional<mp4::Mp4Writer>();
        }
        ++i;
    }
    join_all();
    return std::optional<mp4::Mp4Writer>(QY_TRY(std::move(joiner).finish()));
}

// The segments and how many encoders make them at once.
struct SegmentPlan {
    std::vector<Segment> segments;
    std::size_t workers = 1;
};

SegmentPlan plan_segments(std::span<const PlannedFrame> plan, std::span<const std::uint64_t> durations,
                          const EncoderSettings& settings, const ExportOptions& options) {
    SegmentPlan out;
    // Each worker decodes and encodes on one thread, and the encoder may
    // use more; more than four gain little for the memory they hold.
    const std::size_t encoder_threads = settings.threads_after_first_frame ? settings.thread_count : 1;
    out.workers = options.workers != 0
                      ? options.workers
                      : std::clamp<std::size_t>(static_cast<std::size_t>(tbb::info::default_concurrency()) /
                                                    encoder_threads,
                                                1, 4);
    if (out.workers <= 1 || plan.empty()) return out;
    // Segments of whole key periods, about two for each worker, and at
    // least two periods long: a segment starts decoding at the source's key
    // frame before it, and its encoder starts afresh.
    const std::size_t period = std::max<std::uint32_t>(settings.intra_period, 1);
    std::size_t periods = options.segment_periods;
    if (periods == 0) {
        const std::size_t wanted = (plan.size() + 2 * out.workers - 1) / (2 * out.workers);
        periods = std::max<std::size_t>(2, (wanted + period - 1) / period);
    }
    out.segments = split_plan(plan, durations, period * periods);
    return out;
}

}  // namespace

Result<void> export_trimmed(const fs::path& source, const fs::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress) {
    return export_trimmed(source, output, kept, progress, ExportOptions{});
}

Result<void> export_trimmed(const fs::path& source, const fs::path& output,
                            std::span<const TimeRange> kept, const ExportProgress& progress,
                            const ExportOptions& options) {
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
    const std::vector<std::uint64_t> durations = planned_durations(plan);
    // Encoders of this size and rate start and put key pictures as this one
    // says; it also fails early as the sink would.
    const EncoderSettings settings = QY_TRY(H264Encoder::create(size.width, size.height, rate)).settings();
    const SegmentPlan split = plan_segments(plan, durations, settings, options);

    std::optional<mp4::Mp4Writer> encoded;
    if (split.workers > 1 && split.segments.size() > 1)
        encoded = QY_TRY(encode_in_segments(source, *reader, plan, durations, split.segments, split.workers,
                                            target, size, rate, progress));
    if (!encoded) {
        EncodeSink sink = QY_TRY(EncodeSink::create(target, size.width, size.height, rate, k_trim_timescale));
        QY_TRY(encode_plan(*reader, plan, durations, sink, progress));
        encoded = QY_TRY(std::move(sink).finish());
    }
    mp4::Mp4Writer writer = std::move(*encoded);

    mp4::Flavour flavour = container_for(output);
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
            if (flavour != mp4::Flavour::Mov) {
                log::warn(k_log, "PCM audio requires QuickTime; writing a QuickTime file at {}",
                          output.string());
                flavour = mp4::Flavour::Mov;
            }
        }
    }
    // The source is closed before anything replaces it.
    reader.reset();

    QY_TRY(writer.write_file(target, flavour));
    if (!onto_source) return ok();
    if (::rename(target.c_str(), replaced.c_str()) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return Failure{error("{}", std::strerror(err)).context(fmt::format("replacing {}", output.string()))};
    }
    return ok();
}

}  // namespace qy::capture::video::edit
