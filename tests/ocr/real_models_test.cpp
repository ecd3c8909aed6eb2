// Recognition with the real models (scripts/ocr-models.sh builds them and
// the test scripts point QUILLOTYPE_OCR_MODELS at them).

#include "ocr/engine.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"
#include "ocr/ocr_screen.hpp"
#include "ocr/real_engine.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qy::ocr {
namespace {

using testing::real_engine;

std::vector<std::string> words_of(const std::vector<TextLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        for (const auto& w : l.words) out.push_back(w.text);
    return out;
}

// The drawn word of the same text nearest to the recognised box, or none.
const testing::ScreenWord* match(const testing::Screen& screen, const Word& w) {
    const testing::ScreenWord* best = nullptr;
    float best_d = 1e9f;
    for (const auto& t : screen.words) {
        if (t.text != w.text) continue;
        const float dx = (t.x + t.w / 2) - (w.bbox.x + w.bbox.w / 2);
        const float dy = (t.y + t.h / 2) - (w.bbox.y + w.bbox.h / 2);
        const float d = dx * dx + dy * dy;
        if (d < best_d) {
            best_d = d;
            best = &t;
        }
    }
    return best;
}

TEST(RealModels, ReadsARenderedScreenInOrder) {
    const auto screen = testing::make_screen(1280, 720, 7);
    auto lines = real_engine().recognize(screen.rgba, screen.width, screen.height);
    ASSERT_TRUE(lines) << lines.error().to_string();
    std::string all;
    for (const auto& l : *lines) all += l.text + "\n";
    EXPECT_GE(testing::word_recall(screen.words, words_of(*lines)), 0.9) << all;

    // White on dark is read as well as the rest.
    std::vector<testing::ScreenWord> dark;
    for (const auto& w : screen.words)
        if (w.x > 1280 * 0.55 && w.y > 720 * 0.55) dark.push_back(w);
    ASSERT_GT(dark.size(), 10u);
    EXPECT_GE(testing::word_recall(dark, words_of(*lines)), 0.9) << all;

    // Every word's box lies on the word drawn there, and the words of a line
    // come left to right; lines come top to bottom (rows apart).
    std::size_t placed = 0, matched = 0;
    float last_bottom = -1;
    for (const auto& line : *lines) {
        float last_x = -1;
        for (const auto& w : line.words) {
            const auto* t = match(screen, w);
            if (!t) continue;
            ++matched;
            const float cx = w.bbox.x + w.bbox.w / 2, cy = w.bbox.y + w.bbox.h / 2;
            if (cx >= t->x - 2 && cx <= t->x + t->w + 2 && cy >= t->y - 4 && cy <= t->y + t->h + 4 &&
                w.bbox.x >= t->x - t->h && w.bbox.x + w.bbox.w <= t->x + t->w + t->h)
                ++placed;
            EXPECT_GT(w.bbox.x, last_x) << line.text;
            last_x = w.bbox.x;
        }
        EXPECT_GE(line.bbox.y + line.bbox.h * 0.5f, last_bottom - line.bbox.h) << line.text;
        last_bottom = std::max(last_bottom, line.bbox.y + line.bbox.h * 0.5f);
    }
    EXPECT_GE(static_cast<double>(placed), 0.95 * static_cast<double>(matched)) << placed << " of " << matched;
}

// Word spacing across faces and sizes: the side bearings of "2 1" or "d u"
// must not part a word, nor a narrow space join two. A monospace "1" or a
// small space now and then still fools the rule (the blank columns alone
// misspaced about two lines in five of such text), so a line or two may be
// off; lines the models misread are left to the recall test above, as long
// as most read right.
TEST(RealModels, WordsPartWhereTheSpacesAreAcrossFacesAndSizes) {
    const std::vector<std::string> text = {"Invoice #48213 due 2024-03-15", "The quick brown fox jumps over the lazy dog"};
    const auto squeeze = [](std::string t) {
        std::erase(t, ' ');
        return t;
    };
    int total = 0, read = 0;
    std::string misspaced;
    for (const char* face : {"DejaVu Sans", "Inter", "Nimbus Roman", "DejaVu Sans Mono"})
        for (double size : {12.0, 16.0, 22.0}) {
            const auto page = testing::make_lines(face, size, text);
            auto lines = real_engine().recognize(page.rgba, page.width, page.height);
            ASSERT_TRUE(lines) << lines.error().to_string();
            for (std::size_t i = 0; i < text.size(); ++i) {
                ++total;
                const std::string got = i < lines->size() ? (*lines)[i].text : "";
                if (squeeze(got) != squeeze(text[i])) continue;
                ++read;
                if (got != text[i]) misspaced += fmt::format("\n{} at {} px: \"{}\"", face, size, got);
            }
        }
    EXPECT_GE(read, total * 3 / 4) << "too few lines read to judge the spacing";
    EXPECT_LE(std::count(misspaced.begin(), misspaced.end(), '\n'), 2) << misspaced;
    // The face and size of the Grab Text tests' invoice, whatever else slips.
    EXPECT_EQ(misspaced.find("DejaVu Sans at 22 px: \"Invoice"), std::string::npos) << misspaced;
}

}  // namespace
}  // namespace qy::ocr
