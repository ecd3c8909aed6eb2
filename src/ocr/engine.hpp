#pragma once
// The text-recognition engine: the two models behind a text engine, the
// fixed options of the pipeline, the detection input size, and the one
// engine of the process that every recognition job shares.

#include "core/basics/error.hpp"
#include "ocr/text_engine.hpp"
#include "ocr/text_line.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qy::ocr {

inline constexpr std::string_view k_engine_target = "qy_ocr::engine";

struct OcrOptions {
    std::uint64_t max_pixels = 25'000'000;
    std::uint64_t max_tiles = 64;
    float min_text_height = 15.0f;
    bool tiled_detection = true;
    bool invert_dark_text = true;
    bool drop_noise_lines = true;
};

// (height, width) in pixels.
using DetectionInput = std::pair<std::size_t, std::size_t>;

// The working image of a recognition: RGB, rows back to back.
struct WorkingImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

class OcrEngine {
public:
    OcrEngine(std::shared_ptr<const TextEngine> text_engine, OcrOptions options, DetectionInput detection_input);

    static Result<OcrEngine> from_dir(const std::filesystem::path& dir);
    static Result<OcrEngine> from_model_files(const std::filesystem::path& detection,
                                              const std::filesystem::path& recognition, OcrOptions options);

    // Lines in reading order, boxes in the image's pixels. `rgba` holds
    // width x height straight-alpha pixels.
    Result<std::vector<TextLine>> recognize(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                            std::uint32_t height) const;

    Result<std::vector<WordRect>> detect_word_rects(const PreparedInput& input, const WorkingImage& image) const;
    Result<std::vector<WordRect>> detect_region(const WorkingImage& image, core::IRect tile) const;

    const OcrOptions& options() const { return m_options; }
    DetectionInput detection_input() const { return m_detection_input; }
    const TextEngine& text_engine() const { return *m_text_engine; }

private:
    Result<std::vector<TextLine>> recognize_here(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                 std::uint32_t height) const;

    std::shared_ptr<const TextEngine> m_text_engine;
    OcrOptions m_options;
    DetectionInput m_detection_input;
};

// The process-wide engine, made from models::model_dir() at the first call
// that succeeds; a failure is retried by the next call.
Result<std::shared_ptr<const OcrEngine>> shared_engine();

// Tiling helpers, exposed for their own tests.
std::vector<std::uint32_t> tile_starts(std::uint32_t total, std::uint32_t size, std::uint32_t step);
struct TilePlan {
    std::vector<core::IRect> tiles;
    float zoom = 1.0f;
};
TilePlan plan_tiles(std::uint32_t width, std::uint32_t height, DetectionInput input,
                    std::optional<float> estimate, const OcrOptions& options);
std::vector<WordRect> merge_tiled_rects(std::span<const std::pair<std::size_t, WordRect>> rects);
std::optional<float> small_text_height(std::span<const WordRect> rects);

// The pipeline's pixel steps, exposed for their own tests: alpha over white,
// and the size a too-large image is downscaled to (nothing when kept).
WorkingImage working_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);
std::optional<std::pair<std::uint32_t, std::uint32_t>> downscaled_size(std::uint32_t width, std::uint32_t height,
                                                                       std::uint64_t max_pixels);
// Whether a line's text is kept by the noise filter.
bool keeps_line(std::string_view text);

// [SECTION] Recognition support: the small steps the pipeline hands out

// One recognised word (a non-empty run of characters) as a Word: the union
// of its characters' rectangles, both corners scaled by `s` (source width ÷
// working width) and clamped to width × height; nothing when that leaves no
// width or no height (a word outside the image).
std::optional<Word> convert_word(std::span<const RecognisedChar> chars, float s, std::uint32_t width,
                                 std::uint32_t height);

// Appends the grey of the working image's pixels [begin, end) to `grey`:
// 0.299·R + 0.587·G + 0.114·B in single precision, rounded and clamped, and
// 255 − that where the pixel's flag in `invert` is 1 (light text on dark
// turns dark on light). The range lies inside both buffers.
void dark_text_input(const WorkingImage& image, std::span<const std::uint8_t> invert, std::size_t begin,
                     std::size_t end, std::vector<std::uint8_t>& grey);

// Runs `detect` on every tile in parallel on the shared worker pool and
// waits: one result per tile, in tile order whatever the order of
// completion; a failing tile does not stop the others.
using TileResult = Result<std::vector<WordRect>>;
std::vector<TileResult> detect_tiles(std::span<const core::IRect> tiles,
                                     const std::function<TileResult(const core::IRect&)>& detect);

// max(w, 0) × max(h, 0), a NaN side counting as 0.
float area_of(const core::Rect& box);
// The merge order of tiled rectangles: the larger area first, in the total
// order of floats; for a stable sort, so equal areas keep tile order.
bool merges_before(const core::Rect& a, const core::Rect& b);

}  // namespace qy::ocr
