// Smart Redact and Edit Text in the real main window with real X input: the
// dialog's rows, style and Redact over scripted lines, then the commands
// from the menu and the canvas with the real recognition models over a
// picture of a card number and an e-mail address. Screenshots of the dialog
// go to the build folder.

#include "app/editor/canvas.hpp"
#include "app/frame/window.hpp"
#include "app_fixture.hpp"

#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace qy::app::test {
namespace {

namespace dialog = model::dialog;
using Purpose = model::job::OcrLines::Purpose;

const std::string k_card = "4111 1111 1111 1111";
const std::string k_mail = "ann@example.com";
const std::string k_line = "Card " + k_card + ", mail " + k_mail;
constexpr double k_font_px = 22;
constexpr double k_left = 30, k_baseline = 70;
// The text's colour, not black: Edit Text must find it.
constexpr core::Rgba8 k_ink{20, 70, 160, 255};

// Where a run of the line's words lies in the picture: the ink box from
// the first byte of `from` to the end of `to`.
struct Ink {
    double x0, y0, x1, y1;
};

cairo_t* text_context(cairo_surface_t* s) {
    cairo_t* cr = cairo_create(s);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, k_font_px);
    return cr;
}

Ink ink_of(std::string_view words) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = text_context(s);
    const std::size_t at = k_line.find(words);
    cairo_text_extents_t before{}, run{};
    cairo_text_extents(cr, k_line.substr(0, at).c_str(), &before);
    cairo_text_extents(cr, std::string(words).c_str(), &run);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    const double x = k_left + before.x_advance + run.x_bearing, y = k_baseline + run.y_bearing;
    return Ink{x, y, x + run.width, y + run.height};
}

// White, the line in blue, as a screenshot of a form would show it.
core::RgbaImage card_picture() {
    const int w = 720, h = 120;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = text_context(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, k_ink.r / 255.0, k_ink.g / 255.0, k_ink.b / 255.0);
    cairo_move_to(cr, k_left, k_baseline);
    cairo_show_text(cr, k_line.c_str());
    cairo_surface_flush(s);
    auto img = *core::RgbaImage::create(w, h);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned char* p = data + y * stride + x * 4;
            img.set_pixel(x, y, {p[2], p[1], p[0], 255});
        }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
    return img;
}

void save_shot(AppRun& r, const std::string& name) {
    if (auto shot = r.h->screenshot(r.id)) {
        EXPECT_TRUE(
            frame::write_png(*shot, std::filesystem::path(QY_BUILD_DIR) / name).has_value());
    }
}

const dialog::SmartRedact* redact_dialog(AppRun& r) {
    return r.app->model.dialog ? std::get_if<dialog::SmartRedact>(&*r.app->model.dialog) : nullptr;
}

struct RedactRun : AppRun {
    model::EditorDoc* image = nullptr;

    void open_card() {
        ASSERT_TRUE(start());
        image = &open(core::Document::create(card_picture()));
        app->model.show_library = false;
        take_focus();
        h->settle(5);
    }
    // Frames until `done` holds; the bound only stops a stuck worker.
    template <typename F>
    bool frames_until(F&& done, std::chrono::seconds limit = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the poll's period: recognition runs on a worker
        }
        return true;
    }
};

const char* real_models() {
    const char* dir = std::getenv("QUILLOTYPE_OCR_MODELS");
    return dir && dir[0] ? dir : nullptr;
}

// [SECTION] The dialog over scripted lines

ocr::TextLine scripted(std::string text, float x, float y, float w, float h) {
    return ocr::TextLine::from_words({ocr::Word{std::move(text), {x, y, w, h}}});
}

