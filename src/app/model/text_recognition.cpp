// Grab Text in the application model: the models' presence, the area of the
// image, the worker that recognises it, the model download and its dialog's
// waiting command.

#include "app/model/text_recognition.hpp"

#include "app/model/app_model.hpp"
#include "app/model/smart_redact.hpp"
#include "app/model/spawn_job.hpp"
#include "core/basics/log.hpp"
#include "core/render/render.hpp"
#include "ocr/engine.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"
#include "core/model/edit.hpp"
#include "ocr/style.hpp"

#include <algorithm>
#include <cmath>

namespace qy::app::model {

namespace {

constexpr std::string_view k_target = "quillotype::ocr";

// A word belongs to a code when the centre of its box lies in the code's rectangle, so a word that
// merely touches the edge stays in the text. The left and top edges count as inside, the right and
// bottom ones do not: for a code at x 100 with width 50, a centre at 100 is in and one at 150 is
// out.
bool inside_code(const ocr::Word& w, std::span<const ocr::qr::Code> codes) {
    const float cx = w.bbox.x + w.bbox.w / 2, cy = w.bbox.y + w.bbox.h / 2;
    for (const auto& [text, q] : codes)
        if (q.x <= cx && cx < q.x + q.w && q.y <= cy && cy < q.y + q.h) return true;
    return false;
}

// Cuts trailing spaces and the control characters from tab to carriage return. The result is a
// view into the argument, so the string behind it must outlive it.
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
    return s;
}

// Crops to the area: normalised, outer pixel edges, cut to the image.
core::RgbaImage crop_to(const core::RgbaImage& image, core::Rect r) {
    // A negative width means the area runs left from x. Moving the origin keeps the same pixels
    // covered: x 50 with width -20 becomes x 30 with width 20.
    if (r.w < 0) {
        r.x += r.w;
        r.w = -r.w;
    }
    if (r.h < 0) {
        r.y += r.h;
        r.h = -r.h;
    }
    // The near edges round down and the far edges round up, so a partly covered pixel is kept
    // whole: x 10.4 with width 5.2 spans 10 to 16. The clamps keep the row copies below inside the
    // image.
    const double x0 = std::max(0.0, std::floor(static_cast<double>(r.x)));
    const double y0 = std::max(0.0, std::floor(static_cast<double>(r.y)));
    const double x1 = std::min(static_cast<double>(image.width()), std::ceil(static_cast<double>(r.x) + r.w));
    const double y1 = std::min(static_cast<double>(image.height()), std::ceil(static_cast<double>(r.y) + r.h));
    // An area wholly outside the image ends up with its far edge at or before its near one, and
    // gives an empty image. Past this check both differences are positive, so the casts to
    // unsigned hold.
    if (!(x1 > x0 && y1 > y0)) return core::RgbaImage();
    const auto w = static_cast<std::uint32_t>(x1 - x0), h = static_cast<std::uint32_t>(y1 - y0);
    auto out = core::RgbaImage::create(w, h);
    if (!out) return core::RgbaImage();
    // Rows are copied one at a time because the two images differ in row length; each pixel takes
    // 4 bytes, hence the factor on both offset and count.
    for (std::uint32_t y = 0; y < h; ++y)
        std::copy_n(image.row(static_cast<std::uint32_t>(y0) + y) + static_cast<std::size_t>(x0) * 4,
                    std::size_t{w} * 4, out->row(y));
    return std::move(*out);
}

core::Color to_color(core::Rgba8 c) { return core::Color{c.r, c.g, c.b, c.a}; }

// A quarter of the way from the text colour to the background: the bar
// reads as the line without being as loud as its text.
core::Color bar_color(core::Rgba8 text, core::Rgba8 background) {
    // Mixing in float lets the difference be negative when the background is darker. Text 0 on
    // background 255 gives 63.75, rounded to 64; text 220 on background 20 gives 170.
    const auto mix = [](std::uint8_t t, std::uint8_t b) {
        const float v = std::round(t + (static_cast<float>(b) - t) * 0.25f);
        return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
    };
    return core::Color{mix(text.r, background.r), mix(text.g, background.g), mix(text.b, background.b),
                       mix(text.a, background.a)};
}

core::Object simplify(core::SimplifyKind kind, core::Rect rect, core::Color color) {
    core::Object o;
    o.kind = core::SimplifyObj{rect, kind, color};
    return o;
}

// A block over the line's old pixels, a little larger than its box.
core::Object cover(const core::Rect& b, core::Rgba8 background) {
    // The origin moves by 2 and the size grows by 4, which leaves a margin of 2 pixels on each
    // side: a 100 by 20 box at (10, 10) is covered by 104 by 24 at (8, 8).
    return simplify(core::SimplifyKind::Block, {b.x - 2, b.y - 2, b.w + 4, b.h + 4}, to_color(background));
}

void auto_simplify(AppModel& app, EditorDoc& image, const std::vector<ocr::TextLine>& lines) {
    if (lines.empty()) {
        app.toast("No text found to simplify");
        return;
    }
    // Flattened once, before anything is added, so each style is estimated from the original
    // pixels and not from a block already laid over a neighbouring line.
    const core::RgbaImage picture = core::render::flatten_without_effects(image.document);
    // One edit holds the objects of all lines, so the command is a single step however many lines
    // were found.
    core::edit(image.document, "Auto Simplify", [&](core::Document& d) {
        for (const ocr::TextLine& line : lines) {
            const core::Rect& b = line.bbox;
            const ocr::style::EstimatedStyle style = ocr::style::estimate(picture, b);
            d.add_object(cover(b, style.background_color));
            // The bar takes 55% of the line's height, at least 4 pixels, and is centred on the
            // line. A height of 20 gives a bar of 11 starting 4.5 below the top; a height of 6
            // would give 3.3 and gets 4.
            const float bar = std::max(0.55f * b.h, 4.0f);
            d.add_object(simplify(core::SimplifyKind::TextBar, {b.x, b.y + b.h / 2 - bar / 2, b.w, bar},
                                  bar_color(style.text_color, style.background_color)));
        }
    });
}

// The first line whose box, grown by 3 pixels, holds the point becomes a
// block of its background under editable text of its look.
void edit_text(AppModel& app, EditorDoc& image, const std::vector<ocr::TextLine>& lines, float px,
               float py) {
    // All four edges count as inside. Where grown boxes overlap, the order of the lines decides,
    // not the distance to the point.
    const auto hit = std::find_if(lines.begin(), lines.end(), [&](const ocr::TextLine& l) {
        const core::Rect& b = l.bbox;
        return b.x - 3 <= px && px <= b.x + b.w + 3 && b.y - 3 <= py && py <= b.y + b.h + 3;
    });
    if (hit == lines.end()) {
        app.toast("No text found at that position");
        return;
    }
    const core::Rect& b = hit->bbox;
    const core::RgbaImage picture = core::render::flatten_without_effects(image.document);
    const ocr::style::EstimatedStyle style = ocr::style::estimate(picture, b);
    const float size = std::max(style.size, 6.0f);
    core::TextObj text;
    // The box is 1.3 times the font size high and centred on the line, then raised by one pixel,
    // as much as the padding. With size 20 and a line at y 100 of height 24, the middle is 112 and
    // the box runs from 98 to 124. The extra width of four font sizes leaves room on the right
    // before the text has to wrap.
    text.rect = {b.x - 2, b.y + b.h / 2 - 0.65f * size - 1, b.w + 4 * size, 1.3f * size};
    text.text = hit->text;
    text.style.font = core::FontSpec{"Inter", size, style.bold, false, false, false};
    text.style.color = to_color(style.text_color);
    text.style.align = core::HAlign::Left;
    text.style.valign = core::VAlign::Top;
    text.style.line_spacing = 1.0f;
    text.padding = 1.0f;
    text.corner_radius = 0.0f;
    text.auto_height = true;
    // A text being typed elsewhere in the image is kept before this one opens.
    image.commit_text_edit();
    // Filled in inside the edit and needed after it, since the text editor is opened on the object
    // by its id.
    std::uint64_t id = 0;
    core::edit(image.document, "Edit Text", [&](core::Document& d) {
        // The block goes in before the text, which has to lie on top of it.
        d.add_object(cover(b, style.background_color));
        core::Object o;
        o.kind = std::move(text);
        id = d.add_object(std::move(o));
    });
    // The step above holds the whole change, typing included.
    image.begin_text_edit_no_checkpoint(id);
}

}  // namespace

