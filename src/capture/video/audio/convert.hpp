#pragma once
// Device samples to the 16-bit samples of a recorded track, and the data
// callback that converts each slice the device delivers and queues it. The
// callback runs on the host's thread: it never waits on the disk or a long
// lock (one short queue push per slice).

#include "capture/video/audio/host.hpp"
#include "core/basics/channel.hpp"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qy::capture::video::audio {

using Chunk = std::vector<std::int16_t>;

inline std::int16_t sample_to_i16(std::int8_t x) { return static_cast<std::int16_t>(x * 256); }
inline std::int16_t sample_to_i16(std::uint8_t x) {
    return static_cast<std::int16_t>((static_cast<int>(x) - 128) * 256);
}
inline std::int16_t sample_to_i16(std::int16_t x) { return x; }
inline std::int16_t sample_to_i16(std::uint16_t x) {
    return static_cast<std::int16_t>(static_cast<int>(x) - 32768);
}
inline std::int16_t sample_to_i16(std::int32_t x) { return static_cast<std::int16_t>(x >> 16); }
inline std::int16_t sample_to_i16(std::uint32_t x) {
    return static_cast<std::int16_t>(static_cast<int>(x >> 16) - 32768);
}
// Scaled in the sample's own precision, clamped, truncated toward zero.
template <class F>
    requires std::is_floating_point_v<F>
inline std::int16_t sample_to_i16(F x) {
    if (std::isnan(x)) return 0;
    F v = x * F(32768);
    if (v < F(-32768)) v = F(-32768);
    if (v > F(32767)) v = F(32767);
    return static_cast<std::int16_t>(v);
}

// Output channels for n device channels: mono stays mono, more are cut to
// the first two (never mixed down).
inline std::uint16_t output_channels(std::uint16_t n) { return n <= 1 ? 1 : 2; }

// Converts one slice of S samples in n interleaved channels to m output
// channels; a short last frame repeats its first sample.
template <class S>
Chunk convert_slice(std::span<const std::byte> bytes, std::uint16_t n, std::uint16_t m) {
    const std::size_t count = bytes.size() / sizeof(S);
    Chunk out;
    out.reserve(count / n * m);
    for (std::size_t frame = 0; frame < count; frame += n) {
        const std::size_t have = std::min<std::size_t>(n, count - frame);
        for (std::size_t c = 0; c < m; ++c) {
            S x;
            std::memcpy(&x, bytes.data() + (frame + (c < have ? c : 0)) * sizeof(S), sizeof(S));
            out.push_back(sample_to_i16(x));
        }
    }
    return out;
}

// The data callback for a device of `format` with n channels, giving m.
// While `paused` is set a slice is thrown away; a chunk whose receiver is
// gone is dropped.
inline DataCallback build_stream(SampleFormat format, std::uint16_t n, std::uint16_t m,
                                 std::shared_ptr<const std::atomic<bool>> paused,
                                 core::Sender<Chunk> chunks) {
    auto make = [&]<class S>() -> DataCallback {
        return [n, m, paused, chunks](std::span<const std::byte> bytes) {
            if (paused->load(std::memory_order_relaxed)) return;
            chunks.send(convert_slice<S>(bytes, n, m));
        };
    };
    switch (format) {
        case SampleFormat::I8: return make.template operator()<std::int8_t>();
        case SampleFormat::I16: return make.template operator()<std::int16_t>();
        case SampleFormat::I32: return make.template operator()<std::int32_t>();
        case SampleFormat::U8: return make.template operator()<std::uint8_t>();
        case SampleFormat::U16: return make.template operator()<std::uint16_t>();
        case SampleFormat::U32: return make.template operator()<std::uint32_t>();
        case SampleFormat::F32: return make.template operator()<float>();
        case SampleFormat::F64: return make.template operator()<double>();
        case SampleFormat::I24:
        case SampleFormat::Other: break;
    }
    return {};
}

}  // namespace qy::capture::video::audio
