#pragma once
// The text engine the recognition pipeline drives: it builds an image source
// from pixel bytes, prepares it, finds word rectangles, groups them into
// lines and reads the lines. The program's engine runs two ONNX models on
// OpenCV's dnn module (dnn_text_engine.hpp); the interface lets the
// pipeline's own rules be exercised with a scripted engine.

#include "core/basics/error.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace qy::ocr {

// A rotated rectangle: centre, unit up axis (pointing from the text's
// baseline to its top), width along the text and height across it.
struct WordRect {
    float cx = 0;
    float cy = 0;
    float ux = 0;
    float uy = -1;
    float width = 0;
    float height = 0;

    // The four corners: bottom left, bottom right, top right, top left.
    std::array<std::array<float, 2>, 4> corners() const;
    // The axis-aligned bounding box of the corners as (x0, y0, x1, y1).
    std::array<float, 4> bounds() const;
    static WordRect axis_aligned(float x, float y, float w, float h);

    bool operator==(const WordRect&) const = default;
};

// Pixel bytes with 3 (RGB) or 1 (grey) channel(s), rows back to back.
struct ImageSource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> pixels;
};

// Makes an image source; the channel count follows from the byte count.
Result<ImageSource> image_source(std::span<const std::uint8_t> bytes, std::uint32_t width,
                                 std::uint32_t height);

// What an engine makes of a source before detection and recognition; the
// engine may keep any derived planes in `state`.
struct PreparedInput {
    ImageSource source;
    std::shared_ptr<const void> state;
};

struct RecognisedChar {
    char32_t ch = 0;
    // left, top, right, bottom in pixels of the prepared image.
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};
using RecognisedLine = std::optional<std::vector<RecognisedChar>>;
using RectLine = std::vector<WordRect>;

class TextEngine {
public:
    virtual ~TextEngine() = default;

    virtual Result<PreparedInput> prepare(const ImageSource& source) const = 0;
    // Word rectangles in pixels of the prepared image.
    virtual Result<std::vector<WordRect>> detect_words(const PreparedInput& input) const = 0;
    virtual Result<std::vector<RectLine>> find_text_lines(std::vector<WordRect> rects) const = 0;
    // One entry per line, in order; nothing for a line that reads as nothing.
    virtual Result<std::vector<RecognisedLine>> recognize_lines(
        const PreparedInput& input, const std::vector<RectLine>& lines) const = 0;
};

}  // namespace qy::ocr
