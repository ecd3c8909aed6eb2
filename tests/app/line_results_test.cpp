// Recognised lines applied to the tab they were asked for, without a window
// or the models: scripted lines arrive as the line worker would send them.

#include "app/model_run.hpp"
#include "app/model/smart_redact.hpp"
#include "core/render/render.hpp"
#include "core/render/text.hpp"
#include "ocr/style.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

namespace qy::app::test {
namespace {

using namespace model;
using Purpose = job::OcrLines::Purpose;

// The whole text goes into one word, spaces included, so the line's box is exactly the rectangle
// given. The expected rectangles in the tests below are worked out from that box by hand.
ocr::TextLine line(std::string text, float x, float y, float w, float h) {
    return ocr::TextLine::from_words({ocr::Word{std::move(text), {x, y, w, h}}});
}

// The two zeros stand where edit_at passes the click's x and y. Auto Simplify and Smart Redact
// work on the whole list of lines, so these tests give no position.
job::OcrLines lines_for(TabId tab, Purpose purpose, std::vector<ocr::TextLine> lines) {
    return job::OcrLines{purpose, 0, 0, tab, std::move(lines)};
}

// Covers the half-open range from x to x + w and from y to y + h, so neighbouring rectangles do
// not overlap. Nothing is clipped here: the caller keeps the rectangle inside the image.
void paint(core::RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           core::Rgba8 c) {
    for (std::uint32_t j = y; j < y + h; ++j)
        for (std::uint32_t i = x; i < x + w; ++i) img.set_pixel(i, j, c);
}

// Dark grey text on white above, yellow text on a blue band below.
core::RgbaImage two_lines() {
    auto img = solid(200, 60, {255, 255, 255, 255});
    // Ink from 20 to 120 across and 20 to 36 down. The scripted box {18, 18, 104, 20} ends at 122
    // and 38, so it holds the ink with a 2 px rim of white, from which both colours can be told.
    paint(img, 20, 20, 100, 16, {30, 30, 30, 255});
    // The band has to be painted before the yellow ink, which would otherwise be covered. It runs
    // from row 40 to the bottom edge at 60.
    paint(img, 0, 40, 200, 20, {20, 40, 160, 255});
    // Ink from 30 to 90 and 44 to 56, inside the scripted box {28, 42, 64, 16} with 2 px of blue
    // on each side.
    paint(img, 30, 44, 60, 12, {250, 220, 0, 255});
    return img;
}

// std::get throws if the object is of another kind, which fails the test, but the index is not
// checked. Callers assert the number of objects first.
const core::SimplifyObj& simplify_at(const core::Document& d, std::size_t i) {
    return std::get<core::SimplifyObj>(d.objects[i].kind);
}

// Feeds three lines in one job and compares the objects made from them with numbers worked out by
// hand: position, size, colour, stacking order and the single undo step.
TEST(AutoSimplify, EachLineGetsABlockOfItsBackgroundAndABarOfItsColour) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    EditorDoc* image = app.tabs.active_image();
    ASSERT_NE(image, nullptr);
    // Counted after the capture was added, so the later comparison measures the steps of the job
    // alone, whatever the history held by then.
    const std::size_t undo_before = image->document.history().undo.size();

    app.handle_job(lines_for(image->tab, Purpose::AutoSimplify,
                             {line("first", 18, 18, 104, 20), line("second", 28, 42, 64, 16),
                              line("faint", 150, 5, 20, 4)}));

    const core::Document& d = image->document;
    // Two objects for each of the three lines. This is an ASSERT because the loop below indexes
    // six objects.
    ASSERT_EQ(d.objects.size(), 6u);
    // Objects come in pairs in the order of the lines, the block first so that the bar lies on top
    // of it. A block is the line's box grown by 2 px on each side: {18, 18, 104, 20} gives {16,
    // 16, 108, 24}. A bar keeps the line's width and is centred in its height: 18 + (20 − 11) / 2
    // = 22.5.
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
        // The bar's numbers pass through factors such as 0.55 that have no exact float form, so
        // rectangles are compared with a tolerance, while the rounded colours must match exactly.
        EXPECT_NEAR(s.rect.x, want[i].rect.x, 1e-4) << i;
        EXPECT_NEAR(s.rect.y, want[i].rect.y, 1e-4) << i;
        EXPECT_NEAR(s.rect.w, want[i].rect.w, 1e-4) << i;
        EXPECT_NEAR(s.rect.h, want[i].rect.h, 1e-4) << i;
        EXPECT_EQ(s.color, want[i].color) << i;
        EXPECT_EQ(d.objects[i].rotation, 0.0f);
        EXPECT_EQ(d.objects[i].opacity, 1.0f);
    }
    // Six objects, one step: the user takes the whole command back with a single undo, which the
    // last two checks carry out.
    ASSERT_EQ(d.history().undo.size(), undo_before + 1);
    EXPECT_EQ(d.history().undo.back().label, "Auto Simplify");
    EXPECT_TRUE(image->document.undo());
    EXPECT_TRUE(image->document.objects.empty());
}