Result<std::string> grab_text_result(std::span<const ocr::qr::Code> codes,
                                     Result<std::vector<ocr::TextLine>> lines) {
    // Stays unset when recognition failed, which keeps a failure apart from a successful run that
    // found nothing.
    std::optional<std::string> text;
    if (lines) {
        std::vector<ocr::TextLine> kept;
        for (ocr::TextLine& line : *lines) {
            std::vector<ocr::Word> words;
            for (ocr::Word& w : line.words)
                if (!inside_code(w, codes)) words.push_back(std::move(w));
            // A line whose words all lay on codes is dropped whole, so from_words gets at least
            // one word.
            if (words.empty()) continue;
            kept.push_back(ocr::TextLine::from_words(std::move(words)));
        }
        text = ocr::layout::lines_to_text(kept);
    }
    // Without codes the outcome is recognition's own: its text, even if empty, or its error. The
    // error can be read here because text is unset exactly when lines holds one.
    if (codes.empty()) {
        if (text) return *text;
        return std::move(lines).error();
    }
    std::string qr;
    // One line per code with no trailing newline: payloads a and b give "QR code: a", a newline,
    // "QR code: b".
    for (std::size_t i = 0; i < codes.size(); ++i) qr += (i ? "\n" : "") + std::string("QR code: ") + codes[i].first;
    // Text of nothing but whitespace counts as none, so the codes then stand alone without blank
    // lines above them. Otherwise trimming first leaves exactly one empty line between the text
    // and the codes. A failed recognition also ends in the codes alone.
    if (text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos)
        return std::string(trim_end(*text)) + "\n\n" + qr;
    return qr;
}

