#include "capture/video/denoise.hpp"

#include "capture/video/wav.hpp"
#include "core/basics/file.hpp"
#include "core/basics/numeric.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace qy::capture::video::denoise {

namespace {

// 2π × 80 Hz.
constexpr float k_two_pi_cutoff = 502.65485f;
constexpr float k_open_margin_db = 9.0f;
constexpr std::uint64_t k_floor_group = 75;
constexpr std::uint64_t k_floor_reach = 150;
constexpr int k_hold_blocks = 10;

// IEEE 754 total order, as integers: negative floats reversed below the
// positive ones.
std::int32_t total_order_key(float f) {
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::uint64_t block_frames(std::uint32_t sample_rate) {
    return std::max<std::uint64_t>(saturate_floor<std::uint64_t>(0.01f * static_cast<float>(sample_rate)), 1);
}

void high_pass(std::span<float> samples, std::uint16_t channels, std::uint32_t sample_rate) {
    const std::size_t c = std::max<std::uint16_t>(channels, 1);
    const float w = k_two_pi_cutoff / static_cast<float>(sample_rate);
    const float cos_w = std::cos(w);
    const float alpha = std::sin(w) / std::sqrt(2.0f);
    const float a0 = 1.0f + alpha;
    const float b0 = (1.0f + cos_w) / 2.0f / a0;
    const float b1 = -(1.0f + cos_w) / a0;
    const float b2 = b0;
    const float a1 = -2.0f * cos_w / a0;
    const float a2 = (1.0f - alpha) / a0;
    const std::size_t frames = samples.size() / c;
    for (std::size_t ch = 0; ch < c; ++ch) {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            float& s = samples[f * c + ch];
            const float x = s;
            const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }
}

std::vector<float> block_levels(std::span<const float> samples, std::uint16_t channels,
                                std::uint64_t block) {
    const std::size_t c = std::max<std::uint16_t>(channels, 1);
    const std::size_t frames = samples.size() / c;
    const std::size_t n = (frames + block - 1) / block;
    std::vector<float> levels(n);
    constexpr float k_full_scale_power = 0x1p-30f;  // 1 / 32768²
    for (std::size_t b = 0; b < n; ++b) {
        const std::size_t begin = b * block * c;
        const std::size_t end = std::min(frames, (b + 1) * block) * c;
        float sum = 0;
        for (std::size_t i = begin; i < end; ++i) sum += samples[i] * samples[i];
        const float mean = sum / static_cast<float>(end - begin);
        levels[b] = 10.0f * std::log10(std::max(mean, 0.001f) * k_full_scale_power);
    }
    return levels;
}

std::vector<float> noise_floors(std::span<const float> levels) {
    const std::size_t n = levels.size();
    std::vector<float> floors(n);
    std::vector<float> window;
    window.reserve(2 * k_floor_reach);
    for (std::size_t b = 0; b < n; b += k_floor_group) {
        const std::size_t lo = b > k_floor_reach ? b - k_floor_reach : 0;
        const std::size_t hi = std::min(b + k_floor_reach, n);
        window.assign(levels.begin() + static_cast<std::ptrdiff_t>(lo),
                      levels.begin() + static_cast<std::ptrdiff_t>(hi));
        const auto k = saturate_cast<std::size_t>(static_cast<float>(window.size()) * 0.15f);
        // Only the k-th smallest is wanted: a partial sort picks the same
        // element a full sort would.
        std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(k), window.end(),
                         [](float a, float b) { return total_order_key(a) < total_order_key(b); });
        std::fill(floors.begin() + static_cast<std::ptrdiff_t>(b),
                  floors.begin() + static_cast<std::ptrdiff_t>(std::min(b + k_floor_group, n)),
                  window[k]);
    }
    return floors;
}

std::vector<float> gate_gains(std::span<const float> levels, std::span<const float> floors) {
    const std::size_t n = levels.size();
    std::vector<float> gains(n, k_closed_gain);
    int hold = 0;
    for (std::size_t b = 0; b < n; ++b) {
        if (levels[b] > floors[b] + k_open_margin_db) hold = k_hold_blocks;
        if (hold > 0) {
            gains[b] = 1.0f;
            --hold;
        }
    }
    // Look-ahead: walking upwards, block j + 1 still has the gain the hold
    // gave it, so this opens one block before each open stretch and no more.
    for (std::size_t j = 0; j + 1 < n; ++j)
        if (gains[j + 1] == 1.0f) gains[j] = 1.0f;
    return gains;
}

namespace {

// The gate's smoothed gain, carried from one run of frames to the next.
class Gate {
public:
    explicit Gate(std::uint32_t sample_rate)
        : m_attack(std::exp(-1.0f / (0.004f * static_cast<float>(sample_rate)))),
          m_release(std::exp(-1.0f / (0.08f * static_cast<float>(sample_rate)))) {}

