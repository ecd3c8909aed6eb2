/*
 * Turns RGBA pixels into a palette of at most 256 colours and one index per pixel. An image whose
 * colours fit, with a slot for transparency if needed, is indexed exactly; otherwise a network is
 * trained on the opaque pixels and each one is mapped to its nearest palette entry. Training has
 * to finish before the lookup table is built, because that table sorts the final palette by green.
 * A separate path learns one palette from pooled samples, keeping the dominant colours exact and
 * training only on the rest.
 */
#include "core/formats/gif_quantize.hpp"

#include "core/basics/parallel.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <unordered_map>

namespace qy::core::gif_quantize {

// [SECTION] NeuQuant
//
// Kohonen self-organising map over the colour cube, after Dekker's 1994
// NeuQuant: neurons start on the grey diagonal, each sample pulls its
// winning neuron and its neighbours towards it, with a learning rate and a
// neighbourhood radius that shrink over 100 cycles; a frequency bias keeps
// rarely winning neurons in play. Integer arithmetic throughout, so the
// palette is the same on every machine.

namespace {

constexpr int k_cycles = 100;
constexpr int k_net_bias_shift = 4;  // colour values carry 4 fraction bits
constexpr int k_int_bias_shift = 16;
constexpr int k_int_bias = 1 << k_int_bias_shift;
constexpr int k_gamma_shift = 10;
constexpr int k_beta_shift = 10;
// With these shifts a win adds 64 to a neuron's frequency and takes 65536 from its bias.
constexpr int k_beta = k_int_bias >> k_beta_shift;
constexpr int k_beta_gamma = k_int_bias << (k_gamma_shift - k_beta_shift);
constexpr int k_radius_bias_shift = 6;
constexpr int k_radius_bias = 1 << k_radius_bias_shift;
constexpr int k_radius_dec = 30;
constexpr int k_alpha_bias_shift = 10;
constexpr int k_init_alpha = 1 << k_alpha_bias_shift;
constexpr int k_rad_bias_shift = 8;
constexpr int k_rad_bias = 1 << k_rad_bias_shift;
// Neighbour weights carry both scales, so 1024 × 256 = 262144 stands for a full step onto the
// sample.
constexpr int k_alpha_rad_bias = 1 << (k_alpha_bias_shift + k_rad_bias_shift);
// Steps through the samples; one that does not divide the count visits
// pixels spread over the whole image.
constexpr int k_primes[] = {499, 491, 487, 503};

struct Neuron {
    std::int64_t c[3];  // r, g, b with k_net_bias_shift fraction bits
};

// The neurons form a line, and closeness in that line decides which are pulled along with a
// winner. Call learn before palette; without it palette gives the initial grey ramp.
class Network {
public:
    explicit Network(int size) : m_n(size), m_freq(size), m_bias(size), m_radpower(size / 8 + 1) {
        for (int i = 0; i < size; ++i) {
            // Spreads the neurons evenly from black upwards: with 256 of them neuron i starts at i
            // × 16, which is grey level i; with 4 they start at 0, 64, 128 and 192.
            const std::int64_t v = (std::int64_t{i} << (k_net_bias_shift + 8)) / size;
            m_n[i] = {{v, v, v}};
            m_freq[i] = k_int_bias / size;
            m_bias[i] = 0;
        }
    }

