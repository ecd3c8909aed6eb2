#pragma once
// Grab Text: the models' presence and their download, the area of the image,
// the worker that recognises it, and what it makes of an image (its QR codes
// and its recognised lines, the words on a code left out) as the text the
// Text Result dialog shows.

#include "app/model/job.hpp"
#include "app/vocabulary/action.hpp"
#include "core/basics/error.hpp"
#include "core/model/geom.hpp"
#include "ocr/qr.hpp"
#include "ocr/text_line.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qy::app::model {

class AppModel;

// The recognised text ("{text}\n\nQR code: {payload}…" with codes), or the
// recognition's failure when there is no code to show instead.
Result<std::string> grab_text_result(std::span<const ocr::qr::Code> codes,
                                     Result<std::vector<ocr::TextLine>> lines);

// The whole worker: scans, recognises with the shared engine, combines.
Result<std::string> recognise_for_grab_text(const core::RgbaImage& image);

class TextRecognition {
public:
    explicit TextRecognition(AppModel& app) : m_app(app) {}

    // True when both models are there (the pending command is dropped);
    // otherwise opens the Text Recognition dialog holding it.
    bool ensure_models(vocabulary::Action pending_command);
    // Grab Text over the active image: the area, else its pixel selection's
    // box, else all of it.
    void start_grab_text(std::optional<core::Rect> area);
    // Recognises text and QR codes of `image` on a worker; without models the
    // image is kept as a capture first.
    void ocr_image(core::RgbaImage image, std::string title, job::TextCopy copy);
    // The Text Recognition dialog's Download: one detached worker.
    void start_model_download();
    // Recognises the active image's lines on a worker for Smart Redact,
    // Auto Simplify or Edit Text at (x, y); false when the models are
    // missing (the download dialog then holds the command).
    bool start_ocr_lines(job::OcrLines::Purpose purpose, float x = 0, float y = 0);
    // The lines came back: applied to the tab they were asked for, when it
    // is still open as an image.
    void lines_ready(job::OcrLines lines);

private:
    AppModel& m_app;
};

}  // namespace qy::app::model
