// Recognition with the real models (scripts/ocr-models.sh builds them and
// the test scripts point QUILLOTYPE_OCR_MODELS at them).

#include "ocr/engine.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"
#include "ocr/ocr_screen.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace qy::ocr {
namespace {

const OcrEngine& real_engine() {
    static const OcrEngine* engine = [] {
        const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
        if (!dir || !dir[0]) {
            ADD_FAILURE() << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
            std::abort();
        }
        auto e = OcrEngine::from_dir(dir);
        if (!e) {
            ADD_FAILURE() << e.error().to_string();
            std::abort();
        }
        return new OcrEngine(std::move(*e));
    }();
    return *engine;
}

std::vector<std::string> words_of(const std::vector<TextLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        for (const auto& w : l.words) out.push_back(w.text);
    return out;
}

TEST(RealModels, ReadsARenderedScreenInOrder) {
    const auto screen = testing::make_screen(1280, 720, 7);
    auto lines = real_engine().recognize(screen.rgba, screen.width, screen.height);
    ASSERT_TRUE(lines) << lines.error().to_string();
    const auto words = words_of(*lines);
    const double recall = testing::word_recall(screen.words, words);
    std::string all;
    for (const auto& l : *lines) all += l.text + "\n";
    EXPECT_GE(recall, 0.9) << all;
}

}  // namespace
}  // namespace qy::ocr