    // Visits count / sample pixels, each pulling one neuron and perhaps its neighbours. A larger
    // sample is faster but sees fewer pixels; below 503 pixels every one is used.
    void learn(const std::vector<Rgb>& px, int sample) {
        const std::size_t count = px.size();
        if (count == 0) return;
        if (count < 503) sample = 1;
        const int size = static_cast<int>(m_n.size());
        // The learning rate loses 1/alphadec of itself per cycle: 1/30 at sample 1, down to 1/39
        // at sample 30, where fewer pixels are seen.
        const std::int64_t alphadec = 30 + (sample - 1) / 3;
        const std::size_t samples = count / static_cast<std::size_t>(sample);
        std::size_t delta = samples / k_cycles;
        // With fewer than 100 samples the division gives 0, which would break the modulo below;
        // the rates then shrink after every sample.
        if (delta == 0) delta = 1;
        std::int64_t alpha = k_init_alpha;
        std::int64_t radius = std::int64_t{size >> 3} * k_radius_bias;
        int rad = static_cast<int>(radius >> k_radius_bias_shift);
        // A radius of 1 reaches no neighbour, as the bounds in alter_neighbours are exclusive, so
        // it is treated as 0. Networks of fewer than 16 neurons therefore start with the winner
        // alone moving.
        if (rad <= 1) rad = 0;
        set_radpower(rad, alpha);

        std::size_t step = 1;
        if (count >= 503) {
            step = static_cast<std::size_t>(k_primes[3]);
            for (int p : k_primes) {
                // A prime that does not divide the count shares no factor with it, so the walk
                // visits every pixel once before any repeats. A count of 998 is 2 × 499, so 499 is
                // passed over and 491 is taken.
                if (count % static_cast<std::size_t>(p) != 0) {
                    step = static_cast<std::size_t>(p);
                    break;
                }
            }
        }

        std::size_t pos = 0;
        for (std::size_t i = 0; i < samples;) {
            const std::int64_t c[3] = {std::int64_t{px[pos][0]} << k_net_bias_shift,
                                       std::int64_t{px[pos][1]} << k_net_bias_shift,
                                       std::int64_t{px[pos][2]} << k_net_bias_shift};
            const int j = contest(c);
            alter_single(alpha, j, c);
            if (rad != 0) alter_neighbours(rad, j, c);
            pos += step;
            if (pos >= count) pos %= count;
            ++i;
            if (i % delta == 0) {
                alpha -= alpha / alphadec;
                // For 256 colours the radius starts at 2048, that is 32 neurons; the first cycle
                // takes off 68 and leaves 1980, or 30 neurons.
                radius -= radius / k_radius_dec;
                rad = static_cast<int>(radius >> k_radius_bias_shift);
                if (rad <= 1) rad = 0;
                // The weights depend on both rad and alpha, so they are rebuilt whenever these
                // change, before the next sample uses them.
                set_radpower(rad, alpha);
            }
        }
    }

    std::vector<Rgb> palette() const {
        std::vector<Rgb> out;
        out.reserve(m_n.size());
        for (const Neuron& n : m_n) {
            Rgb c;
            for (int k = 0; k < 3; ++k) {
                // Adding half a unit before the shift rounds to the nearest level: 1000 is 62.5
                // levels and becomes 63.
                const std::int64_t v = (n.c[k] + (1 << (k_net_bias_shift - 1))) >> k_net_bias_shift;
                c[k] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
            }
            out.push_back(c);
        }
        return out;
    }

private:
    // Weights fall off with the square of the distance: with rad 32, a neighbour 16 away gets
    // 192/256 of alpha. For rad 0 the loop does not run, so rr is not used as a divisor.
    void set_radpower(int rad, std::int64_t alpha) {
        const std::int64_t rr = std::int64_t{rad} * rad;
        for (int i = 0; i < rad && i < static_cast<int>(m_radpower.size()); ++i)
            m_radpower[i] = alpha * (((rr - std::int64_t{i} * i) * k_rad_bias) / rr);
    }

    // Finds the winner with the frequency bias, and updates the biases.
    int contest(const std::int64_t c[3]) {
        // Two winners are tracked: the neuron truly nearest to the sample, and the nearest after
        // the bias is applied. The first pays for the win below, while the second is returned and
        // trained.
        std::int64_t best_d = LLONG_MAX, best_bias_d = LLONG_MAX;
        int best = 0, best_bias = 0;
        for (std::size_t i = 0; i < m_n.size(); ++i) {
            const Neuron& n = m_n[i];
            const std::int64_t d =
                std::llabs(n.c[0] - c[0]) + std::llabs(n.c[1] - c[1]) + std::llabs(n.c[2] - c[2]);
            if (d < best_d) best_d = d, best = static_cast<int>(i);
            // The shift by 12 brings the bias to the scale of the colours. One win costs 65536,
            // which adds 16 to later distances, one level of one channel.
            const std::int64_t bd = d - (m_bias[i] >> (k_int_bias_shift - k_net_bias_shift));
            if (bd < best_bias_d) best_bias_d = bd, best_bias = static_cast<int>(i);
            // Each neuron's frequency decays by 1/1024 per contest and its bias rises in return,
            // so one that has not won for a while gets easier to pick. Frequencies below 1024
            // shift to 0 and do not decay.
            const std::int64_t beta_freq = m_freq[i] >> k_beta_shift;
            m_freq[i] -= beta_freq;
            m_bias[i] += beta_freq << k_gamma_shift;
        }
        m_freq[best] += k_beta;
        m_bias[best] -= k_beta_gamma;
        return best_bias;
    }