// An empty list is a valid result and not an error. It must leave the document alone and tell the
// user why nothing happened.
TEST(AutoSimplify, NoLinesLeavesTheHistoryAndSaysSo) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    EditorDoc* image = app.tabs.active_image();
    ASSERT_NE(image, nullptr);
    const std::size_t undo_before = image->document.history().undo.size();
    // Compared as well as the undo count, since a change made outside the history would leave that
    // count equal.
    const std::uint64_t revision = image->document.revision();

    app.handle_job(lines_for(image->tab, Purpose::AutoSimplify, {}));

    EXPECT_TRUE(image->document.objects.empty());
    EXPECT_EQ(image->document.history().undo.size(), undo_before);
    EXPECT_EQ(image->document.revision(), revision);
    // The next line calls back(), which is undefined on an empty container, so the test has to
    // stop here if no toast came.
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "No text found to simplify");
}

// Results come back later than they were asked for, when tabs may have moved or gone. The job
// therefore names its tab by TabId, and the test sends lines for a tab that is no longer active
// and then for one that has been closed.
TEST(LineResults, FindTheirTabByIdentityAndAClosedTabDropsThem) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    // The new capture is shown at once, so the active image is the one just added. Its id is kept
    // rather than a position, because opening the second capture moves the tabs.
    const TabId first = app.tabs.active_image()->tab;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    const TabId second = app.tabs.active_image()->tab;
    ASSERT_NE(first, second);

    // The first tab moved when the second opened: the lines still reach it.
    app.handle_job(lines_for(first, Purpose::AutoSimplify, {line("first", 18, 18, 104, 20)}));
    // One line makes a block and a bar, hence two objects, and they land in the first tab although
    // the second is the active one.
    EXPECT_EQ(app.tabs.find_image(first)->document.objects.size(), 2u);
    EXPECT_TRUE(app.tabs.find_image(second)->document.objects.empty());

    // Closed while the worker ran: nothing changes anywhere, nothing is said.
    app.tabs.close_item(*app.tabs.index_of(first));
    // Confirms the tab is really gone; otherwise the silence checked below would prove nothing.
    ASSERT_FALSE(app.tabs.index_of(first));
    const std::size_t toasts = app.toasts.size();
    // Both outcomes are sent to the closed tab. The empty list matters on its own account: for an
    // open tab it raises the toast about no text found, and here even that must be held back.
    app.handle_job(lines_for(first, Purpose::AutoSimplify, {line("first", 18, 18, 104, 20)}));
    app.handle_job(lines_for(first, Purpose::AutoSimplify, {}));
    EXPECT_TRUE(app.tabs.find_image(second)->document.objects.empty());
    EXPECT_EQ(app.toasts.size(), toasts);
}

// Covers the two ways a command ends without lines: the engine reports an error, or the models it
// needs are absent and the user is asked to download them.
TEST(LineResults, AFailureIsToastedAndAutoSimplifyWithoutModelsAsksForThem) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    // Held in a named object so that it lasts to the end of the test; a temporary would be
    // destroyed before the command below runs.
    const NoModels none(run.dir.path / "no-models");
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    const TabId tab = app.tabs.active_image()->tab;
    // The last field carries either lines or an error. With an error in it, handle_job puts the
    // message behind a fixed prefix and shows it as a toast.
    job::OcrLines failed{Purpose::AutoSimplify, 0, 0, tab, qy::error("engine broke")};
    app.handle_job(std::move(failed));
    ASSERT_FALSE(app.toasts.empty());
    EXPECT_EQ(app.toasts.back().text, "Text recognition failed: engine broke");

    app.execute(action::AutoSimplify{});
    ASSERT_TRUE(app.dialog.has_value());
    // get_if yields null when another dialog is open, so the pointer is checked before pending is
    // read through it.
    const auto* download = std::get_if<dialog::DownloadModels>(&*app.dialog);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->pending.has_value());
    // The dialog keeps the command that led to it, unlike Edit Text, where a plain tool selection
    // is kept in its place.
    EXPECT_TRUE(std::holds_alternative<action::AutoSimplify>(*download->pending));
    EXPECT_FALSE(app.status.has_value());
}

