// The stitched image, its length-limited form and the live preview, built
// from the committed rows and the uncommitted tail of the previous frame.

#include "capture/stitch.hpp"

#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace qy::capture::stitch {

namespace {

RgbaImage zero_pixel() { return QY_MUST(RgbaImage::create(1, 1)); }

// At least two thirds, tested without division: of 10 frames, 7 votes pass (21 ≥ 20) and 6 don't
// (18 < 20). The index must be within the votes.
bool volatile_column(const std::vector<std::uint32_t>& votes, std::uint32_t frames, std::size_t i) {
    return std::uint64_t{votes[i]} * 3 >= std::uint64_t{frames} * 2;
}

// Area-averaging downscale of src_w × src_h pixels (row y at src_row(y))
// into dst_w × dst_h pixels of `dst`: every target pixel is the
// rounded mean of the source pixels whose box falls into it. Each task owns
// whole target rows, so the bytes do not depend on the split.
template <typename SourceRow>
void box_downscale(const SourceRow& src_row, std::uint32_t src_w, std::uint32_t src_h, std::uint8_t* dst, std::uint32_t dst_w,
                   std::uint32_t dst_h, std::size_t dst_stride) {
    // Also protects the code below from dividing by zero and from wrapping in src_h - 1.
    if (src_w == 0 || src_h == 0 || dst_w == 0 || dst_h == 0) return;
    // First source row of target row i. Scaling 10 rows to 4 gives the edges 0, 2, 5, 7, 10, so
    // neighbouring boxes meet without gap or overlap.
    const auto edge = [](std::uint32_t i, std::uint32_t from, std::uint32_t to) {
        return static_cast<std::uint32_t>(std::uint64_t{i} * from / to);
    };
    // Target column of every source column; a target wider than its source
    // (never asked for) repeats the nearest column instead.
    std::vector<std::uint32_t> column(src_w);
    for (std::uint32_t x = 0; x < src_w; ++x)
        column[x] = std::min(dst_w - 1, static_cast<std::uint32_t>(std::uint64_t{x} * dst_w / src_w));
    // How many source columns fall into each target column, needed as the divisor later. For 10
    // columns scaled to 4 the counts are 3, 2, 3, 2.
    std::vector<std::uint32_t> covered(dst_w, 0);
    for (std::uint32_t x = 0; x < src_w; ++x) ++covered[column[x]];

    core::parallel_rows(
        dst_h,
        [&](std::uint32_t t0, std::uint32_t t1) {
            // One row of channel sums per task, reused and cleared for each target row. Sharing it
            // between tasks would mix their sums.
            std::vector<std::uint64_t> sum(std::size_t{dst_w} * 4);
            for (std::uint32_t ty = t0; ty < t1; ++ty) {
                const std::uint32_t y0 = std::min(edge(ty, src_h, dst_h), src_h - 1);
                // At least one source row is read even if both edges round down to the same row,
                // as happens when the target is taller than its source.
                const std::uint32_t y1 = std::max(y0 + 1, std::min(edge(ty + 1, src_h, dst_h), src_h));
                std::fill(sum.begin(), sum.end(), 0);
                for (std::uint32_t y = y0; y < y1; ++y) {
                    const std::uint8_t* p = src_row(y);
                    for (std::uint32_t x = 0; x < src_w; ++x, p += 4) {
                        std::uint64_t* s = sum.data() + std::size_t{column[x]} * 4;
                        s[0] += p[0];
                        s[1] += p[1];
                        s[2] += p[2];
                        s[3] += p[3];
                    }
                }
                std::uint8_t* out = dst + std::size_t{ty} * dst_stride;
                for (std::uint32_t tx = 0; tx < dst_w; ++tx) {
                    const std::uint64_t n = std::uint64_t{covered[tx]} * (y1 - y0);
                    for (int c = 0; c < 4; ++c) {
                        // Adding half the divisor rounds to nearest: a sum of 11 over 4 pixels
                        // gives (11 + 2) / 4 = 3.
                        const std::uint64_t v = n ? (sum[std::size_t{tx} * 4 + c] + n / 2) / n : 0;
                        out[std::size_t{tx} * 4 + c] = static_cast<std::uint8_t>(v);
                    }
                }
            }
        },
        1);
}

// The left `keep` columns of an image.
RgbaImage keep_columns(const RgbaImage& image, std::uint32_t keep) {
    // `keep` must not exceed the image's width, as that many pixels are copied from each row.
    RgbaImage out = QY_MUST(RgbaImage::create(keep, image.height()));
    for (std::uint32_t y = 0; y < image.height(); ++y)
        std::memcpy(out.row(y), image.row(y), std::size_t{keep} * 4);
    return out;
}

}  // namespace

