#pragma once
// Joins successive frames of one screen region, grabbed while the content
// under it scrolls, into one long image: finds how far the content moved
// since the previous frame (ignoring a fixed header and footer) and appends
// the rows it revealed. A horizontal stitcher transposes every frame and
// works top to bottom on the copy.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qy::capture::stitch {

using core::RgbaImage;

// The committed rows of a stitched image, in blocks of a fixed number of
// rows: appending never moves what is stored (a 100,000-row panorama is
// over a gigabyte), and dropping rows from the end frees whole blocks.
class RowStore {
public:
    void reset(std::uint32_t row_bytes) {
        m_row_bytes = row_bytes;
        m_rows = 0;
        m_blocks.clear();
    }
    std::uint32_t rows() const { return m_rows; }
    const std::uint8_t* row(std::uint32_t y) const {
        return m_blocks[y / k_block_rows].data() + std::size_t{y % k_block_rows} * m_row_bytes;
    }
    // Appends n rows stored back to back at `data`.
    void append(const std::uint8_t* data, std::uint32_t n);
    // Drops the last n rows (all of them when there are fewer).
    void drop(std::uint32_t n);

private:
    static constexpr std::uint32_t k_block_rows = 256;
    std::uint32_t m_row_bytes = 0;
    std::uint32_t m_rows = 0;
    std::vector<std::vector<std::uint8_t>> m_blocks;
};

enum class Direction : std::uint8_t {
    Vertical,    // frames follow each other downwards
    Horizontal,  // frames follow each other to the right
};

// What push_detailed did with one frame.
struct PushOutcome {
    enum class Kind : std::uint8_t {
        First,         // the first frame was stored
        Appended,      // accepted; `rows` new rows were committed
        Unchanged,     // nothing new; the frame replaced the previous one
        Backwards,     // the content moved back by `rows`; frame dropped
        NoMatch,       // no reliable shift, or too small to match; dropped
        SizeMismatch,  // another size than the first frame, or empty; dropped
    };
    Kind kind = Kind::First;
    std::uint32_t rows = 0;

    static PushOutcome first() { return {Kind::First, 0}; }
    static PushOutcome appended(std::uint32_t n) { return {Kind::Appended, n}; }
    static PushOutcome unchanged() { return {Kind::Unchanged, 0}; }
    static PushOutcome backwards(std::uint32_t n) { return {Kind::Backwards, n}; }
    static PushOutcome no_match() { return {Kind::NoMatch, 0}; }
    static PushOutcome size_mismatch() { return {Kind::SizeMismatch, 0}; }

    bool operator==(const PushOutcome&) const = default;
};

// "Appended(100)", "Unchanged", …
std::string to_string(PushOutcome outcome);

// Incremental stitcher of one region's frames. Used by one thread at a
// time; its matching loops run on the shared worker pool and give the same
// result for any number of workers. Every field is in the working
// orientation (after transposition for Direction::Horizontal).
class Stitcher {
public:
    explicit Stitcher(Direction direction = Direction::Vertical) : m_direction(direction) {}

    // Adds one frame. `hint` is the caller's expected shift. Never fails:
    // a refused frame leaves the state as it was.
    PushOutcome push_detailed(const RgbaImage& frame, std::optional<std::int32_t> hint);

    // The stitched image in the capture's own orientation, with a scroll
    // bar cut off the trailing edge when the edge votes show one; a 1 × 1
    // zero pixel before the first frame. Fails only when the image exceeds
    // the pixel budget.
    Result<RgbaImage> result() const;
    // As result, cut to at most max_len rows (columns for horizontal
    // stitching), keeping the start; 0 means no limit. Only the kept part
    // is ever built.
    Result<RgbaImage> result_limited(std::uint32_t max_len) const;
    // The stitched image scaled down so that its longer side is at most
    // max_side (0 counts as 1), never enlarged.
    RgbaImage preview(std::uint32_t max_side) const;

    // Committed rows plus the rows of `prev` not committed yet.
    std::uint64_t stitched_length() const;

    Direction direction() const { return m_direction; }
    std::uint32_t rows() const { return m_rows; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t frame_height() const { return m_frame_height; }
    std::uint32_t tail_start() const { return m_tail_start; }
    std::optional<std::int32_t> last_shift() const { return m_last_shift; }
    std::uint32_t header_rows() const { return m_header_rows; }
    std::uint32_t footer_rows() const { return m_footer_rows; }
    std::uint64_t frames() const { return m_frames; }
    bool has_frame() const { return m_prev.has_value(); }
    const std::vector<std::uint32_t>& edge_votes() const { return m_edge_votes; }
    std::uint32_t vote_frames() const { return m_vote_frames; }

    // Width of the scroll-bar strip to cut off the right edge (working
    // orientation), 0 when the votes show none.
    std::uint32_t edge_cut() const;

private:
    PushOutcome match_vertical(const RgbaImage& frame, std::optional<std::int32_t> hint);
    // The stitched image in the working orientation, at most max_rows rows.
    Result<RgbaImage> working_image(std::uint64_t max_rows) const;

    Direction m_direction;
    RowStore m_pixels;
    std::uint32_t m_rows = 0;
    std::uint32_t m_width = 0;
    std::uint32_t m_frame_height = 0;
    std::optional<RgbaImage> m_prev;
    std::uint32_t m_tail_start = 0;
    std::optional<std::int32_t> m_last_shift;
    std::uint32_t m_header_rows = 0;
    std::uint32_t m_footer_rows = 0;
    std::uint64_t m_frames = 0;
    std::vector<std::uint32_t> m_edge_votes;
    std::uint32_t m_vote_frames = 0;
};

// Columns to cut off the right edge for the given votes (index 0 = the
// rightmost column): a run of at least 4 columns that kept changing in two
// thirds of the voting frames, starting within the 4 rightmost columns and
// ending within the 24 rightmost; 0 when there is none.
std::uint32_t edge_cut_width(const std::vector<std::uint32_t>& votes, std::uint32_t vote_frames);

// Width and height swapped: output (x, y) = input (y, x), in 32 × 32 tiles.
RgbaImage transpose(const RgbaImage& image);

// One profile of `bins` values per row of row_start..row_end, row after row:
// bin j holds 16 · (sum of the lumas of its pixels) / (its pixel count).
std::vector<std::int32_t> profiles(const RgbaImage& frame, std::uint32_t row_start,
                                   std::uint32_t row_end, std::uint32_t bins);

// The sampled fraction of differing pixels between rows r of b and rows
// r + offset of a, r in row_start..row_end; the worst of 16 column strips is
// left out on frames 128 pixels wide or more. 1 when nothing is compared.
float mismatch_fraction(const RgbaImage& a, const RgbaImage& b, std::uint32_t row_start,
                        std::uint32_t row_end, std::int32_t offset);

}  // namespace qy::capture::stitch