// [SECTION] Edit Text

job::OcrLines edit_at(TabId tab, float x, float y, std::vector<ocr::TextLine> lines) {
    // The counterpart of lines_for for a click: x and y are the position in the image, in the same
    // pixels as the boxes of the lines.
    return job::OcrLines{Purpose::EditText, x, y, tab, std::move(lines)};
}

// The same boxes as in the Auto Simplify test, so they fit the ink of two_lines. The first text
// has a space in it, which shows that the edited text is taken over whole.
std::vector<ocr::TextLine> scripted() {
    return {line("first line", 18, 18, 104, 20), line("second", 28, 42, 64, 16), line("faint", 150, 5, 20, 4)};
}

// A click picks one line out of the list, hides it under a block and puts an editable text in its
// place. Each case clicks a different line and checks both objects and the editing state.
TEST(EditText, TheLineUnderTheClickBecomesEditableTextOfItsLook) {
    struct Case {
        float x, y;
        std::size_t line;
    } const cases[] = {
        {15, 25, 0},   // 3 px left of the first line's box still finds it
        {60, 50, 1},   // inside the second
        {160, 7, 2},   // a faint line: the size is at least 6
    };
    // A fresh run for each case, because a case leaves two objects and an open text edit behind,
    // and both would spoil the next estimate and the object count.
    for (const auto& c : cases) {
        ModelRun run;
        ASSERT_TRUE(run.start());
        auto& app = *run.app;
        (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
        EditorDoc* image = app.tabs.active_image();
        const std::size_t undo_before = image->document.history().undo.size();
        const auto lines = scripted();
        const core::Rect b = lines[c.line].bbox;
        // The expected look comes from the same estimator, called before the job is handled:
        // afterwards the block would hide the ink. The test thus checks how the estimate is used,
        // not how good it is.
        const auto look = ocr::style::estimate(core::render::flatten_without_effects(image->document), b);

        app.handle_job(edit_at(image->tab, c.x, c.y, lines));

        const core::Document& d = image->document;
        // Exactly the block and the text for the clicked line; the other two lines are left as
        // they are. The block is the lower object and the text the upper one.
        ASSERT_EQ(d.objects.size(), 2u) << c.line;
        const auto& block = simplify_at(d, 0);
        EXPECT_EQ(block.kind, core::SimplifyKind::Block);
        // Grown by 2 px on each side as in Auto Simplify: the second line's {28, 42, 64, 16}
        // becomes {26, 40, 68, 20}.
        EXPECT_EQ(block.rect, (core::Rect{b.x - 2, b.y - 2, b.w + 4, b.h + 4}));
        EXPECT_EQ(block.color, (core::Color{look.background_color.r, look.background_color.g,
                                            look.background_color.b, look.background_color.a}));
        const auto& text = std::get<core::TextObj>(d.objects[1].kind);
        // Small estimates are raised to 6 so that the text stays legible and can be edited.
        const float s = std::max(look.size, 6.0f);
        // Makes sure the faint line really reaches the lower limit; a larger estimate would leave
        // that limit untested.
        if (c.line == 2) EXPECT_FLOAT_EQ(s, 6.0f);
        EXPECT_EQ(text.text, lines[c.line].text);
        EXPECT_EQ(text.style.font.family, "Inter");
        EXPECT_FLOAT_EQ(text.style.font.size, s);
        EXPECT_EQ(text.style.font.bold, look.bold);
        EXPECT_EQ(text.style.color, (core::Color{look.text_color.r, look.text_color.g, look.text_color.b,
                                                 look.text_color.a}));
        EXPECT_NEAR(text.rect.x, b.x - 2, 1e-4);
        EXPECT_NEAR(text.rect.y, b.y + b.h / 2 - 0.65f * s - 1, 1e-4);
        // Four sizes of extra width leave room to type a longer text before it wraps. For the
        // faint line that is 20 + 4 × 6 = 44.
        EXPECT_NEAR(text.rect.w, b.w + 4 * s, 1e-4);
        // The text needs no background of its own, since the block beneath already hides the old
        // ink.
        EXPECT_FALSE(text.background.has_value());
        EXPECT_FALSE(text.border.has_value());
        EXPECT_EQ(text.padding, 1.0f);
        EXPECT_TRUE(text.auto_height);
        // Ready for typing, under the one step of the change.
        ASSERT_TRUE(image->text_edit.has_value());
        // Editing has to be bound to the text's id and not to that of the block, which was added
        // with it.
        EXPECT_EQ(image->text_edit->editing_id, d.objects[1].id);
        ASSERT_EQ(d.history().undo.size(), undo_before + 1);
        EXPECT_EQ(d.history().undo.back().label, "Edit Text");
    }
}

// A click that hits no line must leave the objects, the history and the editing state as they
// were, and answer with a toast.
TEST(EditText, AClickAwayFromEveryLineSaysSoAndChangesNothing) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    EditorDoc* image = app.tabs.active_image();
    const std::size_t undo_before = image->document.history().undo.size();
    // The first click is 3.5 px left of the box at 18, just past the 3 px that the click at 15 in
    // the previous test shows to be in reach. The second has no lines to search at all. Both
    // tuples need the same type, so the empty vector is spelled out.
    for (const auto& [x, y, lines] : {std::tuple{14.5f, 25.0f, scripted()},  // 3.5 px left
                                      std::tuple{5.0f, 5.0f, std::vector<ocr::TextLine>{}}}) {
        // Cleared on each pass; otherwise the toast of the first click would satisfy the check for
        // the second.
        app.toasts.clear();
        app.handle_job(edit_at(image->tab, x, y, lines));
        EXPECT_TRUE(image->document.objects.empty());
        EXPECT_EQ(image->document.history().undo.size(), undo_before);
        EXPECT_FALSE(image->text_edit.has_value());
        ASSERT_FALSE(app.toasts.empty());
        EXPECT_EQ(app.toasts.back().text, "No text found at that position");
    }
}