    // Gates the whole frames of `filtered`, which start at frame `first`,
    // into `out`.
    void run(std::span<const float> filtered, std::span<std::int16_t> out, std::size_t channels,
             std::span<const float> gains, std::uint64_t block, std::uint64_t first) {
        const std::size_t frames = filtered.size() / channels;
        // Block by block, so the target is looked up once a block.
        for (std::size_t f = 0; f < frames;) {
            const std::uint64_t b = (first + f) / block;
            const std::size_t end = std::min<std::size_t>(frames, (b + 1) * block - first);
            const float target = gains[b];
            for (; f < end; ++f) {
                const float coefficient = target > m_g ? m_attack : m_release;
                m_g = m_g + (1.0f - coefficient) * (target - m_g);
                for (std::size_t i = f * channels; i < (f + 1) * channels; ++i)
                    out[i] = wav::to_i16(filtered[i] * m_g);
            }
        }
    }

private:
    float m_attack;
    float m_release;
    float m_g = k_closed_gain;
};

// Asks for transparent huge pages over a large buffer not yet touched: the
// float copy of a 10-minute track is over 100 MB, and faulting it in by
// 4 KiB pages costs about as much as filtering it.
void prefer_huge_pages(const void* data, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::vector<float> float_copy_of(std::span<const std::int16_t> samples) {
    std::vector<float> out;
    out.reserve(samples.size());
    prefer_huge_pages(out.data(), samples.size() * sizeof(float));
    out.assign(samples.begin(), samples.end());
    return out;
}

// Filters whole frames in place and gives each block's gate gain.
std::vector<float> filter_and_gate(std::span<float> frames, std::uint16_t channels,
                                   std::uint32_t sample_rate, std::uint64_t block) {
    high_pass(frames, channels, sample_rate);
    const std::vector<float> levels = block_levels(frames, channels, block);
    return gate_gains(levels, noise_floors(levels));
}

}  // namespace

void apply_gate(std::span<const float> filtered, std::span<std::int16_t> out,
                std::uint16_t channels, std::span<const float> gains, std::uint64_t block,
                std::uint32_t sample_rate) {
    Gate(sample_rate).run(filtered, out, std::max<std::uint16_t>(channels, 1), gains, block, 0);
}

void reduce_noise(std::span<std::int16_t> samples, std::uint16_t channels, std::uint32_t sample_rate) {
    const std::size_t c = std::max<std::uint16_t>(channels, 1);
    const std::size_t frames = samples.size() / c;
    if (frames == 0 || sample_rate == 0) return;
    const std::span<std::int16_t> whole = samples.first(frames * c);
    std::vector<float> filtered = float_copy_of(whole);
    const std::uint64_t block = block_frames(sample_rate);
    const std::vector<float> gains = filter_and_gate(filtered, channels, sample_rate, block);
    Gate(sample_rate).run(filtered, whole, c, gains, block, 0);
}

Result<void> reduce_noise_wav(const std::filesystem::path& path) {
    // The track is held once, as floats: read into them, cleaned, and
    // written out a chunk at a time (the same steps as reduce_noise).
    std::vector<float> samples;
    wav::WavSpec spec;
    {
        wav::WavReader reader = QY_TRY_CTX(wav::WavReader::open(path), "opening {}", path.string());
        spec = reader.spec();
        if (!wav::is_pcm16(spec)) return ok();
        // Room for what the file really holds, never for what its header
        // claims; the vector grows only as samples arrive.
        const std::uint64_t present = reader.samples_present();
        samples.reserve(present);
        prefer_huge_pages(samples.data(), present * sizeof(float));
        std::vector<std::int16_t> chunk(std::size_t{1} << 16);
        while (reader.samples_left() > 0) {
            const std::size_t got = QY_TRY(reader.read_i16(chunk));
            samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
        }
    }
    const std::size_t c = spec.channels;
    const std::size_t whole = samples.size() / c * c;
    const std::uint64_t block = block_frames(spec.sample_rate);
    const bool clean = whole > 0 && spec.sample_rate > 0;
    const std::vector<float> gains =
        clean ? filter_and_gate(std::span(samples).first(whole), spec.channels, spec.sample_rate, block)
              : std::vector<float>{};

    // A failed rewrite (a full disk after a long recording) must leave the
    // track as it was recorded, so it is written beside it and renamed over.
    return core::file::replace_with(path, {}, [&](const std::filesystem::path& temp) -> Result<void> {
        wav::WavWriter writer = QY_TRY(wav::WavWriter::create(temp, spec));
        std::vector<std::int16_t> out;
        const std::size_t chunk_frames = std::max<std::size_t>((std::size_t{1} << 16) / c, 1);
        Gate gate(spec.sample_rate);
        for (std::size_t at = 0; at < samples.size(); at += chunk_frames * c) {
            const std::size_t n = std::min(chunk_frames * c, samples.size() - at);
            const std::span<const float> part = std::span(samples).subspan(at, n);
            out.resize(n);
            const std::size_t gated = clean ? std::min(n, whole - std::min(whole, at)) : 0;
            if (gated > 0) gate.run(part.first(gated), out, c, gains, block, at / c);
            // Left as read: without a rate or a whole frame, and the samples
            // past the last whole frame.
            for (std::size_t i = gated; i < n; ++i) out[i] = static_cast<std::int16_t>(part[i]);
            QY_TRY(writer.write_samples(out));
        }
        return writer.finalize();
    });
}

}  // namespace qy::capture::video::denoise
