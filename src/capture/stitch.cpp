/*
 * Finds the row shift between consecutive frames and copies newly revealed rows into a store of
 * committed rows. A push first brings the frame into working orientation, stores it whole if it is
 * the first, and otherwise matches it against the previous frame. Matching strips static rows at
 * top and bottom, ranks shifts by coarse row profiles, verifies the best few on pixels, then
 * commits. The shared state is the previous frame, the store and the tail start, the first row of
 * the previous frame not yet committed; these must change together, or rows get lost or doubled.
 */
#include "capture/stitch.hpp"

#include "core/basics/parallel.hpp"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// [SECTION] Pixel measures
// [SECTION] Module operations
// [SECTION] Row store
// [SECTION] Matching

namespace qy::capture::stitch {

// [SECTION] Pixel measures

namespace {

// Two pixels differ when |ΔR| + |ΔG| + |ΔB| > 30; alpha never counts.
inline bool differ(const std::uint8_t* p, const std::uint8_t* q) {
    // The bytes are promoted to int before subtracting, so differences can be negative without
    // wrapping. The limit is strict: a change of 10 in each channel sums to 30 and still counts as
    // equal.
    return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30;
}

// The weights add up to 8, so the shift by 3 gives a weighted mean that stays within 0..255.
inline int luma(const std::uint8_t* p) { return (2 * p[0] + 5 * p[1] + p[2]) >> 3; }

// One candidate shift of the search.
struct Candidate {
    // Row r of the new frame is compared with row r + shift of the previous one. A positive shift
    // means the content moved up and new rows appeared at the bottom; a negative one means it
    // moved back.
    std::int32_t shift = 0;
    double score = 0;
    std::uint32_t detail = 0;
};

// Ascending score; on equal scores the shift with more detail rows, then the
// smaller |shift|. Scores are finite sums divided by a count, so never NaN;
// should one be, it sorts after every number so that the order stays a strict
// weak ordering.
bool candidate_before(const Candidate& a, const Candidate& b) {
    const bool an = std::isnan(a.score), bn = std::isnan(b.score);
    if (an != bn) return bn;
    if (!an && a.score != b.score) return a.score < b.score;
    if (a.detail != b.detail) return a.detail > b.detail;
    return std::abs(a.shift) < std::abs(b.shift);
}

// Difference clamped at zero, taken in 64 bits so that mixing unsigned row numbers with a signed
// shift cannot wrap.
std::uint32_t udiff0(std::int64_t a, std::int64_t b) {
    return a > b ? static_cast<std::uint32_t>(a - b) : 0;
}

}  // namespace

std::string to_string(PushOutcome outcome) {
    switch (outcome.kind) {
        case PushOutcome::Kind::First: return "First";
        case PushOutcome::Kind::Appended: return fmt::format("Appended({})", outcome.rows);
        case PushOutcome::Kind::Unchanged: return "Unchanged";
        case PushOutcome::Kind::Backwards: return fmt::format("Backwards({})", outcome.rows);
        case PushOutcome::Kind::NoMatch: return "NoMatch";
        case PushOutcome::Kind::SizeMismatch: return "SizeMismatch";
    }
    return "?";
}

// [SECTION] Module operations

RgbaImage transpose(const RgbaImage& image) {
    const std::uint32_t w = image.width(), h = image.height();
    RgbaImage out = QY_MUST(RgbaImage::from_bytes(
        h, w, std::vector<std::uint8_t>(std::size_t{w} * h * 4)));
    // The tile arithmetic below needs at least one pixel; an empty image just has its sides
    // swapped.
    if (w == 0 || h == 0) return out;
    constexpr std::uint32_t tile = 32;
    const std::uint32_t tile_rows = (h + tile - 1) / tile;
    const std::uint8_t* src = image.data();
    std::uint8_t* dst = out.data();
    // Each task owns a band of input rows, that is a band of output columns.
    core::parallel_rows(
        tile_rows,
        [&](std::uint32_t t0, std::uint32_t t1) {
            // Input pixel (x, y) lands at index x · h + y, so a task with input rows y0..y1 writes
            // just the output columns y0..y1. Bands don't overlap, hence no two tasks write the
            // same pixel. With h = 70 there are three bands, the last of 6 rows.
            for (std::uint32_t ty = t0; ty < t1; ++ty) {
                const std::uint32_t y0 = ty * tile, y1 = std::min(h, y0 + tile);
                for (std::uint32_t x0 = 0; x0 < w; x0 += tile) {
                    const std::uint32_t x1 = std::min(w, x0 + tile);
                    for (std::uint32_t y = y0; y < y1; ++y)
                        for (std::uint32_t x = x0; x < x1; ++x)
                            std::memcpy(dst + (std::size_t{x} * h + y) * 4,
                                        src + (std::size_t{y} * w + x) * 4, 4);
                }
            }
        },
        1);
    return out;
}

std::vector<std::int32_t> profiles(const RgbaImage& frame, std::uint32_t row_start,
                                   std::uint32_t row_end, std::uint32_t bins) {
    QY_ASSERT(bins >= 1 && row_start <= row_end && row_end <= frame.height());
    const std::uint32_t w = frame.width();
    const std::uint32_t n = row_end - row_start;
    std::vector<std::int32_t> out(std::size_t{n} * bins);
    if (w == 0 || n == 0) return out;
    std::vector<std::uint32_t> lo(bins), hi(bins);
    // Bin edges are j · w / bins: 10 columns in 4 bins give 0..2, 2..5, 5..7 and 7..10, leaving no
    // column out. If there are more bins than columns, the lower bound of one column makes
    // neighbouring bins share a column instead of being empty.
    for (std::uint32_t j = 0; j < bins; ++j) {
        lo[j] = static_cast<std::uint32_t>(std::uint64_t{j} * w / bins);
        hi[j] = std::max(static_cast<std::uint32_t>(std::uint64_t{j + 1} * w / bins), lo[j] + 1);
        hi[j] = std::min(hi[j], w);
    }
    core::parallel_rows(n, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint8_t* row = frame.row(row_start + r);
            std::int32_t* dst = out.data() + std::size_t{r} * bins;
            for (std::uint32_t j = 0; j < bins; ++j) {
                std::int64_t sum = 0;
                for (std::uint32_t x = lo[j]; x < hi[j]; ++x) sum += luma(row + std::size_t{x} * 4);
                const std::int64_t count = std::max<std::int64_t>(hi[j] - lo[j], 1);
                // The factor 16 keeps a fraction of the mean through the integer division: lumas
                // 10 and 11 give 16 · 21 / 2 = 168, that is 10.5 in sixteenths. The largest value
                // is 16 · 255 = 4080.
                dst[j] = static_cast<std::int32_t>(16 * sum / count);
            }
        }
    });
    return out;
}

