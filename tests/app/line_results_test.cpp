// Recognised lines applied to the tab they were asked for, without a window
// or the models: scripted lines arrive as the line worker would send them.

#include "app/model_run.hpp"
#include "core/render/render.hpp"
#include "ocr/style.hpp"

#include <variant>

namespace qy::app::test {
namespace {

using namespace model;
using Purpose = job::OcrLines::Purpose;

ocr::TextLine line(std::string text, float x, float y, float w, float h) {
    return ocr::TextLine::from_words({ocr::Word{std::move(text), {x, y, w, h}}});
}

job::OcrLines lines_for(TabId tab, Purpose purpose, std::vector<ocr::TextLine> lines) {
    return job::OcrLines{purpose, 0, 0, tab, std::move(lines)};
}

void paint(core::RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           core::Rgba8 c) {
    for (std::uint32_t j = y; j < y + h; ++j)
        for (std::uint32_t i = x; i < x + w; ++i) img.set_pixel(i, j, c);
}

// Dark grey text on white above, yellow text on a blue band below.
core::RgbaImage two_lines() {
    auto img = solid(200, 60, {255, 255, 255, 255});
    paint(img, 20, 20, 100, 16, {30, 30, 30, 255});
    paint(img, 0, 40, 200, 20, {20, 40, 160, 255});
    paint(img, 30, 44, 60, 12, {250, 220, 0, 255});
    return img;
}

const core::SimplifyObj& simplify_at(const core::Document& d, std::size_t i) {
    return std::get<core::SimplifyObj>(d.objects[i].kind);
}

TEST(AutoSimplify, EachLineGetsABlockOfItsBackgroundAndABarOfItsColour) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    EditorDoc* image = app.tabs.active_image();
    ASSERT_NE(image, nullptr);
    const std::size_t undo_before = image->document.history().undo.size();

    app.handle_job(lines_for(image->tab, Purpose::AutoSimplify,
                             {line("first", 18, 18, 104, 20), line("second", 28, 42, 64, 16),
                              line("faint", 150, 5, 20, 4)}));

    const core::Document& d = image->document;
    ASSERT_EQ(d.objects.size(), 6u);
    struct Want {
        core::SimplifyKind kind;
        core::Rect rect;
        core::Color color;
    } const want[] = {
        {core::SimplifyKind::Block, {16, 16, 108, 24}, {255, 255, 255, 255}},
        // T + (B − T) × 0.25 = 30 + 56.25, bar max(0.55 × 20, 4) = 11.
        {core::SimplifyKind::TextBar, {18, 22.5f, 104, 11}, {86, 86, 86, 255}},
        {core::SimplifyKind::Block, {26, 40, 68, 20}, {20, 40, 160, 255}},
        // 250 − 57.5 rounds to 193; bar 0.55 × 16 = 8.8.
        {core::SimplifyKind::TextBar, {28, 45.6f, 64, 8.8f}, {193, 175, 40, 255}},
        // A line of no ink: black text on its white, the bar at least 4 high.
        {core::SimplifyKind::Block, {148, 3, 24, 8}, {255, 255, 255, 255}},
        {core::SimplifyKind::TextBar, {150, 5, 20, 4}, {64, 64, 64, 255}},
    };
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& s = simplify_at(d, i);
        EXPECT_EQ(s.kind, want[i].kind) << i;
        EXPECT_NEAR(s.rect.x, want[i].rect.x, 1e-4) << i;
        EXPECT_NEAR(s.rect.y, want[i].rect.y, 1e-4) << i;
        EXPECT_NEAR(s.rect.w, want[i].rect.w, 1e-4) << i;
        EXPECT_NEAR(s.rect.h, want[i].rect.h, 1e-4) << i;
        EXPECT_EQ(s.color, want[i].color) << i;
        EXPECT_EQ(d.objects[i].rotation, 0.0f);
        EXPECT_EQ(d.objects[i].opacity, 1.0f);
    }
    ASSERT_EQ(d.history().undo.size(), undo_before + 1);
    EXPECT_EQ(d.history().undo.back().label, "Auto Simplify");
    EXPECT_TRUE(image->document.undo());
    EXPECT_TRUE(image->document.objects.empty());
}

TEST(AutoSimplify, NoLinesLeavesTheHistoryAndSaysSo) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    EditorDoc* image = app.tabs.active_image();
    ASSERT_NE(image, nullptr);
    const std::size_t undo_before = image->document.history().undo.size();
    const std::uint64_t revision = image->document.revision();

    app.handle_job(lines_for(image->tab, Purpose::AutoSimplify, {}));

    EXPECT_TRUE(image->document.objects.empty());
    EXPECT_EQ(image->document.history().undo.size(), undo_before);
    EXPECT_EQ(image->document.revision(), revision);
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "No text found to simplify");
}

TEST(LineResults, FindTheirTabByIdentityAndAClosedTabDropsThem) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    const TabId first = app.tabs.active_image()->tab;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    const TabId second = app.tabs.active_image()->tab;
    ASSERT_NE(first, second);

    // The first tab moved when the second opened: the lines still reach it.
    app.handle_job(lines_for(first, Purpose::AutoSimplify, {line("first", 18, 18, 104, 20)}));
    EXPECT_EQ(app.tabs.find_image(first)->document.objects.size(), 2u);
    EXPECT_TRUE(app.tabs.find_image(second)->document.objects.empty());

    // Closed while the worker ran: nothing changes anywhere, nothing is said.
    app.tabs.close_item(*app.tabs.index_of(first));
    ASSERT_FALSE(app.tabs.index_of(first));
    const std::size_t toasts = app.toasts.size();
    app.handle_job(lines_for(first, Purpose::AutoSimplify, {line("first", 18, 18, 104, 20)}));
    app.handle_job(lines_for(first, Purpose::AutoSimplify, {}));
    EXPECT_TRUE(app.tabs.find_image(second)->document.objects.empty());
    EXPECT_EQ(app.toasts.size(), toasts);
}