// The click at (30, 25) falls inside the first line, yet only the choice of the tool is kept for
// after the download, so the user clicks again then.
TEST(EditText, WithoutModelsTheDownloadKeepsOnlyTheTool) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    const NoModels none(run.dir.path / "no-models");
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    // False tells the caller that no recognition was started; the download dialog is opened by
    // this same call.
    EXPECT_FALSE(app.recognition.start_ocr_lines(Purpose::EditText, 30, 25));
    ASSERT_TRUE(app.dialog.has_value());
    const auto* download = std::get_if<dialog::DownloadModels>(&*app.dialog);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->pending.has_value());
    const auto* select = std::get_if<action::SelectTool>(&*download->pending);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->tool, core::Tool::EditText);
}

// [SECTION] Smart Redact

// One word per line: the finding's box is the word's.
std::vector<ocr::TextLine> sensitive_lines() {
    // Three lines that give two findings. In the first, only the address counts and not the word
    // before it, the second is a card number, and the third holds nothing sensitive and must make
    // no row.
    return {
        ocr::TextLine::from_words({ocr::Word{"mail", {20, 10, 40, 20}},
                                   ocr::Word{"ann@example.com", {70, 10, 100, 20}}}),
        // At the image's right and bottom edges: the grown box is cut there.
        ocr::TextLine::from_words({ocr::Word{"4111-1111-1111-1111", {120, 44, 80, 16}}}),
        ocr::TextLine::from_words({ocr::Word{"nothing", {0, 0, 1, 2}}}),
    };
}

// Gives callers a dialog to read in every case: with none open, or another kind, they get an empty
// one with no rows, so the row checks fail without a null access. The reference points into
// app.dialog and ends when that is replaced or reset.
const dialog::SmartRedact& redact_dialog(const AppModel& app) {
    static const dialog::SmartRedact none;
    if (!app.dialog) return none;
    const auto* d = std::get_if<dialog::SmartRedact>(&*app.dialog);
    return d ? *d : none;
}

// Throws on an object of another kind, as simplify_at does, and leaves the index to the caller.
const core::BlurObj& blur_at(const core::Document& d, std::size_t i) {
    return std::get<core::BlurObj>(d.objects[i].kind);
}

// A page with no ink: the boxes found stand as the words give them.
core::RgbaImage blank_page() { return solid(200, 60, {255, 255, 255, 255}); }