float mismatch_fraction(const RgbaImage& a, const RgbaImage& b, std::uint32_t row_start,
                        std::uint32_t row_end, std::int32_t offset) {
    if (row_start >= row_end) return 1.0f;
    const std::uint32_t w = b.width();
    QY_ASSERT(a.width() == w && row_end <= b.height());
    // Row r of b is paired with row r + offset of a, so both ends of the shifted range must lie
    // inside a; the caller has to trim the range to the overlap.
    QY_ASSERT(std::int64_t{row_start} + offset >= 0 &&
              std::int64_t{row_end} + offset <= std::int64_t{a.height()});
    // Sampling bounds the cost on large frames: 1000 rows give a step of 2 and 500 sampled rows,
    // 1920 columns a step of 2 and 960 sampled columns. Ranges under 800 rows are read in full.
    const std::uint32_t row_step = std::max(1u, (row_end - row_start) / 400);
    const std::uint32_t col_step = std::max(1u, w / 800);
    const bool strips = w >= 128;
    // The strip of column x is x · 16 / w, which grows with x: each strip is
    // a run of sampled columns, [first[s], first[s + 1]).
    const std::size_t n_strips = strips ? 16 : 1;
    std::uint32_t first[17];
    {
        // The outer loop visits just the sampled columns, and the inner one records where each
        // strip starts. The remaining entries get the first step position at or past w, which
        // serves as an exclusive end and is not read as a pixel. For w = 128 the starts are 0, 8,
        // 16 and so on up to the end at 128.
        std::size_t s = 0;
        std::uint32_t x = 0;
        for (; x < w; x += col_step) {
            const std::size_t strip = strips ? static_cast<std::size_t>(std::uint64_t{x} * 16 / w) : 0;
            while (s <= strip) first[s++] = x;
        }
        while (s <= n_strips) first[s++] = x;
    }
    std::uint64_t differing[16] = {}, sampled[16] = {};
    for (std::uint32_t r = row_start; r < row_end; r += row_step) {
        const std::uint8_t* pb = b.row(r);
        const std::uint8_t* pa = a.row(static_cast<std::uint32_t>(std::int64_t{r} + offset));
        for (std::size_t s = 0; s < n_strips; ++s) {
            std::uint32_t count = 0, taken = 0;
            for (std::uint32_t x = first[s]; x < first[s + 1]; x += col_step, ++taken)
                count += differ(pb + std::size_t{x} * 4, pa + std::size_t{x} * 4);
            differing[s] += count;
            sampled[s] += taken;
        }
    }
    std::uint64_t d = differing[0], n = sampled[0];
    if (strips) {
        // The worst strip (largest ratio, the last among equals) is left out:
        // one column strip with a moving pointer must not spoil a match.
        // Ratios are compared exactly by cross-multiplying.
        std::size_t worst = 0;
        for (std::size_t s = 1; s < 16; ++s) {
            const std::uint64_t ns = std::max<std::uint64_t>(sampled[s], 1);
            const std::uint64_t nw = std::max<std::uint64_t>(sampled[worst], 1);
            if (differing[s] * nw >= differing[worst] * ns) worst = s;
        }
        // The dropped strip leaves the numerator and the denominator alike, so the result is still
        // the fraction over the pixels that remain.
        d = n = 0;
        for (std::size_t s = 0; s < 16; ++s) {
            if (s == worst) continue;
            d += differing[s];
            n += sampled[s];
        }
    }
    if (n == 0) return 1.0f;
    return static_cast<float>(d) / static_cast<float>(n);
}

