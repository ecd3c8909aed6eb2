#pragma once
// Animated GIF files written frame by frame: each frame stores only the
// rectangle that changed, unchanged pixels inside it transparent, identical
// frames merged into one longer frame, and a palette of its own (exact up to
// 255 colours, NeuQuant above). Frames are written one behind, so a run of
// identical frames can still lengthen the last one. The file is built in a
// temporary sibling and replaces the target only in `finish`.

#include "core/basics/error.hpp"
#include "core/basics/file.hpp"
#include "core/formats/gif_quantize.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qy::capture::gif {

using core::gif_quantize::Rgb;

// One frame ready for the encoder (disposal "do not dispose", never
// interlaced).
struct Pending {
    std::uint16_t left = 0, top = 0;
    std::uint16_t width = 0, height = 0;
    std::uint16_t delay = 0;  // centiseconds
    std::optional<std::uint8_t> transparent;
    std::vector<Rgb> palette;  // 2, 4, … 256 entries
    std::vector<std::uint8_t> indices;
};

// A frame's colours: exact (at most 255, looked up by hash) or learnt by
// NeuQuant (255) when the samples hold more.
struct Palette {
    // Distinct colours of `samples` in order of first appearance, or at the
    // 256th the network's palette; black alone when there are no samples.
    static Palette build(const std::vector<Rgb>& samples);
    // The exact palette, or none when the samples hold a 256th colour.
    static std::optional<Palette> exact_only(const std::vector<Rgb>& samples);

    // The position of an exact colour, or the network's nearest (at most
    // the last position).
    std::uint8_t lookup(Rgb c) const;

    std::vector<Rgb> colors;
    // Open-addressed table of packed RGB + 1 (0 is an empty slot) and the
    // positions they map to; exact palettes only.
    std::vector<std::uint32_t> index_keys;
    std::vector<std::uint8_t> index_values;
    std::optional<core::gif_quantize::NeuQuant> quantizer;
    bool exact = true;
};

class GifWriter {
public:
    // Width and height 1 … 65535, else "invalid GIF size {w}x{h}" and no
    // file. Errors: "creating {path}" (context), "GIF encoder: …".
    static Result<GifWriter> create(const std::filesystem::path& path, std::uint32_t width,
                                    std::uint32_t height, bool loop_forever, bool dither);

    GifWriter(GifWriter&&) noexcept;
    GifWriter& operator=(GifWriter&&) noexcept;
    ~GifWriter();  // without `finish`: the target stays as it was

    // Adds a frame shown for `delay` centiseconds (below 3 gives 2); an
    // image of another size is resampled. May write the frame before it:
    // "writing GIF frame: …".
    Result<void> add_frame(const core::RgbaImage& image, std::uint16_t delay);

    // From now on a frame with more colours than an exact palette holds
    // takes one palette shared across frames, learnt from the first such
    // frame and learnt again from a frame it no longer fits (a new scene),
    // and is mapped and dithered in fixed bands of rows on the worker pool.
    // Much faster than a network per frame, and the file is smaller: the
    // colours of large areas stay exact and undithered, and colours do not
    // change from frame to frame.
    void share_palette_across_frames() { m_share = true; }

    // Writes the last frame and the trailer and puts the file in place.
    // Errors: "writing GIF frame: …", "finishing GIF: …", "flushing GIF"
    // (context).
    Result<void> finish() &&;

private:
    struct Encoder;
    GifWriter() = default;
    Result<void> write_pending(const Pending& frame);

    struct Shared {
        core::gif_quantize::NearestColor nearest;
        double fit = 0;  // its mean distance to the samples it was learnt from
    };
    // The indices of the changed pixels of a frame under the shared
    // palette (learnt again when it does not fit), and `previous` updated.
    // Turns the pixels that would repaint the colour already on screen into
    // the transparency index `t` and records what the others show; tells
    // whether it made any transparent.
    bool keep_shown(const std::vector<Rgb>& colors, const Palette* exact, std::uint8_t t, std::size_t left,
                    std::size_t top, std::size_t rw, std::size_t rh, Pending& frame);
    void map_own(const Palette& palette, const std::uint8_t* px, const std::uint8_t* mask, std::size_t left,
                 std::size_t top, std::size_t rw, std::size_t rh, Pending& frame);
    void map_shared(const std::vector<Rgb>& samples, const std::uint8_t* px, const std::uint8_t* mask,
                    std::size_t left, std::size_t top, std::size_t rw, std::size_t rh, Pending& frame);

    std::unique_ptr<Encoder> m_encoder;
    std::optional<Shared> m_shared;
    bool m_share = false;
    std::vector<std::uint8_t> m_previous;  // what each pixel shows, RGBA
    // With a shared palette: the RGB each pixel shows in the file, so a
    // pixel that changed but comes out in the colour already there is left
    // transparent.
    std::vector<std::uint8_t> m_shown;
    std::optional<Pending> m_pending;
    std::uint32_t m_width = 0, m_height = 0;
    bool m_first = true;
    bool m_dither = false;
};

}  // namespace qy::capture::gif
