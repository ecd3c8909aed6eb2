// How much of a known text the real models read back, and that packing
// lines into shared strips reads them as one line per strip does: pages drawn by the
// program's text renderer in the faces of the fonts the program ships or
// finds (Inter, DejaVu, Nimbus), 11 to 32 px, dark on light and light on
// dark, prose, a receipt's columns and runs of digits and punctuation.
// Each row of the table has a floor the engine meets; a change that reads
// less of it fails here. Needs QUILLOTYPE_OCR_MODELS (scripts/ocr-models.sh).

#include "ocr/dnn_text_engine.hpp"
#include "ocr/engine.hpp"
#include "ocr/ocr_screen.hpp"
#include "ocr/real_engine.hpp"
#include "ocr/recall_pages.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

namespace qy::ocr {
namespace {

using testing::Page;
using testing::PageSpec;
using testing::Polarity;

const std::vector<std::vector<std::string>>& prose() {
    static const std::vector<std::vector<std::string>> rows = {
        {"The quick brown fox jumps over the lazy dog"},
        {"Invoice #48213 due 2024-03-15"},
        {"Phone +1 555 0100"},
        {"Settings, Account & Privacy"},
        {"Please review the attached report before Friday."},
    };
    return rows;
}

const std::vector<std::vector<std::string>>& receipt() {
    static const std::vector<std::vector<std::string>> rows = {
        {"Coffee beans 250 g", "12.50"},
        {"Oat milk", "2.95"},
        {"Croissant x3", "6.60"},
        {"Subtotal", "22.05"},
        {"VAT 7%", "1.54"},
        {"TOTAL", "23.59"},
        {"Card ending 4821", "23.59"},
    };
    return rows;
}

const std::vector<std::vector<std::string>>& digits() {
    static const std::vector<std::vector<std::string>> rows = {
        {"0123456789", "9876543210"},
        {"3.14159", "2.71828", "1.41421"},
        {"12:45:09", "31/12/2024", "(555) 867-5309"},
        {"+49 30 1234-5678", "ID: 7F3A-00C2"},
        {"$1,234.56", "-17.5%", "x=42;"},
    };
    return rows;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct Reading {
    std::size_t words = 0;
    std::size_t read = 0;
    std::string misses;
};

// Reads one page and counts its words found among the words recognised.
void read_page(const PageSpec& spec, Reading& total) {
    const Page page = testing::render_page(spec);
    auto lines = testing::real_engine().recognize(page.rgba, page.width, page.height);
    ASSERT_TRUE(lines) << lines.error().to_string();
    std::vector<std::string> got;
    std::string text;
    for (const auto& l : *lines) {
        text += l.text + " | ";
        for (const auto& w : l.words) got.push_back(w.text);
    }
    std::vector<testing::ScreenWord> truth;
    for (const auto& line : page.lines)
        for (auto& w : split_words(line)) truth.push_back({w});
    const double recall = testing::word_recall(truth, got);
    total.words += truth.size();
    total.read += static_cast<std::size_t>(std::lround(recall * static_cast<double>(truth.size())));
    if (recall < 1.0) total.misses += fmt::format("\n  {} {} px: {}", spec.face, spec.size, text);
}

enum class Layout : std::uint8_t { prose, receipt, digits };

struct Row {
    Layout layout;
    Polarity polarity;
    float size;
    double floor;
};

const char* layout_name(Layout l) {
    switch (l) {
    case Layout::prose: return "prose";
    case Layout::receipt: return "receipt";
    case Layout::digits: return "digits";
    }
    return "?";
}

TEST(Recall, TableOfFacesSizesAndPolarities) {
    const char* faces[] = {"Inter", "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"};
    const auto D = Polarity::dark_on_light, L = Polarity::light_on_dark;
    const auto P = Layout::prose, R = Layout::receipt, G = Layout::digits;
    // clang-format off
    const Row rows[] = {
        {P, D, 11, 0.98}, {P, D, 14, 0.94}, {P, D, 20, 0.98}, {P, D, 32, 0.95},
        {P, L, 11, 0.94}, {P, L, 14, 0.97}, {P, L, 20, 0.95}, {P, L, 32, 0.97},
        {R, D, 12, 0.98}, {R, D, 18, 0.97}, {R, L, 12, 0.97}, {R, L, 18, 0.97},
        {G, D, 12, 0.94}, {G, D, 18, 0.94}, {G, L, 12, 0.94}, {G, L, 18, 0.94},
    };
    // clang-format on
    std::string table;
    for (const Row& row : rows) {
        Reading r;
        for (const char* face : faces) {
            PageSpec spec;
            spec.face = face;
            spec.size = row.size;
            spec.polarity = row.polarity;
            spec.rows = row.layout == Layout::prose ? prose() : row.layout == Layout::receipt ? receipt() : digits();
            spec.receipt = row.layout == Layout::receipt;
            read_page(spec, r);
        }
        const double recall = static_cast<double>(r.read) / static_cast<double>(r.words);
        const std::string name = fmt::format("{} {} {} px", layout_name(row.layout),
                                             row.polarity == D ? "dark on light" : "light on dark", row.size);
        table += fmt::format("\n{:<34} {:.3f} (floor {:.2f})", name, recall, row.floor);
        EXPECT_GE(recall, row.floor) << name << r.misses;
    }
    std::printf("%s\n", table.c_str());
}

// The line a user saw lose its end ("+1 555 01"): DejaVu Sans at 20 px in a
// 1250 x 500 window, which is detected in tiles, at places across the
// tiles' seams.
TEST(Recall, APhoneNumberInAWindowReadsWhole) {
    for (const Polarity polarity : {Polarity::dark_on_light, Polarity::light_on_dark})
        for (const float x : {20.0f, 600.0f, 1000.0f}) {
            SCOPED_TRACE(fmt::format("{} at x {}", polarity == Polarity::dark_on_light ? "dark" : "light", x));
            PageSpec spec;
            spec.face = "DejaVu Sans";
            spec.size = 20;
            spec.polarity = polarity;
            spec.rows = {{"Name Jane Doe"}, {"Phone +1 555 0100"}};
            const Page line = testing::render_page(spec);
            // The page's rows pasted into a window-sized picture at x.
            const std::uint32_t W = 1250, H = 500;
            std::vector<std::uint8_t> window(std::size_t{W} * H * 4);
            for (std::size_t i = 0; i < window.size(); i += 4)
                std::copy_n(line.rgba.data(), 4, window.data() + i);
            for (std::uint32_t y = 0; y < line.height; ++y)
                for (std::uint32_t px = 0; px < line.width && x + px < W; ++px)
                    std::copy_n(line.rgba.data() + (std::size_t{y} * line.width + px) * 4, 4,
                                window.data() + ((std::size_t{y} + 150) * W + static_cast<std::size_t>(x) + px) * 4);
            auto lines = testing::real_engine().recognize(window, W, H);
            ASSERT_TRUE(lines) << lines.error().to_string();
            std::string all;
            for (const auto& l : *lines) all += "\n" + l.text;
            EXPECT_NE(all.find("\nPhone +1 555 0100"), std::string::npos) << all;
        }
}

// The digit groups of phone numbers and account numbers keep their spaces
// in faces whose spaces are narrow (Inter, Nimbus Sans Narrow) and in light
// on dark, where the recogniser hardly ever reads the space itself: "Fax
// +44 20 7946 0958" had read "Fax+442079460958", "Phone +1 555 0100" now
// and then "Phone +1555 0100". Lines whose characters the models misread
// are left to the table above.
TEST(Recall, DigitGroupsKeepTheirSpaces) {
    const std::vector<std::string> numbers = {"Phone +1 555 0100", "Fax +44 20 7946 0958",
                                              "IBAN DE89 3704 0044 0532 0130 00",
                                              "Call 0800 123 4567 or 212 555 0199"};
    const auto squeeze = [](std::string t) {
        std::erase(t, ' ');
        return t;
    };
    int total = 0, read = 0;
    std::string misspaced;
    for (const char* face : {"Inter", "DejaVu Sans", "Nimbus Sans", "Nimbus Sans Narrow"})
        for (const float size : {15.0f, 18.0f, 24.0f})
            for (const Polarity polarity : {Polarity::dark_on_light, Polarity::light_on_dark}) {
                PageSpec spec;
                spec.face = face;
                spec.size = size;
                spec.polarity = polarity;
                for (const auto& n : numbers) spec.rows.push_back({n});
                const Page page = testing::render_page(spec);
                auto lines = testing::real_engine().recognize(page.rgba, page.width, page.height);
                ASSERT_TRUE(lines) << lines.error().to_string();
                for (const auto& l : *lines)
                    EXPECT_EQ(l.text.find("\u3000"), std::string::npos) << "an ideographic space in \"" << l.text << '"';
                for (const auto& truth : numbers) {
                    ++total;
                    const auto it = std::find_if(lines->begin(), lines->end(),
                                                 [&](const TextLine& l) { return squeeze(l.text) == squeeze(truth); });
                    if (it == lines->end()) continue;
                    ++read;
                    if (it->text != truth)
                        misspaced += fmt::format("\n{} {} px {}: \"{}\"", face, size,
                                                 polarity == Polarity::dark_on_light ? "dark" : "light", it->text);
                }
            }
    EXPECT_GE(read, total * 4 / 5) << "too few lines read to judge the spacing";
    EXPECT_LE(std::count(misspaced.begin(), misspaced.end(), '\n'), 1) << misspaced;
}

// A screen of 12 to 18 px text in Inter and DejaVu Sans, its lines 1.75
// sizes apart, dark on light with a dark panel, and all inverted: as the
// detector boxes them the recogniser dropped or misread many capitals that
// start a word ("ibrary", "creen", "ccount", "Ddelivered"), reading 0.968
// and 0.976 of the words; each line is now also read closer, and spaces
// the recogniser put a letter off are dropped, and look-alikes mended.
TEST(Recall, ScreenTextKeepsItsCapitals) {
    for (const bool inverted : {false, true}) {
        testing::Screen s = testing::make_screen(1920, 1080, 11, !inverted, 1.75);
        if (inverted)
            for (std::size_t i = 0; i < s.rgba.size(); i += 4)
                for (int c = 0; c < 3; ++c) s.rgba[i + c] = static_cast<std::uint8_t>(255 - s.rgba[i + c]);
        auto lines = testing::real_engine().recognize(s.rgba, s.width, s.height);
        ASSERT_TRUE(lines) << lines.error().to_string();
        std::vector<std::string> got;
        for (const auto& l : *lines)
            for (const auto& w : l.words) got.push_back(w.text);
        const double recall = testing::word_recall(s.words, got);
        std::printf("screen text %s: %.3f of %zu words\n", inverted ? "inverted" : "as drawn", recall, s.words.size());
        EXPECT_GE(recall, 0.995) << (inverted ? "inverted" : "as drawn");
    }
}

// Pieces packed side by side into one strip are read as each alone in its
// strip: on the same lines the texts agree on most lines (about nine in
// ten: the recogniser attends across the whole strip), and every
// character of the lines that agree keeps its box within a pixel: a box is
// the ink around the character's place, not the output steps its run
// covers, which shift with what else shares the strip.
TEST(Recall, PackedStripsReadAsOneLinePerStrip) {
    const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
    ASSERT_TRUE(dir && dir[0]) << "QUILLOTYPE_OCR_MODELS is not set";
    auto engine = [&](DnnTextEngine::Packing packing) {
        auto det = load_model(std::filesystem::path(dir) / "text-detection.onnx");
        auto rec = load_model(std::filesystem::path(dir) / "text-recognition.onnx");
        EXPECT_TRUE(det && rec);
        return DnnTextEngine::create(std::move(*det), std::move(*rec), {800, 608}, packing).value();
    };
    const auto packed = engine(DnnTextEngine::Packing::SharedStrips);
    const auto single = engine(DnnTextEngine::Packing::OnePiecePerStrip);
    std::size_t lines_total = 0, lines_same = 0, chars = 0;
    std::array<std::size_t, 4> moved_by{};  // edges moved 0, 1, 2, more px
    for (const char* face : {"Inter", "DejaVu Serif"})
        for (const Polarity polarity : {Polarity::dark_on_light, Polarity::light_on_dark})
            for (const auto* rows : {&prose(), &receipt(), &digits()}) {
                PageSpec spec;
                spec.face = face;
                spec.size = 15;
                spec.polarity = polarity;
                spec.rows = *rows;
                spec.receipt = rows == &receipt();
                const Page page = testing::render_page(spec);
                const WorkingImage work = working_image(page.rgba, page.width, page.height);
                auto source = image_source(work.rgb, work.width, work.height);
                ASSERT_TRUE(source);
                auto prepared = packed->prepare(*source);
                ASSERT_TRUE(prepared);
                auto rects = packed->detect_words(*prepared);
                ASSERT_TRUE(rects);
                auto lines = packed->find_text_lines(std::move(*rects));
                ASSERT_TRUE(lines);
                auto a = packed->recognize_lines(*prepared, *lines);
                auto b = single->recognize_lines(*prepared, *lines);
                ASSERT_TRUE(a && b);
                ASSERT_EQ(a->size(), b->size());
                for (std::size_t i = 0; i < a->size(); ++i) {
                    const auto& la = (*a)[i];
                    const auto& lb = (*b)[i];
                    ++lines_total;
                    std::u32string ta, tb;
                    if (la) for (const auto& c : *la) ta += c.ch;
                    if (lb) for (const auto& c : *lb) tb += c.ch;
                    if (ta != tb) continue;
                    ++lines_same;
                    if (!la) continue;
                    for (std::size_t k = 0; k < la->size(); ++k) {
                        const auto& ca = (*la)[k];
                        const auto& cb = (*lb)[k];
                        if (ca.ch == U' ') continue;  // the spacing rule's spaces have no box
                        ++chars;
                        for (const int moved : {std::abs(ca.left - cb.left), std::abs(ca.right - cb.right),
                                                std::abs(ca.top - cb.top), std::abs(ca.bottom - cb.bottom)}) {
                            ++moved_by[static_cast<std::size_t>(std::min(moved, 3))];
                            EXPECT_LE(moved, 1) << face << " line " << i << " char " << k << " '"
                                                << static_cast<char>(ca.ch) << "'";
                        }
                    }
                }
            }
    EXPECT_GT(chars, 500u);
    std::printf("%zu characters: edges moved by 0 px %zu, 1 px %zu, 2 px %zu, more %zu\n", chars, moved_by[0],
                moved_by[1], moved_by[2], moved_by[3]);
    EXPECT_GE(static_cast<double>(lines_same), 0.85 * static_cast<double>(lines_total))
        << lines_same << " of " << lines_total << " lines read alike";
}

}  // namespace
}  // namespace qy::ocr