    void alter_single(std::int64_t alpha, int i, const std::int64_t c[3]) {
        // Moves the neuron by alpha/1024 of its distance to the sample. At the initial alpha of
        // 1024 it lands exactly on the sample.
        for (int k = 0; k < 3; ++k) m_n[i].c[k] -= (alpha * (m_n[i].c[k] - c[k])) / k_init_alpha;
    }

    // Works outwards from the winner on both sides at once, stopping before lo and hi, which are
    // exclusive. Weight m belongs to distance m, so it starts at 1; at most rad - 1 is used, which
    // fits m_radpower because rad begins at size / 8 and only shrinks.
    void alter_neighbours(int rad, int i, const std::int64_t c[3]) {
        const int size = static_cast<int>(m_n.size());
        const int lo = std::max(i - rad, -1);
        const int hi = std::min(i + rad, size);
        int up = i + 1, down = i - 1, m = 1;
        while (up < hi || down > lo) {
            const std::int64_t a = m_radpower[m++];
            if (up < hi) {
                for (int k = 0; k < 3; ++k)
                    m_n[up].c[k] -= (a * (m_n[up].c[k] - c[k])) / k_alpha_rad_bias;
                ++up;
            }
            if (down > lo) {
                for (int k = 0; k < 3; ++k)
                    m_n[down].c[k] -= (a * (m_n[down].c[k] - c[k])) / k_alpha_rad_bias;
                --down;
            }
        }
    }