// Follows the lines from the job to the rows of the dialog: which words are found, how far the
// cover is grown around them and where it is cut.
TEST(SmartRedact, RowsPerFindingGrownAndCutToTheImage) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(blank_page()), model::Tabs::Show::Now);  // 200 × 60
    const TabId tab = app.tabs.active_image()->tab;

    app.handle_job(lines_for(tab, Purpose::SmartRedact, sensitive_lines()));

    // Asked directly, because redact_dialog would hide a dialog that did not open behind its empty
    // one.
    ASSERT_TRUE(app.dialog && std::holds_alternative<dialog::SmartRedact>(*app.dialog));
    const dialog::SmartRedact& d = redact_dialog(app);
    EXPECT_EQ(d.tab, tab);
    EXPECT_EQ(d.style, dialog::RedactStyle::Pixelate);
    EXPECT_EQ(d.color, (core::Color{0, 0, 0, 255}));
    // rect is the area that will be covered, words the box of the finding itself. The margins are
    // 0.2 of the height at the sides and 0.12 above and below, so the address gets 70 − 4 = 66 and
    // 10 − 2.4 = 7.6.
    struct Want {
        const char* label;
        const char* text;
        core::Rect rect;
        core::Rect words;
    } const want[] = {
        // h 20: 4 px left and right, 2.4 above and below.
        {"Email addresses", "ann@example.com", {66, 7.6f, 108, 24.8f}, {70, 10, 100, 20}},
        // h 16: 3.2 and 1.92; right 203.2 and bottom 61.92 cut to 200 × 60.
        {"Credit card numbers", "4111-1111-1111-1111", {116.8f, 42.08f, 83.2f, 17.92f},
         {120, 44, 80, 16}},
    };
    ASSERT_EQ(d.rows.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(d.rows[i].label, want[i].label);
        EXPECT_EQ(d.rows[i].text, want[i].text);
        // Rows start out chosen: confirming without a further click covers all that was found.
        EXPECT_TRUE(d.rows[i].chosen);
        EXPECT_NEAR(d.rows[i].rect.x, want[i].rect.x, 1e-4);
        EXPECT_NEAR(d.rows[i].rect.y, want[i].rect.y, 1e-4);
        EXPECT_NEAR(d.rows[i].rect.w, want[i].rect.w, 1e-4);
        EXPECT_NEAR(d.rows[i].rect.h, want[i].rect.h, 1e-4);
        EXPECT_EQ(d.rows[i].words, want[i].words);
    }
    // Small boxes still get the least margins, 2 and 1.
    const auto small = smart_redact::dialog_for(
        tab, std::vector{ocr::TextLine::from_words({ocr::Word{"ann@example.com", {50, 30, 60, 5}}})},
        blank_page());
    ASSERT_EQ(small.rows.size(), 1u);
    // At height 5 the factors give only 1 and 0.6, so the least margins apply: 50 − 2 = 48, 30 − 1
    // = 29, 60 + 4 = 64 and 5 + 2 = 7.
    EXPECT_EQ(small.rows[0].rect, (core::Rect{48, 29, 64, 7}));
    // Nothing found: the dialog opens all the same, with no rows.
    app.dialog.reset();
    // Unlike Auto Simplify, which answers an empty list with a toast, this one shows its result in
    // the dialog.
    app.handle_job(lines_for(tab, Purpose::SmartRedact, {}));
    ASSERT_TRUE(app.dialog && std::holds_alternative<dialog::SmartRedact>(*app.dialog));
    EXPECT_TRUE(redact_dialog(app).rows.empty());
}