TEST(LineResults, AFailureIsToastedAndAutoSimplifyWithoutModelsAsksForThem) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    const NoModels none(run.dir.path / "no-models");
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    const TabId tab = app.tabs.active_image()->tab;
    job::OcrLines failed{Purpose::AutoSimplify, 0, 0, tab, Failed{"engine broke"}};
    app.handle_job(std::move(failed));
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "Text recognition failed: engine broke");

    app.execute(action::AutoSimplify{});
    ASSERT_TRUE(app.dialog.has_value());
    const auto* download = std::get_if<dialog::DownloadModels>(&*app.dialog);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->pending.has_value());
    EXPECT_TRUE(std::holds_alternative<action::AutoSimplify>(*download->pending));
    EXPECT_FALSE(app.status.has_value());
}

// [SECTION] Edit Text

job::OcrLines edit_at(TabId tab, float x, float y, std::vector<ocr::TextLine> lines) {
    return job::OcrLines{Purpose::EditText, x, y, tab, std::move(lines)};
}

std::vector<ocr::TextLine> scripted() {
    return {line("first line", 18, 18, 104, 20), line("second", 28, 42, 64, 16), line("faint", 150, 5, 20, 4)};
}

TEST(EditText, TheLineUnderTheClickBecomesEditableTextOfItsLook) {
    struct Case {
        float x, y;
        std::size_t line;
    } const cases[] = {
        {15, 25, 0},   // 3 px left of the first line's box still finds it
        {60, 50, 1},   // inside the second
        {160, 7, 2},   // a faint line: the size is at least 6
    };
    for (const auto& c : cases) {
        ModelRun run;
        ASSERT_TRUE(run.start());
        auto& app = *run.app;
        (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
        EditorDoc* image = app.tabs.active_image();
        const std::size_t undo_before = image->document.history().undo.size();
        const auto lines = scripted();
        const ocr::BBox b = lines[c.line].bbox;
        const auto look = ocr::style::estimate(core::render::flatten_without_effects(image->document), b);

        app.handle_job(edit_at(image->tab, c.x, c.y, lines));

        const core::Document& d = image->document;
        ASSERT_EQ(d.objects.size(), 2u) << c.line;
        const auto& block = simplify_at(d, 0);
        EXPECT_EQ(block.kind, core::SimplifyKind::Block);
        EXPECT_EQ(block.rect, (core::Rect{b.x - 2, b.y - 2, b.w + 4, b.h + 4}));
        EXPECT_EQ(block.color, (core::Color{look.background_color.r, look.background_color.g,
                                            look.background_color.b, look.background_color.a}));
        const auto& text = std::get<core::TextObj>(d.objects[1].kind);
        const float s = std::max(look.size, 6.0f);
        if (c.line == 2) EXPECT_FLOAT_EQ(s, 6.0f);
        EXPECT_EQ(text.text, lines[c.line].text);
        EXPECT_EQ(text.style.font.family, "Inter");
        EXPECT_FLOAT_EQ(text.style.font.size, s);
        EXPECT_EQ(text.style.font.bold, look.bold);
        EXPECT_EQ(text.style.color, (core::Color{look.text_color.r, look.text_color.g, look.text_color.b,
                                                 look.text_color.a}));
        EXPECT_NEAR(text.rect.x, b.x - 2, 1e-4);
        EXPECT_NEAR(text.rect.y, b.y + b.h / 2 - 0.65f * s - 1, 1e-4);
        EXPECT_NEAR(text.rect.w, b.w + 4 * s, 1e-4);
        EXPECT_FALSE(text.background.has_value());
        EXPECT_FALSE(text.border.has_value());
        EXPECT_EQ(text.padding, 1.0f);
        EXPECT_TRUE(text.auto_height);
        // Ready for typing, under the one step of the change.
        ASSERT_TRUE(image->text_edit.has_value());
        EXPECT_EQ(image->text_edit->editing_id, d.objects[1].id);
        ASSERT_EQ(d.history().undo.size(), undo_before + 1);
        EXPECT_EQ(d.history().undo.back().label, "Edit Text");
    }
}

TEST(EditText, AClickAwayFromEveryLineSaysSoAndChangesNothing) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    EditorDoc* image = app.tabs.active_image();
    const std::size_t undo_before = image->document.history().undo.size();
    for (const auto& [x, y, lines] : {std::tuple{14.5f, 25.0f, scripted()},  // 3.5 px left
                                      std::tuple{5.0f, 5.0f, std::vector<ocr::TextLine>{}}}) {
        app.toasts.clear();
        app.handle_job(edit_at(image->tab, x, y, lines));
        EXPECT_TRUE(image->document.objects.empty());
        EXPECT_EQ(image->document.history().undo.size(), undo_before);
        EXPECT_FALSE(image->text_edit.has_value());
        ASSERT_FALSE(app.toasts.empty());
        EXPECT_EQ(app.toasts.back().text, "No text found at that position");
    }
}

TEST(EditText, WithoutModelsTheDownloadKeepsOnlyTheTool) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    const NoModels none(run.dir.path / "no-models");
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), true);
    EXPECT_FALSE(app.recognition.start_ocr_lines(Purpose::EditText, 30, 25));
    ASSERT_TRUE(app.dialog.has_value());
    const auto* download = std::get_if<dialog::DownloadModels>(&*app.dialog);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->pending.has_value());
    const auto* select = std::get_if<action::SelectTool>(&*download->pending);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->tool, core::Tool::edit_text);
}

}  // namespace
}  // namespace qy::app::test
