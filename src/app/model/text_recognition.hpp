#pragma once
// What Grab Text makes of an image: its QR codes and its recognised lines,
// the words on a code left out, as the text the Text Result dialog shows.

#include "app/model/job.hpp"
#include "core/basics/error.hpp"
#include "ocr/qr.hpp"
#include "ocr/text_line.hpp"

#include <span>
#include <string>
#include <vector>

namespace qy::app::model {

// The recognised text ("{text}\n\nQR code: {payload}…" with codes), or the
// recognition's failure when there is no code to show instead.
JobResult<std::string> grab_text_result(std::span<const ocr::qr::Code> codes,
                                        Result<std::vector<ocr::TextLine>> lines);

// The whole worker: scans, recognises with the shared engine, combines.
JobResult<std::string> recognise_for_grab_text(const core::RgbaImage& image);

}  // namespace qy::app::model