TEST(SmartRedactDialog, RowsStyleAndRedactThroughRealClicks) {
    RedactRun r;
    r.open_card();
    if (HasFatalFailure()) return;
    const model::TabId searched = r.image->tab;
    r.app->model.handle_job(model::job::OcrLines{
        Purpose::SmartRedact, 0, 0, searched,
        std::vector{scripted(k_mail, 300, 50, 160, 24), scripted(k_card, 80, 50, 200, 24),
                    scripted("call 555-123-4567", 500, 90, 180, 20)}});
    // A job handed in from outside the loop asks for no frame: draw them.
    r.h->draw(3);
    ASSERT_NE(redact_dialog(r), nullptr);
    for (const char* label :
         {"Smart Redact", "Found 3 item(s). Choose what to redact:", "Email addresses",
          "Credit card numbers", "Phone numbers", "Pixelate", "Blur", "Solid", "Redact"})
        EXPECT_TRUE(r.h->find(r.id, label)) << label;
    EXPECT_FALSE(r.h->find(r.id, "color Color")) << "the colour shows only for Solid";
    save_shot(r, "smart_redact_dialog.png");

    // The second row off; Solid shows the colour, Blur hides it and keeps it.
    r.click("redact-row-1");
    ASSERT_NE(redact_dialog(r), nullptr);
    EXPECT_FALSE(redact_dialog(r)->rows[1].chosen);
    r.click("Solid");
    EXPECT_TRUE(r.h->find(r.id, "color Color"));
    std::get<dialog::SmartRedact>(*r.app->model.dialog).color = {200, 30, 40, 255};
    r.click("Blur");
    EXPECT_FALSE(r.h->find(r.id, "color Color"));
    r.click("Solid");
    ASSERT_TRUE(r.h->find(r.id, "color Color"));
    EXPECT_EQ(redact_dialog(r)->color, (core::Color{200, 30, 40, 255}));
    save_shot(r, "smart_redact_dialog_solid.png");
    const auto rows = redact_dialog(r)->rows;

    // Another image became active meanwhile: Redact covers the searched one.
    r.app->model.tabs.open_item(model::EditorDoc(core::Document::create(card_picture())));
    model::EditorDoc* other = nullptr;
    for (std::size_t i = 0; i < r.app->model.tabs.items.size(); ++i)
        if (auto* e = std::get_if<model::EditorDoc>(&r.app->model.tabs.items[i]);
            e && e->tab != searched) {
            other = e;
            r.app->model.tabs.active = i;
        }
    ASSERT_NE(other, nullptr);
    r.h->draw(2);
    r.click("Redact");
    EXPECT_FALSE(r.app->model.dialog.has_value());
    const core::Document& d = r.app->model.tabs.find_image(searched)->document;
    ASSERT_EQ(d.objects.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& blur = std::get<core::BlurObj>(d.objects[i].kind);
        const core::Rect row = rows[i == 0 ? 0 : 2].rect;
        EXPECT_EQ(blur.rect, (core::Rect{row.x - 3, row.y - 3, row.w + 6, row.h + 6}));
        EXPECT_EQ(blur.mode, core::BlurMode(core::BlurMode::Solid{{200, 30, 40, 255}}));
        EXPECT_TRUE(blur.smart);
    }
    ASSERT_FALSE(d.history().undo.empty());
    EXPECT_EQ(d.history().undo.back().label, "Smart Redact");
    EXPECT_TRUE(other->document.objects.empty());
}

TEST(SmartRedactDialog, NothingFoundSaysSo) {
    RedactRun r;
    r.open_card();
    if (HasFatalFailure()) return;
    r.app->model.handle_job(model::job::OcrLines{Purpose::SmartRedact, 0, 0, r.image->tab,
                                                 std::vector{scripted("hello", 10, 10, 50, 20)}});
    r.h->draw(3);
    EXPECT_TRUE(r.h->find(r.id, "No sensitive information was found."));
    EXPECT_FALSE(r.h->find(r.id, "Pixelate"));
    r.click("Redact");
    EXPECT_FALSE(r.app->model.dialog.has_value());
    EXPECT_TRUE(r.image->document.objects.empty());
    ASSERT_FALSE(r.image->document.history().undo.empty());
    EXPECT_EQ(r.image->document.history().undo.back().label, "Smart Redact");
}

// [SECTION] With the real models