std::uint32_t edge_cut_width(const std::vector<std::uint32_t>& votes, std::uint32_t vote_frames) {
    if (vote_frames == 0 || votes.empty()) return 0;
    std::size_t first = 0;
    // Skips calm columns at the very edge, such as a border beside the scroll bar. If the four
    // outermost columns are all calm, there is nothing to cut.
    while (first < std::min<std::size_t>(4, votes.size()) && !volatile_column(votes, vote_frames, first))
        ++first;
    if (first >= std::min<std::size_t>(4, votes.size())) return 0;
    // One past the last changing column so far; the loop's limit moves along with it. If columns 1
    // to 5 and 8 are volatile, the calm columns 6 and 7 are bridged and the end becomes 9.
    std::size_t end = first + 1;
    // Gaps of up to 3 calm columns inside the run are bridged.
    for (std::size_t i = end; i < votes.size() && i < end + 4; ++i)
        if (volatile_column(votes, vote_frames, i)) end = i + 1;
    // A wider run is taken for changing content, not a scroll bar. The returned width counts from
    // the right edge, so it includes calm columns outside the run: first = 1 and end = 9 cut 9
    // columns.
    if (end - first < 4 || end > 24) return 0;
    return static_cast<std::uint32_t>(end);
}

std::uint32_t Stitcher::edge_cut() const { return edge_cut_width(m_edge_votes, m_vote_frames); }

Result<RgbaImage> Stitcher::working_image(std::uint64_t max_rows) const {
    const std::uint64_t height = std::min(stitched_length(), max_rows);
    const std::uint32_t cut = edge_cut();
    const std::uint32_t keep = cut < m_width ? m_width - cut : m_width;
    // Has to precede the narrowing casts below, which would otherwise cut a too large height down
    // to a plausible one.
    if (height > std::numeric_limits<std::uint32_t>::max())
        return fail("stitched image of {} × {} pixels is larger than the pixel budget", keep, height);
    RgbaImage out = QY_TRY_CTX(RgbaImage::create(keep, static_cast<std::uint32_t>(height)),
                               "building the stitched image");
    const std::size_t row_bytes = std::size_t{keep} * 4;
    // Output rows below this number come from the store, the others from the tail of the previous
    // frame. With 1040 committed rows and the tail at 940, output row 1040 is row 940 of that
    // frame. A limit under the committed count leaves the tail out.
    const std::uint32_t committed = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_rows, height));
    core::parallel_rows(static_cast<std::uint32_t>(height), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::uint8_t* src = y < committed
                                          ? m_pixels.row(y)
                                          : m_prev->row(m_tail_start + (y - committed));
            // Source rows are m_width pixels wide; copying just the kept bytes is what cuts off
            // the scroll bar.
            std::memcpy(out.row(y), src, row_bytes);
        }
    });
    return out;
}

Result<RgbaImage> Stitcher::result() const { return result_limited(0); }

Result<RgbaImage> Stitcher::result_limited(std::uint32_t max_len) const {
    if (!m_prev) return zero_pixel();
    // The limit is applied in working rows, which turn into columns when a horizontal image is
    // transposed back.
    RgbaImage image = QY_TRY(working_image(max_len == 0 ? stitched_length() : max_len));
    if (m_direction == Direction::Horizontal) return transpose(image);
    return image;
}

RgbaImage Stitcher::preview(std::uint32_t max_side) const {
    if (!m_prev) return zero_pixel();
    const std::uint32_t m = std::max(max_side, 1u);
    const std::uint64_t length = stitched_length();
    // The longer side decides, and the cap at 1 prevents enlarging. A length of 1100, a width of
    // 800 and max_side = 200 give a scale of about 0.18 and a preview 145 wide, with 189 rows from
    // the store and 11 from the tail.
    const float scale =
        std::min(static_cast<float>(m) / static_cast<float>(std::max<std::uint64_t>(length, m_width)), 1.0f);
    const std::uint32_t tail_rows = m_frame_height > m_tail_start ? m_frame_height - m_tail_start : 0;
    const auto nearest = [](float v) { return saturate_round<std::uint32_t>(v); };
    const std::uint32_t pw = std::max(1u, nearest(static_cast<float>(m_width) * scale));
    const std::uint32_t ph1 = std::max(1u, nearest(static_cast<float>(m_rows) * scale));
    // Unlike the committed part, the tail may round to zero rows; it is then left out of the
    // preview.
    const std::uint32_t ph2 = nearest(static_cast<float>(tail_rows) * scale);

    RgbaImage out = QY_MUST(RgbaImage::create(pw, ph1 + ph2));
    // Store and tail are scaled separately into adjoining parts of the output, so no target row
    // mixes pixels from both, and the full image need not be built first.
    box_downscale([&](std::uint32_t y) { return m_pixels.row(y); }, m_width, m_rows, out.data(), pw,
                  ph1, out.stride());
    if (ph2 > 0)
        box_downscale([&](std::uint32_t y) { return m_prev->row(m_tail_start + y); }, m_width, tail_rows,
                      out.row(ph1), pw, ph2, out.stride());

    // The cut is measured in full-size columns and has to be scaled like the image. It comes
    // before the transpose because the votes refer to the right edge in working orientation. A cut
    // that would leave no column is ignored.
    const std::uint32_t cut = nearest(scale * static_cast<float>(edge_cut()));
    if (cut > 0 && cut < pw) out = keep_columns(out, pw - cut);
    if (m_direction == Direction::Horizontal) return transpose(out);
    return out;
}

}  // namespace qy::capture::stitch