// [SECTION] Row store

void RowStore::append(const std::uint8_t* data, std::uint32_t n) {
    // Copies piece by piece, each ending at a block boundary. With 200 rows stored, appending 400
    // puts 56 into the first block, 256 into the second and 88 into the third.
    while (n > 0) {
        const std::uint32_t in_block = m_rows % k_block_rows;
        if (in_block == 0 && m_rows / k_block_rows == m_blocks.size())
            m_blocks.emplace_back(std::size_t{k_block_rows} * m_row_bytes);
        const std::uint32_t take = std::min(n, k_block_rows - in_block);
        std::memcpy(m_blocks[m_rows / k_block_rows].data() + std::size_t{in_block} * m_row_bytes, data,
                    std::size_t{take} * m_row_bytes);
        data += std::size_t{take} * m_row_bytes;
        m_rows += take;
        n -= take;
    }
}

void RowStore::drop(std::uint32_t n) {
    // Rows dropped from a block that stays are not erased; the next append overwrites them. Going
    // from 600 to 500 rows needs two blocks of 256, so the third is released.
    m_rows -= std::min(n, m_rows);
    m_blocks.resize((std::size_t{m_rows} + k_block_rows - 1) / k_block_rows);
}

// [SECTION] Matching

PushOutcome Stitcher::push_detailed(const RgbaImage& input, std::optional<std::int32_t> hint) {
    std::optional<RgbaImage> transposed;
    // From here on "rows" are working rows; the rest of the matching code needs no case for the
    // direction.
    if (m_direction == Direction::Horizontal) transposed = transpose(input);
    const RgbaImage& frame = transposed ? *transposed : input;
    const std::uint32_t w = frame.width(), h = frame.height();

    if (!m_prev) {
        if (w == 0 || h == 0) return PushOutcome::size_mismatch();
        m_width = w;
        m_frame_height = h;
        m_pixels.reset(w * 4);
        m_pixels.append(frame.data(), h);
        m_rows = h;
        // The first frame is committed whole, footer included, because nothing is known yet about
        // which rows are fixed. Its tail is therefore empty; a later match takes back the footer
        // rows once it has found them.
        m_tail_start = h;
        // Moving the transposed image empties what `frame` refers to, so this has to come after
        // the pixels were copied into the store.
        m_prev = transposed ? std::move(*transposed) : frame;
        m_frames = 1;
        return PushOutcome::first();
    }
    if (w != m_prev->width() || h != m_prev->height()) return PushOutcome::size_mismatch();
    // Too small to match. The previous frame stays in place, as it does for each refused frame.
    if (w < 2 || h < 8) return PushOutcome::no_match();
    return match_vertical(frame, hint);
}