    std::vector<Neuron> m_n;
    std::vector<std::int64_t> m_freq;
    std::vector<std::int64_t> m_bias;
    std::vector<std::int64_t> m_radpower;
};

}  // namespace

// Out-of-range arguments are clamped rather than refused. The network is only needed during
// construction; what remains is the lookup over its palette.
NeuQuant::NeuQuant(const std::vector<Rgb>& pixels, int colors, int sample) {
    colors = std::clamp(colors, 2, 256);
    sample = std::clamp(sample, 1, 30);
    Network net(colors);
    net.learn(pixels, sample);
    m_nearest = NearestColor(net.palette());
}

// Sorts palette indices by green and records where each green value begins, so a lookup can start
// near its answer. Indices are held in 8 bits, so the palette may have at most 256 entries.
NearestColor::NearestColor(std::vector<Rgb> palette) : m_palette(std::move(palette)) {
    m_by_green.resize(m_palette.size());
    for (std::size_t i = 0; i < m_palette.size(); ++i) m_by_green[i] = static_cast<std::uint8_t>(i);
    std::stable_sort(m_by_green.begin(), m_by_green.end(), [&](std::uint8_t a, std::uint8_t b) {
        return m_palette[a][1] < m_palette[b][1];
    });
    std::size_t slot = 0;
    for (int g = 0; g <= 256; ++g) {
        while (slot < m_by_green.size() && m_palette[m_by_green[slot]][1] < g) ++slot;
        // Holds the first slot whose green is at least g. Greens 10, 20, 20 give 0 for g up to 10,
        // 1 for 11 to 20 and 3 from 21 on. The value may equal the palette size, and 256 needs
        // more than 8 bits.
        m_green_start[g] = static_cast<std::uint16_t>(slot);
    }
}

namespace {

// Searches outwards from the entries of the same green; once the green
// difference alone reaches the best distance, nothing further can win.
template <typename Palette, typename Order, typename Start>
std::pair<std::uint8_t, int> nearest(const Palette& palette, const Order& by_green, const Start& green_start,
                                     Rgb c) {
    const int n = static_cast<int>(by_green.size());
    int best_d = INT_MAX;
    std::uint8_t best = 0;
    int up = green_start[c[1]], down = up - 1;
    auto try_slot = [&](int slot) {
        const Rgb& p = palette[by_green[slot]];
        const int d = std::abs(p[0] - c[0]) + std::abs(p[1] - c[1]) + std::abs(p[2] - c[2]);
        // On equal distance the lower palette index wins, so the result does not depend on the
        // order in which slots are tried.
        if (d < best_d || (d == best_d && by_green[slot] < best)) best_d = d, best = by_green[slot];
    };
    while (up < n || down >= 0) {
        if (up < n) {
            // The test is strict so that an equal distance is still tried for a lower index. With
            // a best distance of 5, a green 5 away is examined and one 6 away ends this side, as
            // later slots differ at least as much.
            if (palette[by_green[up]][1] - c[1] > best_d)
                up = n;
            else
                try_slot(up++);
        }
        if (down >= 0) {
            if (c[1] - palette[by_green[down]][1] > best_d)
                down = -1;
            else
                try_slot(down--);
        }
    }
    // An empty palette gives index 0 and distance INT_MAX.
    return {best, best_d};
}

}  // namespace

std::uint8_t NearestColor::index_of(Rgb c) const {
    return nearest(m_palette, m_by_green, m_green_start, c).first;
}

int NearestColor::distance_of(Rgb c) const {
    return nearest(m_palette, m_by_green, m_green_start, c).second;
}

// [SECTION] Palettes for many frames

std::vector<Rgb> learn_palette(const std::vector<Rgb>& samples, int colors) {
    colors = std::clamp(colors, 2, 256);
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    counts.reserve(4096);
    for (const Rgb& c : samples)
        ++counts[(std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2]];
    auto unpack = [](std::uint32_t k) {
        return Rgb{static_cast<std::uint8_t>(k >> 16), static_cast<std::uint8_t>(k >> 8),
                   static_cast<std::uint8_t>(k)};
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> by_count(counts.begin(), counts.end());
    // Most frequent first, ties by colour, so the palette does not depend
    // on the hash table's order.
    std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<Rgb> palette;
    // Few enough distinct colours need no training: they are returned as they are, and the palette
    // may be shorter than asked. No samples at all give a single black entry.
    if (by_count.size() <= static_cast<std::size_t>(colors)) {
        for (const auto& [key, n] : by_count) palette.push_back(unpack(key));
        if (palette.empty()) palette.push_back({0, 0, 0});
        return palette;
    }
    // Colours covering at least 1/256 of the samples, at most an eighth of
    // the palette, are kept exactly.
    const std::size_t max_exact = static_cast<std::size_t>(colors) / 8;
    // 100,000 samples set the bar at 390 occurrences. The minimum of 2 keeps colours seen only
    // once from being fixed in small sets.
    const std::uint64_t floor = std::max<std::uint64_t>(samples.size() / 256, 2);
    std::unordered_map<std::uint32_t, std::uint32_t> exact;
    for (const auto& [key, n] : by_count) {
        // The list is sorted by count, so the first colour below the bar ends the search. With
        // fewer than 8 colours max_exact is 0 and nothing is kept exactly.
        if (palette.size() == max_exact || n < floor) break;
        exact.emplace(key, 0);
        palette.push_back(unpack(key));
    }
    // Samples of the kept colours are left out, so they do not draw learnt neurons towards colours
    // the palette already has.
    std::vector<Rgb> rest;
    rest.reserve(samples.size());
    for (const Rgb& c : samples)
        if (!exact.contains((std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2]))
            rest.push_back(c);
    // With 256 colours and all 32 exact places taken, 224 are left to learn.
    const int learnt = colors - static_cast<int>(palette.size());
    // Larger sets are thinned to bound the training time: 200,000 samples are visited at one in 4,
    // giving 50,000 steps.
    const int factor = rest.size() <= 65536 ? 1 : rest.size() <= 500000 ? 4 : 10;
    const NeuQuant net(rest, learnt, factor);
    palette.insert(palette.end(), net.palette().begin(), net.palette().end());
    return palette;
}

// [SECTION] Frame builder

namespace {

std::uint32_t pack_rgb(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

}  // namespace

// Only alpha 0 counts as transparent; any other alpha is treated as opaque and its colour used as
// it is.
IndexedFrame frame_from_rgba(const RgbaImage& image, int speed) {
    IndexedFrame f;
    f.width = image.width();
    f.height = image.height();
    const std::size_t n = std::size_t{f.width} * f.height;
    f.indices.resize(n);
    // An empty image still gets one palette entry, so callers can rely on a non-empty palette.
    if (n == 0) {
        f.palette.push_back({0, 0, 0});
        return f;
    }
    const std::uint8_t* px = image.data();

    // Distinct opaque colours in order of first appearance, giving up past 256.
    std::unordered_map<std::uint32_t, std::uint8_t> exact;
    exact.reserve(512);
    bool any_transparent = false;
    bool fits = true;
    for (std::size_t i = 0; i < n && fits; ++i) {
        const std::uint8_t* p = px + i * 4;
        if (p[3] == 0) {
            any_transparent = true;
        } else {
            const std::uint32_t key = pack_rgb(p);
            if (exact.find(key) == exact.end()) {
                // The map's size before insertion is the colour's position in the palette. A 257th
                // colour would wrap to 0, but it also clears fits, so that value is not used.
                exact.emplace(key, static_cast<std::uint8_t>(exact.size() & 0xFF));
                f.palette.push_back({p[0], p[1], p[2]});
            }
        }
        // Transparency takes a slot of its own: 256 colours alone fit, but 256 plus transparency
        // do not.
        if (exact.size() + (any_transparent ? 1 : 0) > 256) fits = false;
    }

    if (fits) {
        std::uint8_t transparent_index = 0;
        if (any_transparent) {
            transparent_index = static_cast<std::uint8_t>(f.palette.size());
            f.palette.push_back({0, 0, 0});
            f.transparent = transparent_index;
        }
        // Each call writes only the indices of its own rows and only reads the map, which is
        // complete by now, so bands can run side by side.
        parallel_rows(f.height, [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::size_t i = std::size_t{y0} * f.width; i < std::size_t{y1} * f.width; ++i) {
                const std::uint8_t* p = px + i * 4;
                f.indices[i] = p[3] == 0 ? transparent_index : exact.at(pack_rgb(p));
            }
        });
        return f;
    }

    // Scan the rest for transparency, then learn from the opaque pixels.
    any_transparent = false;
    // The first scan may have stopped before reaching a transparent pixel, so this one covers the
    // whole image.
    std::vector<Rgb> samples;
    samples.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = px + i * 4;
        if (p[3] == 0)
            any_transparent = true;
        else
            samples.push_back({p[0], p[1], p[2]});
    }
    // With transparency only 255 colours are learnt, so the entry added below gets index 255 and
    // the table stays within 256.
    const NeuQuant nq(samples, any_transparent ? 255 : 256, speed);
    f.palette = nq.palette();
    if (any_transparent) {
        f.transparent = static_cast<std::uint8_t>(f.palette.size());
        f.palette.push_back({0, 0, 0});
    }
    // Without transparency this falls back to 0, which no pixel uses because none has alpha 0.
    const std::uint8_t transparent_index = f.transparent.value_or(0);
    parallel_rows(f.height, [&](std::uint32_t y0, std::uint32_t y1) {
        // Runs of one colour reuse the last lookup. Keys have 24 bits, so the initial value
        // matches none and the first opaque pixel is looked up; the cache is local to each call
        // and so is not shared between threads.
        std::uint32_t last_key = 0xFFFFFFFF;
        std::uint8_t last_index = 0;
        for (std::size_t i = std::size_t{y0} * f.width; i < std::size_t{y1} * f.width; ++i) {
            const std::uint8_t* p = px + i * 4;
            if (p[3] == 0) {
                f.indices[i] = transparent_index;
                continue;
            }
            const std::uint32_t key = pack_rgb(p);
            if (key != last_key) {
                last_key = key;
                last_index = nq.index_of({p[0], p[1], p[2]});
            }
            f.indices[i] = last_index;
        }
    });
    return f;
}

}  // namespace qy::core::gif_quantize