Result<std::string> recognise_for_grab_text(const core::RgbaImage& image) {
    // The scan does not depend on the engine, so codes are still found when the engine cannot be
    // had.
    const auto codes = ocr::qr::scan(image.bytes(), image.width(), image.height());
    Result<std::vector<ocr::TextLine>> lines = [&]() -> Result<std::vector<ocr::TextLine>> {
        // QY_TRY returns from this lambda, not from the function, so an engine failure becomes the
        // value of lines and grab_text_result can weigh it against the codes.
        auto engine = QY_TRY(ocr::shared_engine());
        return engine->recognize(image.bytes(), image.width(), image.height());
    }();
    return grab_text_result(codes, std::move(lines));
}

// Callers must stop when this returns false. The command then lives in the dialog, which replaces
// the value m_app.dialog held before.
bool TextRecognition::ensure_models(Action pending_command) {
    if (ocr::models::models_present()) return true;
    m_app.dialog = dialog::DownloadModels{false, std::move(pending_command), std::nullopt};
    return false;
}

void TextRecognition::start_grab_text(std::optional<core::Rect> area) {
    // The command kept for later carries no area, so an area passed in here is not remembered over
    // a download.
    if (!ensure_models(action::GrabText{})) return;
    EditorDoc* image = m_app.tabs.active_image();
    if (!image) return;
    core::RgbaImage picture = core::render::flatten_without_effects(image->document);
    // A given area wins over the selection. A selection whose bounds have no width is passed over,
    // and the whole image is read.
    if (!area && image->pixel_selection && image->pixel_selection->bounds().w > 0) {
        const core::IRect b = image->pixel_selection->bounds();
        area = core::Rect{static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.w),
                          static_cast<float>(b.h)};
    }
    if (area) picture = crop_to(picture, *area);
    ocr_image(std::move(picture), "Grab Text", job::TextCopy::DialogOnly);
}