PushOutcome Stitcher::match_vertical(const RgbaImage& frame, std::optional<std::int32_t> hint) {
    const RgbaImage& prev = *m_prev;
    const std::uint32_t w = frame.width(), h = frame.height();

    // Static rows: a row is the same when at most max(1, w / 300) of its
    // pixels differ from the previous frame's row at the same place.
    std::vector<std::uint8_t> same(h);
    // A few changed pixels don't make a row count as moving: 1920 columns allow 6 differing
    // pixels, 200 columns allow 1.
    const std::uint32_t allowed = std::max(1u, w / 300);
    core::parallel_rows(
        h,
        [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                const std::uint8_t* p = prev.row(y);
                const std::uint8_t* q = frame.row(y);
                std::uint32_t count = 0;
                for (std::uint32_t x = 0; x < w && count <= allowed; ++x)
                    count += differ(p + std::size_t{x} * 4, q + std::size_t{x} * 4);
                same[y] = count <= allowed;
            }
        },
        8);
    std::uint32_t header = 0;
    while (header < h && same[header]) ++header;
    // No row changed enough to matter. The new frame still replaces the old one, and the tail
    // start stays, so uncommitted rows will be read from the newer frame.
    if (header == h) {
        m_prev = frame;
        return PushOutcome::unchanged();
    }
    // The scan stops at row `header` at the latest, since that row is known to differ. Header and
    // footer thus can't overlap, and the band between them has at least one row.
    std::uint32_t footer = 0;
    while (footer < h && same[h - 1 - footer]) ++footer;
    const std::uint32_t content_end = h - footer;
    const std::uint32_t band = content_end - header;

    // The mismatch without any shift. It is the yardstick further down: a shift is accepted only
    // if it explains the change much better than standing still does.
    const float baseline = mismatch_fraction(prev, frame, header, content_end, 0);

    // The smallest overlap that a shift must leave. A band of 800 rows gives a margin of 100 and
    // shifts up to 700 either way; a band of 4 rows or fewer is too thin to search.
    const std::uint32_t margin = std::max(4u, band / 8);
    if (band <= margin) {
        m_prev = frame;
        return PushOutcome::unchanged();
    }
    const std::int32_t max_shift = static_cast<std::int32_t>(band - margin);

    const std::uint32_t bins = std::clamp(w / 4, 1u, 32u);
    const std::vector<std::int32_t> pp = profiles(prev, header, content_end, bins);
    const std::vector<std::int32_t> pn = profiles(frame, header, content_end, bins);

    // Detail rows of the new frame's band, as a running count.
    std::vector<std::uint8_t> is_detail(band);
    // A row counts as detail when the luma jumps by 9 or more between neighbouring samples at
    // least twice. Plain rows, or rows with a single edge, match at many shifts and so say little
    // about the right one.
    const std::uint32_t k = std::max(1u, w / 400);
    core::parallel_rows(band, [&](std::uint32_t r0, std::uint32_t r1) {
        for (std::uint32_t r = r0; r < r1; ++r) {
            const std::uint8_t* row = frame.row(header + r);
            int pairs = 0;
            int last = luma(row);
            for (std::uint32_t x = k; x < w && pairs < 2; x += k) {
                const int l = luma(row + std::size_t{x} * 4);
                pairs += std::abs(l - last) >= 9;
                last = l;
            }
            is_detail[r] = pairs >= 2;
        }
    });
    // With running counts, the detail rows of any range cost one subtraction, which matters
    // because every candidate shift asks for its own range.
    std::vector<std::uint32_t> detail_before(std::size_t{band} + 1, 0);
    for (std::uint32_t r = 0; r < band; ++r) detail_before[r + 1] = detail_before[r] + is_detail[r];
    // Detail rows of the new frame inside the overlap for shift s. In a band of 800, s = 100
    // covers rows 0..700 and s = -100 covers rows 100..800.
    const auto detail = [&](std::int32_t s) {
        const std::uint32_t lo = static_cast<std::uint32_t>(std::max(0, -s));
        const std::uint32_t hi = band - static_cast<std::uint32_t>(std::max(0, s));
        return detail_before[hi] - detail_before[lo];
    };

    // Mean profile difference per compared row, reading every step-th row of the overlap. Dividing
    // by the number of rows makes shifts with short and long overlaps comparable.
    const auto score = [&](std::int32_t s, std::uint32_t step) {
        const std::uint32_t lo = static_cast<std::uint32_t>(std::max(0, -s));
        const std::uint32_t end = lo + (band - static_cast<std::uint32_t>(std::abs(s)));
        std::int64_t sum = 0;
        std::uint64_t compared = 0;
        for (std::uint32_t r = lo; r < end; r += step) {
            const std::int32_t* a = pn.data() + std::size_t{r} * bins;
            const std::int32_t* b = pp.data() + static_cast<std::size_t>(std::int64_t{r} + s) * bins;
            std::int32_t cost = 0, largest = 0;
            for (std::uint32_t j = 0; j < bins; ++j) {
                const std::int32_t d = std::abs(a[j] - b[j]);
                cost += d;
                largest = std::max(largest, d);
            }
            // One outlier strip (a moving pointer) is not held against a row.
            if (bins >= 4) cost -= largest;
            sum += cost;
            ++compared;
        }
        return static_cast<double>(sum) / static_cast<double>(std::max<std::uint64_t>(compared, 1));
    };

    // Coarse scores over every shift but 0, then the refinement.
    const std::uint32_t t = std::clamp(band / 256, 1u, 4u);
    std::vector<Candidate> candidates;
    candidates.reserve(static_cast<std::size_t>(max_shift) * 2);
    for (std::int32_t s = -max_shift; s <= max_shift; ++s)
        if (s != 0) candidates.push_back(Candidate{s, 0.0, detail(s)});
    // Each task writes just its own candidate, and the sort runs afterwards on one thread. That
    // keeps the order independent of how the work was split.
    tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
        candidates[i].score = score(candidates[i].shift, t);
    });
    std::stable_sort(candidates.begin(), candidates.end(), candidate_before);
    // In the coarse pass a band of 800 rows is read at every third row. The 32 best shifts are
    // then scored again on all rows. Bands under 512 rows were already read in full, so they skip
    // this.
    if (t > 1) {
        candidates.resize(std::min<std::size_t>(candidates.size(), 32));
        tbb::parallel_for(std::size_t{0}, candidates.size(), [&](std::size_t i) {
            candidates[i].score = score(candidates[i].shift, 1);
        });
        std::stable_sort(candidates.begin(), candidates.end(), candidate_before);
    }
    std::vector<std::int32_t> listed;
    for (std::size_t i = 0; i < std::min<std::size_t>(candidates.size(), 8); ++i)
        listed.push_back(candidates[i].shift);
    // The hint and its two neighbours are verified even if their profiles ranked badly, provided
    // they are within the search range. The sums are made in 64 bits because the hint may be the
    // largest or smallest 32-bit value.
    if (hint) {
        for (const std::int64_t g : {std::int64_t{*hint} - 1, std::int64_t{*hint}, std::int64_t{*hint} + 1}) {
            if (g == 0 || std::abs(g) > max_shift) continue;
            const auto s = static_cast<std::int32_t>(g);
            if (std::find(listed.begin(), listed.end(), s) == listed.end()) listed.push_back(s);
        }
    }

    // Verification on pixels.
    std::vector<float> fraction(listed.size());
    // Pixel check of each listed shift on its overlap. With header 50, band 800 and s = 100, frame
    // rows 50..750 are compared with previous rows 150..850.
    tbb::parallel_for(std::size_t{0}, listed.size(), [&](std::size_t i) {
        const std::int32_t s = listed[i];
        fraction[i] = mismatch_fraction(prev, frame, header + static_cast<std::uint32_t>(std::max(0, -s)),
                                        header + band - static_cast<std::uint32_t>(std::max(0, s)), s);
    });
    float best = std::numeric_limits<float>::infinity();
    for (const float f : fraction)
        if (!std::isnan(f)) best = std::min(best, f);

    // A shift must explain a change that is there: with no difference at
    // shift 0 outside the worst strip (only a blinking caret or a spinner
    // changed), every shift over plain rows matches as well as any other,
    // and accepting one would take back committed rows as a "footer".
    if (!(best <= 0.1f && best <= 0.25f * baseline && baseline > 0.0f)) {
        // Without a convincing shift, a difference of at most 5 % counts as the same view and the
        // frame becomes the new reference. A larger one keeps the old reference, so the next frame
        // is matched against the last accepted one.
        if (baseline <= 0.05f) {
            m_prev = frame;
            return PushOutcome::unchanged();
        }
        return PushOutcome::no_match();
    }

    // Among the near-equal shifts, prefer those that overlap enough detail.
    const float near = (0.15f * best + 0.001f) + best;
    std::uint32_t most_detail = 0;
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (fraction[i] <= near) most_detail = std::max(most_detail, detail(listed[i]));
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // A shift needs at least half the detail of the richest near-equal one: if that has 200
        // rows, 100 pass and 99 don't. This turns down large shifts that match merely because
        // their overlap is plain.
        if (!(fraction[i] <= near) || std::uint64_t{detail(listed[i])} * 2 < most_detail) continue;
        if (!chosen) {
            chosen = i;
            continue;
        }
        const std::int64_t s = listed[i], c = listed[*chosen];
        bool better;
        // With a hint, closeness to it decides, since the fractions are already near equal: for a
        // hint of 100, shift 98 beats 103. Without one the lower fraction wins. Either way the
        // smaller movement breaks a tie.
        if (hint) {
            const std::int64_t ds = std::abs(s - *hint), dc = std::abs(c - *hint);
            better = ds != dc ? ds < dc : std::abs(s) < std::abs(c);
        } else {
            const float fs = fraction[i], fc = fraction[*chosen];
            better = fs != fc ? fs < fc : std::abs(s) < std::abs(c);
        }
        if (better) chosen = i;
    }
    // The near-equal shift with the most detail passes both tests above, so at least one is
    // chosen.
    QY_ASSERT(chosen.has_value());
    const std::int32_t s = listed[*chosen];
    // Returns before any member is changed: the reference stays at the furthest position, and
    // scrolling forward again resumes from there.
    if (s < 0) return PushOutcome::backwards(static_cast<std::uint32_t>(-std::int64_t{s}));

    // Edge-column vote: which of the rightmost columns kept changing even
    // with the content aligned (a scroll bar's thumb).
    const std::uint32_t n = std::min(w / 4, 32u);
    // Last row, exclusive, for which both y and y + s lie above the footer, so that aligned
    // content is compared with content.
    const std::uint32_t end_row = udiff0(std::int64_t{h} - s, footer);
    if (n > 0 && end_row > header + 8) {
        if (m_edge_votes.size() != n) m_edge_votes.assign(n, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t x = std::size_t{w - 1 - i} * 4;
            std::uint64_t count = 0;
            for (std::uint32_t y = header; y < end_row; ++y)
                count += differ(frame.row(y) + x, prev.row(y + static_cast<std::uint32_t>(s)) + x);
            // A column gets a vote when more than 1.5 % of its rows differ, and at least two: of
            // 700 rows, 11 are enough and 10 are not.
            if (count * 1000 > std::uint64_t{end_row - header} * 15 && count >= 2) ++m_edge_votes[i];
        }
        // Counts just the frames that could vote, as this is the denominator when the votes are
        // judged.
        ++m_vote_frames;
    }

    // A footer taller than the rows left uncommitted last time: take back the
    // committed rows it covers (the first frame's footer, for one).
    if (m_tail_start > content_end) {
        // After a first frame of 1000 rows, a footer of 60 puts the content end at 940: 60 rows
        // are dropped and the tail starts at 940. The row count and the store must shrink by the
        // same amount.
        const std::uint32_t drop = std::min(m_tail_start - content_end, m_rows);
        m_rows -= drop;
        m_pixels.drop(drop);
        m_tail_start = content_end;
    }

    PushOutcome outcome = PushOutcome::unchanged();
    // The first uncommitted row has moved up by s. With the tail at 940 and s = 100 it is now row
    // 840, so rows 840..940 are appended. The lower bound keeps this frame's fixed header out of
    // the image.
    const std::uint32_t start = std::max(header, udiff0(m_tail_start, s));
    if (start < content_end) {
        m_pixels.append(frame.row(start), content_end - start);
        m_rows += content_end - start;
        m_tail_start = content_end;
        outcome = PushOutcome::appended(content_end - start);
    } else {
        m_tail_start = udiff0(m_tail_start, s);
    }
    // `prev` refers to the image replaced here, so this must come after the last comparison with
    // it.
    m_prev = frame;
    m_last_shift = s;
    m_header_rows = header;
    m_footer_rows = footer;
    ++m_frames;
    return outcome;
}

std::uint64_t Stitcher::stitched_length() const {
    // With 1040 rows committed, a frame height of 1000 and the tail at 940, the length is 1100:
    // the footer still waiting in the previous frame counts too.
    return std::uint64_t{m_rows} + (m_frame_height > m_tail_start ? m_frame_height - m_tail_start : 0);
}

}  // namespace qy::capture::stitch
