#pragma once
// The program's text engine over OpenCV dnn and the two PaddleOCR models.
//
// Detection: the RGB image is fitted into the detector's fixed input
// keeping its aspect (never enlarged; the rest repeats the edge pixels),
// normalised as (x / 255 - mean) / std with the ImageNet mean and deviation;
// the 1x1xHxW text probability is cut at 0.3, each connected component kept
// when its mean probability reaches 0.6, and its minimum-area rectangle
// grown by area x 1.5 / perimeter on every side.
//
// Recognition: each line is straightened to a height of 48 pixels (grey,
// repeated into three channels, x / 127.5 - 1) and, when it shows light
// text on a darker ground, inverted; a line read unsurely is read again
// over the rows that make its glyphs fill four fifths of them, and the
// surer of the two readings kept; lines are packed side by side into
// 960-pixel strips with gaps, each starting on an output step, so one
// forward pass reads several, and a line longer than a strip is cut at its
// emptiest columns. Lines and strips are made and read on the worker pool.
// The 1x120x6625 output is decoded greedily (CTC): 0 is the blank, 1..6623
// the character list in the model's "keys" metadata, 6624 a space. Each output column covers 8 strip pixels,
// which places every character; its box is the ink around that place, the
// same however the line was packed. A recogniser that ends in class
// logits, a bias per class and a softmax is run to its logits only: the
// decoding needs the best class and two probabilities per column, not the
// whole softmax, and OpenCV spent a sixth of the pass on those last layers.

#include "ocr/dnn_model.hpp"
#include "ocr/text_engine.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::ocr {

class DnnTextEngine final : public TextEngine {
public:
    // How lines share the recogniser's strips: packed side by side (the
    // program's way), or each piece of a line alone in its strip (the
    // reference the packed reading is checked against).
    enum class Packing : std::uint8_t { SharedStrips, OnePiecePerStrip };

    // Fails when the recogniser carries no character list fitting its output.
    static Result<std::shared_ptr<DnnTextEngine>> create(LoadedModel detector, LoadedModel recogniser,
                                                         std::pair<std::size_t, std::size_t> detector_input,
                                                         Packing packing = Packing::SharedStrips);

    Result<PreparedInput> prepare(const ImageSource& source) const override;
    Result<std::vector<WordRect>> detect_words(const PreparedInput& input) const override;
    Result<std::vector<RectLine>> find_text_lines(std::vector<WordRect> rects) const override;
    Result<std::vector<RecognisedLine>> recognize_lines(const PreparedInput& input,
                                                        const std::vector<RectLine>& lines) const override;

    DnnTextEngine(LoadedModel detector, LoadedModel recogniser, std::pair<std::size_t, std::size_t> input,
                  std::vector<char32_t> keys, Packing packing = Packing::SharedStrips);

    // The layer whose output the recogniser's pass stops at, with the bias
    // per class the decoding adds itself; nothing when the pass runs whole.
    struct Head {
        std::string logits;
        std::vector<float> bias;
    };

private:
    mutable NetPool m_detector;
    mutable NetPool m_recogniser;
    int m_input_h;
    int m_input_w;
    std::vector<char32_t> m_keys;
    Packing m_packing;
    std::optional<Head> m_head;
};

// Mends the look-alikes the recogniser confuses in screen faces, where they
// are drawn alike, from the word around them (words are the runs between
// spaces): a capital I after a lower-case letter, ending the word or before
// another lower-case letter, is an l ("TotaI", "ResuIts"); among digits an
// o or O is a 0 and an l or I a 1 ("1o80", "l080"), in a word of at least
// two digits and nothing else but . , : / -; and in a word of Latin
// letters or digits the full-width forms of the character list are their
// ASCII selves ("ID：", "x=42；").
void mend_lookalikes(std::vector<RecognisedChar>& line);

// The characters of a "keys" list, one per line (a final line break is
// optional); nothing when a line is not exactly one valid UTF-8 character.
std::optional<std::vector<char32_t>> parse_keys(std::string_view list);

}  // namespace qy::ocr