// Calls apply directly on dialogs changed by hand, as a user would change them, and checks the
// object each style leaves in the document.
TEST(SmartRedact, RedactCoversTheChosenRowsWithTheChosenStyle) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    EditorDoc* image = app.tabs.active_image();
    const std::size_t undo_before = image->document.history().undo.size();
    // The chosen colour is set for all three styles but reaches the object only for Solid; the
    // other two expect their mode with its default values.
    struct Case {
        dialog::RedactStyle style;
        core::BlurMode mode;
    } const cases[] = {
        {dialog::RedactStyle::Pixelate, core::BlurMode::Pixelate{}},
        {dialog::RedactStyle::Blur, core::BlurMode::Gaussian{}},
        {dialog::RedactStyle::Solid, core::BlurMode::Solid{core::Color{200, 10, 20, 255}}},
    };
    for (const Case& c : cases) {
        dialog::SmartRedact d = smart_redact::dialog_for(image->tab, sensitive_lines(), blank_page());
        ASSERT_EQ(d.rows.size(), 2u);
        d.style = c.style;
        d.color = {200, 10, 20, 255};
        // One row is switched off, so exactly one object has to appear.
        d.rows[1].chosen = false;
        // A row at the edge reaches 3 px beyond the image; it is not cut here.
        d.rows[0].rect = {0, 0, 10, 60};
        // Emptied directly and not through the history, so the undo list grows by the steps of
        // apply alone and can be counted after the loop.
        image->document.objects.clear();
        // apply returns a text only when it refuses; an empty optional means the step was taken.
        EXPECT_FALSE(smart_redact::apply(app.tabs, d).has_value());
        ASSERT_EQ(image->document.objects.size(), 1u);
        const core::Object& o = image->document.objects[0];
        const core::BlurObj& blur = blur_at(image->document, 0);
        // A further 3 px on each side is added here: {0, 0, 10, 60} becomes −3, −3, 10 + 6 and 60
        // + 6.
        EXPECT_EQ(blur.rect, (core::Rect{-3, -3, 16, 66}));
        EXPECT_EQ(blur.mode, c.mode);
        EXPECT_EQ(blur.intensity, 45.0f);
        EXPECT_EQ(blur.shape, core::RegionShape::RoundedRectangle);
        EXPECT_TRUE(blur.smart);
        EXPECT_NE(o.id, 0u);
        EXPECT_EQ(o.rotation, 0.0f);
        EXPECT_EQ(o.opacity, 1.0f);
        EXPECT_FALSE(o.shadow || o.locked || o.hidden);
        EXPECT_EQ(image->document.history().undo.back().label, "Smart Redact");
    }
    EXPECT_EQ(image->document.history().undo.size(), undo_before + std::size(cases));

    // Every row unchecked: the step is still taken, no object added.
    image->document.objects.clear();
    dialog::SmartRedact none = smart_redact::dialog_for(image->tab, sensitive_lines(), blank_page());
    for (auto& row : none.rows) row.chosen = false;
    EXPECT_FALSE(smart_redact::apply(app.tabs, none).has_value());
    EXPECT_TRUE(image->document.objects.empty());
    EXPECT_EQ(image->document.history().undo.size(), undo_before + std::size(cases) + 1);
    EXPECT_EQ(image->document.history().undo.back().label, "Smart Redact");
}

// The dialog can stay open while tabs change, so apply must go by the tab stored in it and not by
// the active one. The test opens a second image first and then closes the searched one.
TEST(SmartRedact, RedactCoversTheSearchedImageAndNothingOnceItIsClosed) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    const TabId searched = app.tabs.active_image()->tab;
    app.handle_job(lines_for(searched, Purpose::SmartRedact, sensitive_lines()));
    // A copy and not a reference, because app.dialog is reset further down and the rows are still
    // needed for the call after the tab is closed.
    const dialog::SmartRedact d = redact_dialog(app);
    ASSERT_EQ(d.rows.size(), 2u);

    // The user opened another image meanwhile: the searched one is covered.
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    EditorDoc* other = app.tabs.active_image();
    ASSERT_NE(other->tab, searched);
    EXPECT_FALSE(smart_redact::apply(app.tabs, d).has_value());
    // Both rows are still chosen, so the searched image gets one object for each.
    EXPECT_EQ(app.tabs.find_image(searched)->document.objects.size(), 2u);
    EXPECT_TRUE(other->document.objects.empty());
    const std::size_t other_steps = other->document.history().undo.size();

    // Closed: nothing changes anywhere, a toast says why.
    app.tabs.close_item(*app.tabs.index_of(searched));
    ASSERT_FALSE(app.tabs.find_image(searched));
    // The refusal comes back as text for the caller to show, and the other image must not be
    // covered in place of the closed one.
    const auto refused = smart_redact::apply(app.tabs, d);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "The searched image is no longer open, so nothing was redacted");
    EXPECT_TRUE(other->document.objects.empty());
    EXPECT_EQ(other->document.history().undo.size(), other_steps);

    // Lines arriving for the closed tab open no dialog.
    app.dialog.reset();
    app.handle_job(lines_for(searched, Purpose::SmartRedact, sensitive_lines()));
    EXPECT_FALSE(app.dialog.has_value());
}