void TextRecognition::ocr_image(core::RgbaImage image, std::string title, job::TextCopy copy) {
    // start_grab_text has made this check already; the branch serves callers that come here
    // directly with an image of their own.
    if (!ocr::models::models_present()) {
        // Nothing is lost: the picture is kept before the models are asked for.
        m_app.tabs.add_capture(core::Document::create(std::move(image)), model::Tabs::Show::Now);
        (void)ensure_models(action::GrabText{});
        return;
    }
    m_app.status = "Recognizing text\u2026";
    const auto tx = m_app.job_sender();
    // Built before the spawn because title is moved into the worker's closure there.
    const job::OcrText failed{title, copy};
    spawn_job("grab text", tx, failed,
              [image = std::move(image), title = std::move(title), copy, tx] {
                  // An empty image, such as a crop outside the picture, counts as a success with
                  // empty text and never reaches the scanner or the engine.
                  Result<std::string> result = image.empty() ? Result<std::string>(std::string())
                                                             : recognise_for_grab_text(image);
                  if (!result) log::warn(k_target, "grab text: {}", result.error().to_string());
                  (void)tx.send(job::OcrText{title, copy, std::move(result)});
              });
}

void TextRecognition::start_model_download() {
    const auto tx = m_app.job_sender();
    spawn_job("model download", tx, job::ModelsDownloaded{}, [tx] {
        // The progress callback discards its numbers, so this worker sends its one message when
        // the download has ended, with either success or the error.
        auto done = ocr::models::download_models([](std::uint64_t, std::uint64_t) {});
        job::ModelsDownloaded message;
        if (done)
            message.result = std::monostate{};
        else
            message.result = std::move(done).error();
        (void)tx.send(std::move(message));
    });
}

bool TextRecognition::start_ocr_lines(job::OcrLines::Purpose purpose, float x, float y) {
    using P = job::OcrLines::Purpose;
    // The clicked point is not kept over a download: Edit Text then only
    // picks its tool.
    const Action pending = purpose == P::SmartRedact    ? Action(action::SmartRedact{})
                           : purpose == P::AutoSimplify ? Action(action::AutoSimplify{})
                                                        : Action(action::SelectTool{core::Tool::EditText});
    if (!ensure_models(pending)) return false;
    EditorDoc* image = m_app.tabs.active_image();
    // False is reserved for missing models, so having no image open still returns true.
    if (!image) return true;
    // The worker gets its own flattened copy and never touches the document, which may be edited
    // or closed meanwhile.
    core::RgbaImage picture = core::render::flatten_without_effects(image->document);
    m_app.status = "Analyzing text\u2026";
    const auto tx = m_app.job_sender();
    // The tab goes along with the request because lines_ready has to find the image again by it.
    job::OcrLines request{purpose, x, y, image->tab};
    // Copied while the request is whole, before it is moved into the worker; it carries the same
    // purpose and tab.
    const job::OcrLines failed = request;
    spawn_job("line recognition", tx, failed,
              [picture = std::move(picture), request = std::move(request), tx]() mutable {
                  auto lines = [&]() -> Result<std::vector<ocr::TextLine>> {
                      auto engine = QY_TRY(ocr::shared_engine());
                      return engine->recognize(picture.bytes(), picture.width(), picture.height());
                  }();
                  // A failure is logged here and still sent on, so that lines_ready can tell the
                  // user.
                  if (!lines)
                      log::warn(k_target, "line recognition: {}", lines.error().to_string());
                  request.result = std::move(lines);
                  (void)tx.send(std::move(request));
              });
    return true;
}

void TextRecognition::lines_ready(job::OcrLines j) {
    // Checked before the tab is looked up, so a failure is shown even if its tab has closed.
    if (!j.result) {
        m_app.toast("Text recognition failed: " + j.result.error().to_string());
        return;
    }
    // Found by identity: tabs move while the worker runs, and one that was
    // closed, or is a video, has nothing to apply the lines to.
    EditorDoc* image = m_app.tabs.find_image(j.tab);
    if (!image) return;
    const auto& lines = *j.result;
    // The boxes come from the picture taken at the start, while each branch flattens the document
    // as it is now. Edits made during recognition therefore show in the colours and the dialog's
    // picture, but not in the lines.
    switch (j.purpose) {
        case job::OcrLines::Purpose::AutoSimplify: auto_simplify(m_app, *image, lines); return;
        case job::OcrLines::Purpose::EditText: edit_text(m_app, *image, lines, j.x, j.y); return;
        case job::OcrLines::Purpose::SmartRedact:
            m_app.dialog = smart_redact::dialog_for(
                j.tab, lines, core::render::flatten_without_effects(image->document));
            return;
    }
}

}  // namespace qy::app::model
