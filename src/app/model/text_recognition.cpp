// Grab Text in the application model: the models' presence, the area of the
// image, the worker that recognises it, the model download and its dialog's
// waiting command.

#include "app/model/text_recognition.hpp"

#include "app/model/app_model.hpp"
#include "app/model/spawn_job.hpp"
#include "core/basics/log.hpp"
#include "core/render/render.hpp"
#include "ocr/engine.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"

#include <cmath>

namespace qy::app::model {

namespace {

constexpr std::string_view k_target = "quillotype::ocr";

bool inside_code(const ocr::Word& w, std::span<const ocr::qr::Code> codes) {
    const float cx = w.bbox.x + w.bbox.w / 2, cy = w.bbox.y + w.bbox.h / 2;
    for (const auto& [text, q] : codes)
        if (q.x <= cx && cx < q.x + q.w && q.y <= cy && cy < q.y + q.h) return true;
    return false;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'))) s.remove_suffix(1);
    return s;
}

// Crops to the area: normalised, outer pixel edges, cut to the image.
core::RgbaImage crop_to(const core::RgbaImage& image, core::Rect r) {
    if (r.w < 0) {
        r.x += r.w;
        r.w = -r.w;
    }
    if (r.h < 0) {
        r.y += r.h;
        r.h = -r.h;
    }
    const double x0 = std::max(0.0, std::floor(static_cast<double>(r.x)));
    const double y0 = std::max(0.0, std::floor(static_cast<double>(r.y)));
    const double x1 = std::min(static_cast<double>(image.width()), std::ceil(static_cast<double>(r.x) + r.w));
    const double y1 = std::min(static_cast<double>(image.height()), std::ceil(static_cast<double>(r.y) + r.h));
    if (!(x1 > x0 && y1 > y0)) return core::RgbaImage();
    const auto w = static_cast<std::uint32_t>(x1 - x0), h = static_cast<std::uint32_t>(y1 - y0);
    auto out = core::RgbaImage::create(w, h);
    if (!out) return core::RgbaImage();
    for (std::uint32_t y = 0; y < h; ++y)
        std::copy_n(image.row(static_cast<std::uint32_t>(y0) + y) + static_cast<std::size_t>(x0) * 4,
                    std::size_t{w} * 4, out->row(y));
    return std::move(*out);
}

}  // namespace

JobResult<std::string> grab_text_result(std::span<const ocr::qr::Code> codes,
                                        Result<std::vector<ocr::TextLine>> lines) {
    std::optional<std::string> text;
    std::string failure;
    if (lines) {
        std::vector<ocr::TextLine> kept;
        for (ocr::TextLine& line : *lines) {
            std::vector<ocr::Word> words;
            for (ocr::Word& w : line.words)
                if (!inside_code(w, codes)) words.push_back(std::move(w));
            if (words.empty()) continue;
            kept.push_back(ocr::TextLine::from_words(std::move(words)));
        }
        text = ocr::layout::lines_to_text(kept);
    } else {
        failure = lines.error().to_string();
    }
    if (codes.empty()) {
        if (text) return *text;
        return Failed{failure};
    }
    std::string qr;
    for (std::size_t i = 0; i < codes.size(); ++i) qr += (i ? "\n" : "") + std::string("QR code: ") + codes[i].first;
    if (text && text->find_first_not_of(" \t\r\n\f\v") != std::string::npos)
        return std::string(trim_end(*text)) + "\n\n" + qr;
    return qr;
}

JobResult<std::string> recognise_for_grab_text(const core::RgbaImage& image) {
    const auto codes = ocr::qr::scan(image.bytes(), image.width(), image.height());
    Result<std::vector<ocr::TextLine>> lines = [&]() -> Result<std::vector<ocr::TextLine>> {
        auto engine = QY_TRY(ocr::shared_engine());
        return engine->recognize(image.bytes(), image.width(), image.height());
    }();
    return grab_text_result(codes, std::move(lines));
}

bool TextRecognition::ensure_models(Action pending_command) {
    if (ocr::models::models_present()) return true;
    m_app.dialog = dialog::DownloadModels{false, std::move(pending_command), std::nullopt};
    return false;
}

void TextRecognition::start_grab_text(std::optional<core::Rect> area) {
    if (!ensure_models(action::GrabText{})) return;
    EditorDoc* image = m_app.tabs.active_image();
    if (!image) return;
    core::RgbaImage picture = core::render::flatten_without_effects(image->document);
    if (!area && image->pixel_selection && image->pixel_selection->bounds().w > 0) {
        const core::IRect b = image->pixel_selection->bounds();
        area = core::Rect{static_cast<float>(b.x), static_cast<float>(b.y), static_cast<float>(b.w),
                          static_cast<float>(b.h)};
    }
    if (area) picture = crop_to(picture, *area);
    ocr_image(std::move(picture), "Grab Text", false);
}

void TextRecognition::ocr_image(core::RgbaImage image, std::string title, bool copy_only) {
    if (!ocr::models::models_present()) {
        // Nothing is lost: the picture is kept before the models are asked for.
        m_app.tabs.add_capture(core::Document::create(std::move(image)), true);
        (void)ensure_models(action::GrabText{});
        return;
    }
    m_app.status = "Recognizing text\u2026";
    const auto tx = m_app.job_sender();
    const job::OcrText failed{title, copy_only, Failed{std::string(k_no_thread)}};
    spawn_job("grab text", tx, failed,
              [image = std::move(image), title = std::move(title), copy_only, tx] {
                  JobResult<std::string> result = image.empty()
                                                      ? JobResult<std::string>(std::string())
                                                      : recognise_for_grab_text(image);
                  if (auto* f = std::get_if<Failed>(&result))
                      log::warn(k_target, "grab text: {}", f->text);
                  (void)tx.send(job::OcrText{title, copy_only, std::move(result)});
              });
}

void TextRecognition::start_model_download() {
    const auto tx = m_app.job_sender();
    spawn_job("model download", tx, job::ModelsDownloaded{Failed{std::string(k_no_thread)}}, [tx] {
        auto done = ocr::models::download_models([](std::uint64_t, std::uint64_t) {});
        job::ModelsDownloaded message;
        if (done)
            message.result = std::monostate{};
        else
            message.result = Failed{done.error().to_string()};
        (void)tx.send(std::move(message));
    });
}

}  // namespace qy::app::model