// A line drawn word by word with the editor's text, so each word's ink is
// known to the pixel, and the boxes a recogniser could give for it: the
// line's full height, and the card's last word and the address ending
// short of their ink, as the recogniser's column steps can leave them.
struct DrawnLine {
    core::RgbaImage picture;
    ocr::TextLine line;
    struct Ink {
        std::vector<std::pair<int, int>> pixels;  // every pixel with any coverage
        // The limits start inside out, so the first half-covered pixel sets all four. x1 and y1
        // lie one past the last such pixel, and the width is x1 − x0.
        int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;  // of the half-covered ones
    };
    // Entry i belongs to word i of the line, an order the test relies on when it picks the words
    // of a finding.
    std::vector<Ink> inks;  // per word
};

// Draws each word, notes its ink, and makes the box a recogniser might report. If a word cannot be
// drawn it returns early with fewer inks than words, and the caller has to check for that.
DrawnLine drawn_line(core::Rgba8 ink, core::Rgba8 paper) {
    // By index: 0 is plain text, 1 to 4 are the card number, 5 is plain text and 6 is the address.
    // The ranges in the test below depend on this order.
    const std::vector<std::string> words = {"Card", "4111", "1111", "1111", "1111,", "mail",
                                            "ann@example.com"};
    DrawnLine out;
    out.picture = solid(640, 70, paper);
    core::TextStyle style;
    style.font = core::FontSpec{"Inter", 22, false, false, false, false};
    // Starting 12 px in and 20 px down leaves room for the margins; a cover cut at the picture's
    // edge could not hold the grown boxes that the test compares it with.
    int x = 12;
    const int top = 20;
    std::vector<ocr::Word> boxes;
    for (const std::string& w : words) {
        const auto label = core::render::text::render_label(w, style);
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void. The
        // early return on the next line does the stopping.
        EXPECT_TRUE(label.has_value());
        if (!label) return out;
        DrawnLine::Ink word;
        for (std::uint32_t y = 0; y < label->height(); ++y)
            for (std::uint32_t i = 0; i < label->width(); ++i) {
                const std::uint8_t a = label->pixel(i, y).a;
                if (a == 0) continue;
                const int px = x + static_cast<int>(i), py = top + static_cast<int>(y);
                const auto mix = [a](std::uint8_t f, std::uint8_t b) {
                    // Mixes ink over paper by coverage. The bytes are promoted to int, so f − b
                    // may be negative: ink 20 on paper 255 at a = 128 gives 255 − 235 × 128 / 255,
                    // which rounds to 137.
                    return static_cast<std::uint8_t>(std::lround(b + (f - b) * (a / 255.0)));
                };
                out.picture.set_pixel(px, py, {mix(ink.r, paper.r), mix(ink.g, paper.g),
                                               mix(ink.b, paper.b), 255});
                word.pixels.emplace_back(px, py);
                // The faint rim of a glyph counts as ink that must be covered, but not towards the
                // limits of the word.
                if (a < 128) continue;
                word.x0 = std::min(word.x0, px);
                word.y0 = std::min(word.y0, py);
                word.x1 = std::max(word.x1, px + 1);
                word.y1 = std::max(word.y1, py + 1);
            }
        const bool short_end = w == "1111," || w == "ann@example.com";
        // The right edge stops 8 px before the ink ends for the two words that close a finding.
        // Their left edges stay on the ink.
        const float right = static_cast<float>(word.x1 - (short_end ? 8 : 0));
        boxes.push_back(ocr::Word{w, {static_cast<float>(word.x0), static_cast<float>(top),
                                      right - static_cast<float>(word.x0),
                                      static_cast<float>(label->height())}});
        out.inks.push_back(std::move(word));
        x += static_cast<int>(label->width()) + 7;
    }
    out.line = ocr::TextLine::from_words(std::move(boxes));
    return out;
}

