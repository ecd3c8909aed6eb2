/*
 * Feeds pictures to an encoder and passes its samples to an MP4 writer, holding the newest sample
 * back because a later skipped frame may still lengthen it. A push first advances a millisecond
 * clock, then encodes, then writes the held sample and holds the new one. Samples encoded
 * elsewhere join the same clock and the same one-sample delay. finish() has to come last, since it
 * writes the sample still held and gives the writer away.
 */
#include "capture/video/edit/encode_sink.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>

namespace qy::capture::video::edit {

namespace {

class H264FrameEncoder final : public FrameEncoder {
public:
    explicit H264FrameEncoder(H264Encoder encoder) : m_encoder(std::move(encoder)) {}
    Result<std::optional<EncodedSample>> encode(const RgbaImage& frame,
                                                std::uint64_t timestamp_ms) override {
        return m_encoder.encode(frame, timestamp_ms);
    }
    void force_intra_frame() override { m_encoder.force_intra_frame(); }
    const std::optional<std::vector<std::uint8_t>>& sps() const override { return m_encoder.sps(); }
    const std::optional<std::vector<std::uint8_t>>& pps() const override { return m_encoder.pps(); }

private:
    H264Encoder m_encoder;
};

constexpr std::uint32_t k_max_long = 3840;
constexpr std::uint32_t k_max_short = 2160;

// Floors, rounds odd values up and raises small ones to 16: 1079.5 becomes 1079, then 1080. The
// upper bound is the largest even 32-bit value, as rounding UINT32_MAX up would give 2^32 and the
// cast would turn that into 0.
std::uint32_t even_side(double scaled) {
    std::uint64_t v = saturate_floor<std::uint32_t>(scaled);
    if (v < 2) v = 1;
    v = (v + 1) & ~std::uint64_t{1};
    if (v < 17) v = 16;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX - 1));
}

// floor(d · 1000 / timescale) without overflow, saturating.
std::uint64_t to_millis(std::uint64_t d, std::uint32_t timescale) {
    const std::uint64_t whole = d / timescale;
    if (whole > UINT64_MAX / 1000) return UINT64_MAX;
    return whole * 1000 + (d % timescale) * 1000 / timescale;
}

std::uint32_t clamp_duration(std::uint64_t d) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(d, 1, UINT32_MAX));
}

}  // namespace

Result<std::unique_ptr<FrameEncoder>> create_h264_encoder(std::uint32_t width,
                                                          std::uint32_t height,
                                                          std::uint32_t frame_rate) {
    H264Encoder encoder = QY_TRY(H264Encoder::create(width, height, frame_rate));
    return std::unique_ptr<FrameEncoder>(std::make_unique<H264FrameEncoder>(std::move(encoder)));
}

FrameSize encoded_size(std::uint32_t width, std::uint32_t height) {
    // A zero side counts as 1, which keeps the divisions below defined.
    const double w = std::max<std::uint32_t>(width, 1);
    const double h = std::max<std::uint32_t>(height, 1);
    // The long side is held to 3840 and the short one to 2160, whichever way the picture lies:
    // 4320 × 7680 gives k = 0.5 and 2160 × 3840. The 1.0 prevents enlarging.
    const double k = std::min({k_max_long / std::max(w, h), k_max_short / std::min(w, h), 1.0});
    return {even_side(w * k), even_side(h * k)};
}

Result<EncodeSink> EncodeSink::create(const std::filesystem::path& output, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t frame_rate,
                                      std::uint32_t timescale) {
    std::unique_ptr<FrameEncoder> encoder = QY_TRY(create_h264_encoder(width, height, frame_rate));
    return create(std::move(encoder), output, width, height, timescale);
}

Result<EncodeSink> EncodeSink::create(std::unique_ptr<FrameEncoder> encoder,
                                      const std::filesystem::path& output, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t timescale) {
    // to_millis divides by this value, so 0 becomes 1; the writer gets the same scale.
    const std::uint32_t scale = std::max<std::uint32_t>(timescale, 1);
    mp4::Mp4Writer writer = QY_TRY(mp4::Mp4Writer::create(output, width, height, scale));
    EncodeSink sink(std::move(encoder), std::move(writer));
    sink.m_timescale = scale;
    return sink;
}

Result<void> EncodeSink::push(const RgbaImage& frame, std::uint64_t duration, bool force_key) {
    // Cleared before anything can fail, because produced() dereferences m_pending whenever this is
    // set.
    m_produced = false;
    if (force_key) m_encoder->force_intra_frame();
    const std::uint64_t t = m_next_timestamp;
    const std::uint64_t step = to_millis(duration, m_timescale);
    // The clock moves on even when the encoder gives no picture, so later frames keep their place
    // in time.
    m_next_timestamp = UINT64_MAX - t < step ? UINT64_MAX : t + step;
    std::optional<EncodedSample> sample = QY_TRY(m_encoder->encode(frame, t));
    if (!sample) {
        // Before the first picture the time collects in m_lead, afterwards in the held sample:
        // frames of 40 and 40 with the second skipped make one sample of 80.
        std::uint64_t& gathered = m_pending ? m_pending_duration : m_lead;
        gathered = UINT64_MAX - gathered < duration ? UINT64_MAX : gathered + duration;
        return ok();
    }
    // Handed over once, as soon as both sets exist, and before the first sample from this encoder
    // is written.
    if (!m_have_parameter_sets && m_encoder->sps() && m_encoder->pps()) {
        m_writer.set_parameter_sets(*m_encoder->sps(), *m_encoder->pps());
        m_have_parameter_sets = true;
    }
    QY_TRY(write_pending());
    m_pending = std::move(sample);
    // m_lead is non-zero only for the first picture, which thus also covers the skipped frames
    // before it.
    m_pending_duration = UINT64_MAX - m_lead < duration ? UINT64_MAX : duration + m_lead;
    m_lead = 0;
    m_produced = true;
    return ok();
}

Result<void> EncodeSink::push_encoded(EncodedSample sample, std::uint64_t duration) {
    m_produced = false;
    const std::uint64_t step = to_millis(duration, m_timescale);
    // Keeps the encoder's timestamps continuous if push() follows.
    m_next_timestamp = UINT64_MAX - m_next_timestamp < step ? UINT64_MAX : m_next_timestamp + step;
    QY_TRY(write_pending());
    m_pending = std::move(sample);
    m_pending_duration = UINT64_MAX - m_lead < duration ? UINT64_MAX : duration + m_lead;
    m_lead = 0;
    return ok();
}

Result<void> EncodeSink::write_pending() {
    if (!m_pending) return ok();
    // On an error the sample stays pending, since the reset comes only after a successful write.
    QY_TRY(m_writer.write_video_sample(m_pending->bytes, clamp_duration(m_pending_duration),
                                       m_pending->key));
    m_pending.reset();
    return ok();
}

Result<mp4::Mp4Writer> EncodeSink::finish() && {
    QY_TRY(write_pending());
    // encoder() must not be called after this, as it dereferences the pointer.
    m_encoder.reset();
    return std::move(m_writer);
}

}  // namespace qy::capture::video::edit