TEST(SmartRedactEndToEnd, TheMenuFindsTheCardAndTheMailAndRedactCoversThem) {
    ASSERT_TRUE(real_models())
        << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
    RedactRun r;
    r.open_card();
    if (HasFatalFailure()) return;
    r.click("menu:Image");
    auto entry = r.h->find(r.id, "Smart Redact\u2026");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(entry->enabled);
    const auto [sx, sy] = r.h->screen_position(r.id);
    ASSERT_TRUE(r.h->x_click(sx + static_cast<int>(entry->box.x + entry->box.w / 2),
                             sy + static_cast<int>(entry->box.y + entry->box.h / 2)));
    // The status shows while the lines are read, until the dialog opens.
    bool analyzing = false;
    ASSERT_TRUE(r.frames_until([&] {
        analyzing = analyzing || r.h->find(r.id, "Analyzing text\u2026").has_value();
        return redact_dialog(r) != nullptr;
    }));
    EXPECT_TRUE(analyzing);
    r.h->settle(10);
    EXPECT_FALSE(r.h->find(r.id, "Analyzing text\u2026"));
    save_shot(r, "smart_redact_end_to_end.png");

    const dialog::SmartRedact& d = *redact_dialog(r);
    EXPECT_EQ(d.tab, r.image->tab);
    struct Want {
        const char* label;
        std::string text;
        Ink ink;  // the words the match touches (the card's last one ends in a comma)
    } const want[] = {
        {"Credit card numbers", k_card, ink_of(k_card + ",")},
        {"Email addresses", k_mail, ink_of(k_mail)},
    };
    ASSERT_EQ(d.rows.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].label);
        EXPECT_EQ(d.rows[i].label, want[i].label);
        EXPECT_EQ(d.rows[i].text, want[i].text);
        // The words' box, before the dialog's margins, lies on their ink.
        const core::Rect& w = d.rows[i].words;
        const Ink& ink = want[i].ink;
        SCOPED_TRACE(fmt::format("box {:.1f} {:.1f} {:.1f} {:.1f}, ink {:.1f} {:.1f} {:.1f} {:.1f}",
                                 w.x, w.y, w.x + w.w, w.y + w.h, ink.x0, ink.y0, ink.x1, ink.y1));
        EXPECT_NEAR(w.x, ink.x0, 3);
        EXPECT_NEAR(w.y, ink.y0, 3);
        EXPECT_NEAR(w.x + w.w, ink.x1, 3);
        EXPECT_NEAR(w.y + w.h, ink.y1, 3);
        // What Redact draws holds every inked pixel of the words with the
        // margins to spare.
        const core::Rect& g = d.rows[i].rect;
        const float h = w.h, dx = std::max(0.2f * h, 2.0f), dy = std::max(0.12f * h, 1.0f);
        EXPECT_LE(g.x, std::floor(ink.x0) - dx + 3);
        EXPECT_LE(g.y, std::floor(ink.y0) - dy + 3);
        EXPECT_GE(g.x + g.w, std::ceil(ink.x1) + dx - 3);
        EXPECT_GE(g.y + g.h, std::ceil(ink.y1) + dy - 3);
    }
    const auto rows = d.rows;
    r.click("Redact");
    EXPECT_FALSE(r.app->model.dialog.has_value());
    ASSERT_EQ(r.image->document.objects.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& blur = std::get<core::BlurObj>(r.image->document.objects[i].kind);
        EXPECT_EQ(blur.rect, (core::Rect{rows[i].rect.x - 3, rows[i].rect.y - 3, rows[i].rect.w + 6,
                                         rows[i].rect.h + 6}));
        EXPECT_EQ(blur.mode, core::BlurMode(core::BlurMode::Pixelate{}));
    }
    r.h->settle(5);
    save_shot(r, "smart_redact_end_to_end_redacted.png");
}

// Where the picture's pixel (px, py) lies in the window.
std::pair<float, float> window_point(RedactRun& r, float px, float py) {
    const auto central = r.h->find(r.id, "central");
    if (!central) return {0, 0};
    const float ppp = r.h->window(r.id).pixels_per_point();
    const ImVec2 centre(central->box.x + central->box.w / 2,
                        central->box.y + central->box.h / 2);
    const ImVec2 o = editor::image_origin(*r.image, centre, ppp);
    const float scale = r.image->zoom / ppp;
    return {o.x + px * scale, o.y + py * scale};
}

TEST(EditTextEndToEnd, TheToolOnTheLineGivesTextOfItsColourAndSize) {
    ASSERT_TRUE(real_models())
        << "QUILLOTYPE_OCR_MODELS is not set (scripts/ocr-models.sh prints the folder)";
    RedactRun r;
    r.open_card();
    if (HasFatalFailure()) return;
    r.run(vocabulary::action::SelectTool{core::Tool::EditText});
    r.h->settle(5);
    const Ink mail = ink_of("mail");
    const auto [x, y] = window_point(r, static_cast<float>((mail.x0 + mail.x1) / 2),
                                     static_cast<float>((mail.y0 + mail.y1) / 2));
    r.click_at(x, y);
    ASSERT_TRUE(r.frames_until([&] { return r.image->text_edit.has_value(); }));
    save_shot(r, "edit_text_end_to_end.png");

    const core::Document& d = r.image->document;
    ASSERT_EQ(d.objects.size(), 2u);
    const auto& text = std::get<core::TextObj>(d.objects[1].kind);
    EXPECT_EQ(r.image->text_edit->editing_id, d.objects[1].id);
    EXPECT_EQ(text.style.font.family, "Inter");
    const core::Color c = text.style.color;
    EXPECT_NEAR(c.r, k_ink.r, 16);
    EXPECT_NEAR(c.g, k_ink.g, 16);
    EXPECT_NEAR(c.b, k_ink.b, 16);
    EXPECT_NEAR(text.style.font.size, k_font_px, 0.15 * k_font_px);
    // The block under it takes the page's white (the band's bin averages
    // in a few near-white edge pixels).
    const core::Color block = std::get<core::SimplifyObj>(d.objects[0].kind).color;
    EXPECT_GE(std::min({block.r, block.g, block.b}), 250);

    // Ready for typing: a key goes into the new text.
    const std::string before = r.image->text_edit->buffer;
    r.keys({}, 'z');
    ASSERT_TRUE(r.image->text_edit.has_value());
    EXPECT_NE(r.image->text_edit->buffer, before);
    EXPECT_NE(r.image->text_edit->buffer.find('z'), std::string::npos);
}

}  // namespace
}  // namespace qy::app::test
