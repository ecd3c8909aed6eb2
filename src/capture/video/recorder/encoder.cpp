#include "capture/video/recorder/encoder.hpp"

#include "capture/video/recorder/options.hpp"
#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace qy::capture::video::recorder {

namespace {

constexpr std::uint64_t k_u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t plus_one(std::uint64_t v) { return v == k_u64_max ? v : v + 1; }

// `periods` frame periods of `per_frame` ticks, as a sample duration.
std::uint32_t ticks(std::uint64_t periods, std::uint32_t per_frame) {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(std::max<std::uint64_t>(periods, 1)) * per_frame;
    return t > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(t);
}

std::uint32_t encoded_side(std::uint32_t side, double k) {
    std::uint64_t v = saturate_floor<std::uint32_t>(static_cast<double>(side) * k);
    if (v < 2) v = 1;
    v = (v + 1) & ~std::uint64_t{1};
    if (v < 17) v = 16;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max() - 1));
}

// The encoded frame not written yet: its duration reaches to the next one.
struct Pending {
    EncodedSample sample;
    std::uint64_t idx = 0;
};

Result<void> write_with_writer(mp4::Mp4Writer& writer, std::span<const std::uint8_t> bytes,
                               std::uint32_t duration, bool key) {
    return writer.write_video_sample(bytes, duration, key);
}

// An encoder for frames of the warm-up frame's size with the library
// started and a first key frame made of that frame; the frame it encodes
// next is a key frame again, so the movie still opens with one. Nothing
// when any of it fails: the first frame then makes the encoder.
std::optional<H264Encoder> warmed_encoder(ScreenFrame frame, std::uint32_t rate) {
    const EncodedSize size = encoded_size(frame.width(), frame.height());
    auto encoder = H264Encoder::create(size.width, size.height, rate);
    if (!encoder) return std::nullopt;
    if (!encoder->encode_keeping(frame, 0)) return std::nullopt;
    encoder->force_intra_frame();
    return std::move(*encoder);
}

}  // namespace

std::pair<FrameSender, FrameReceiver> make_frame_channel() {
    return core::make_channel<Msg>(k_frame_queue);
}

std::uint64_t frame_timestamp_ms(std::uint64_t idx, std::uint32_t rate) {
    const unsigned __int128 t =
        static_cast<unsigned __int128>(idx) * 1000 / std::max<std::uint32_t>(rate, 1);
    return t > k_u64_max ? k_u64_max : static_cast<std::uint64_t>(t);
}

EncodedSize encoded_size(std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = std::max<std::uint32_t>(width, 1),
                        h = std::max<std::uint32_t>(height, 1);
    const double k = std::min({double{k_max_encoded_long} / std::max(w, h),
                               double{k_max_encoded_short} / std::min(w, h), 1.0});
    return {encoded_side(w, k), encoded_side(h, k)};
}

Result<EncodeOutput> run_encoder(EncoderJob job) {
    const std::uint32_t rate = std::max<std::uint32_t>(job.frame_rate, 1);
    const std::uint32_t per_frame = job.timescale / rate;
    const SampleWrite write = job.write ? std::move(job.write) : SampleWrite(write_with_writer);

    std::optional<H264Encoder> encoder;
    std::optional<mp4::Mp4Writer> writer = std::move(job.writer);
    std::optional<Pending> pending;
    bool writer_has_sets = false;
    std::uint64_t last_idx = 0;
    std::optional<std::uint64_t> end_idx;  // absent: the channel closed first

    // A failed write ends the thread; the samples before it stay in the
    // writer so the recording can still be finished.
    auto keep_written = [&](const Error& e) -> Result<EncodeOutput> {
        const std::string reason = e.to_string();
        log::warn(k_log_target, "video writing stopped after {} samples: {}",
                  writer->samples().size(), reason);
        if (job.stopped_early) job.stopped_early(reason);
        return EncodeOutput{std::move(*writer), encoder->width(), encoder->height(), reason};
    };

    if (job.warm_up) encoder = warmed_encoder(*std::exchange(job.warm_up, std::nullopt), rate);
    if (job.ready) job.ready();
    bool first = true;

    while (auto msg = job.frames.recv()) {
        if (const auto* end = std::get_if<Msg::End>(&msg->body)) {
            end_idx = end->end;
            break;
        }
        auto& frame = std::get<Msg::Frame>(msg->body);
        if (first) {
            first = false;
            // The size comes from the first frame, whatever the warm-up's.
            const EncodedSize size = encoded_size(frame.image.width(), frame.image.height());
            if (!encoder || encoder->width() != size.width || encoder->height() != size.height)
                encoder = QY_TRY(H264Encoder::create(size.width, size.height, rate));
            if (writer)
                writer->set_picture_size(size.width, size.height);
            else
                writer = QY_TRY(
                    mp4::Mp4Writer::create(job.output, size.width, size.height, job.timescale));
        }
        last_idx = frame.idx;
        // The frame stays with the encoder until the next; the one before
        // goes back to the grabber.
        auto encoded = encoder->encode_keeping(frame.image, frame_timestamp_ms(frame.idx, rate));
        frame.image = ScreenFrame{};
        if (!encoded) {
            // The encoder stays usable; the sample before covers this period.
            log::warn(k_log_target, "dropping frame {}: {}", frame.idx,
                      encoded.error().to_string());
            continue;
        }
        if (!*encoded) continue;  // held back: the pending sample grows
        if (!writer_has_sets && encoder->sps() && encoder->pps()) {
            writer->set_parameter_sets(*encoder->sps(), *encoder->pps());
            writer_has_sets = true;
        }
        if (pending) {
            const std::uint64_t periods = frame.idx > pending->idx ? frame.idx - pending->idx : 0;
            if (auto w = write(*writer, pending->sample.bytes, ticks(periods, per_frame),
                               pending->sample.key);
                !w)
                return keep_written(w.error());
        }
        pending = Pending{std::move(**encoded), frame.idx};
    }

    if (first) return fail("no frames were captured");
    if (pending) {
        const std::uint64_t end = end_idx ? *end_idx : plus_one(last_idx);
        const std::uint64_t until = std::max(end, plus_one(pending->idx));
        if (auto w = write(*writer, pending->sample.bytes, ticks(until - pending->idx, per_frame),
                           pending->sample.key);
            !w)
            return keep_written(w.error());
    }
    return EncodeOutput{std::move(*writer), encoder->width(), encoder->height(), std::nullopt};
}

Result<EncoderThread> spawn_encoder(EncoderJob job) {
    auto thread = EncoderThread::spawn(
        "qy-encoder", [job = std::move(job)]() mutable { return run_encoder(std::move(job)); });
    if (!thread) return fail("spawning encoder thread: {}", thread.error().to_string());
    return std::move(*thread);
}

}  // namespace qy::capture::video::recorder