// Runs the whole way from lines to dialog on real glyphs, dark on light and light on dark, and
// shows that the cover follows the ink in the picture where the boxes are too short.
TEST(SmartRedact, TheCoverReachesTheInkTheWordBoxesFallShortOf) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    auto& app = *run.app;
    struct Case {
        const char* name;
        core::Rgba8 ink, paper;
    } const cases[] = {
        {"blue on white", {20, 70, 160, 255}, {255, 255, 255, 255}},
        {"white on dark", {245, 245, 240, 255}, {30, 32, 40, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DrawnLine drawn = drawn_line(c.ink, c.paper);
        // A word that failed to draw raised only a non-fatal failure, which HasFatalFailure does
        // not see, so the number of inks is checked as well.
        if (HasFatalFailure() || drawn.inks.size() != 7) return;
        (void)app.tabs.add_capture(core::Document::create(drawn.picture), model::Tabs::Show::Now);
        const TabId tab = app.tabs.active_image()->tab;
        app.handle_job(lines_for(tab, Purpose::SmartRedact, {drawn.line}));
        // Refers into app.dialog, which the next pass replaces, so it is fetched anew each time
        // round.
        const dialog::SmartRedact& d = redact_dialog(app);
        ASSERT_EQ(d.rows.size(), 2u);
        // The card's four words, the address alone.
        const std::pair<std::size_t, std::size_t> covered[] = {{1, 5}, {6, 7}};
        for (std::size_t r = 0; r < 2; ++r) {
            SCOPED_TRACE(d.rows[r].label);
            const auto [first, last] = covered[r];
            DrawnLine::Ink ink;
            // Collects the plain union of the reported boxes, to be grown below without any help
            // from the picture.
            core::Rect part = drawn.line.words[first].bbox;
            for (std::size_t w = first; w < last; ++w) {
                const DrawnLine::Ink& one = drawn.inks[w];
                ink.pixels.insert(ink.pixels.end(), one.pixels.begin(), one.pixels.end());
                ink.x0 = std::min(ink.x0, one.x0);
                ink.y0 = std::min(ink.y0, one.y0);
                ink.x1 = std::max(ink.x1, one.x1);
                ink.y1 = std::max(ink.y1, one.y1);
                part = part.united(drawn.line.words[w].bbox);
            }
            // The words' box lies on their ink, on every edge.
            const core::Rect& words = d.rows[r].words;
            // The 3 px tolerance is less than the 8 px taken off the last word, so a right edge
            // left as reported would fail here.
            EXPECT_NEAR(words.x, ink.x0, 3);
            EXPECT_NEAR(words.y, ink.y0, 3);
            EXPECT_NEAR(words.x + words.w, ink.x1, 3);
            EXPECT_NEAR(words.y + words.h, ink.y1, 3);
            // No pixel of those words is left outside the cover, where the
            // words' boxes grown alone leave a sliver of the last glyph...
            const auto outside = [&](const core::Rect& g) {
                // A pixel spans from p to p + 1, so one that the cover only partly reaches counts
                // as outside.
                return std::count_if(ink.pixels.begin(), ink.pixels.end(), [&](auto p) {
                    return p.first < g.x || p.first + 1 > g.x + g.w || p.second < g.y ||
                           p.second + 1 > g.y + g.h;
                });
            };
            const core::Rect& g = d.rows[r].rect;
            // The same margins as in the test of the rows: 0.2 and 0.12 of the height, at least 2
            // and 1. At the sides they would make up for 8 px only from a height of 40.
            const float dx = std::max(0.2f * part.h, 2.0f), dy = std::max(0.12f * part.h, 1.0f);
            const core::Rect from_boxes{part.x - dx, part.y - dy, part.w + 2 * dx, part.h + 2 * dy};
            EXPECT_EQ(outside(g), 0);
            // Keeps the check above meaningful: if the grown boxes already held all the ink, a
            // cover that ignored the picture would pass too.
            EXPECT_GT(outside(from_boxes), 0);
            // ...and the cover still holds all of that.
            EXPECT_LE(g.x, from_boxes.x + 1e-3f);
            EXPECT_LE(g.y, from_boxes.y + 1e-3f);
            EXPECT_GE(g.x + g.w, from_boxes.x + from_boxes.w - 1e-3f);
            EXPECT_GE(g.y + g.h, from_boxes.y + from_boxes.h - 1e-3f);
        }
    }
}

// The command itself takes the same path as Auto Simplify without models: the dialog opens, keeps
// the command as pending, and no status is set.
TEST(SmartRedact, TheCommandAnalysesOrAsksForTheModels) {
    ModelRun run;
    ASSERT_TRUE(run.start());
    const NoModels none(run.dir.path / "no-models");
    auto& app = *run.app;
    (void)app.tabs.add_capture(core::Document::create(two_lines()), model::Tabs::Show::Now);
    app.execute(action::SmartRedact{});
    ASSERT_TRUE(app.dialog.has_value());
    const auto* download = std::get_if<dialog::DownloadModels>(&*app.dialog);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(download->pending.has_value());
    EXPECT_TRUE(std::holds_alternative<action::SmartRedact>(*download->pending));
    EXPECT_FALSE(app.status.has_value());
}

}  // namespace
}  // namespace qy::app::test
