#pragma once
// Small command functions of the dispatcher: lining up and spacing out the
// selected objects, the zoom ladder, and the fingerprint that lets Paste
// recognise the picture an object copy put on the clipboard, the encoder
// options of saves and shares, and reading an imported stamp.

#include "app/model/job.hpp"
#include "app/vocabulary/action.hpp"
#include "core/basics/pixels.hpp"
#include "core/export/formats.hpp"
#include "core/model/document.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qy::app::model {

// Lines up (or spaces out) the objects of `doc` whose ids are in `selected`,
// by their geometric bounds. Fewer than two such objects: nothing moves and
// no checkpoint is taken; otherwise one "Align" checkpoint. A value beyond
// the modes does nothing.
void align(core::Document& doc, std::span<const std::uint64_t> selected,
           vocabulary::action::AlignMode mode);

enum class ZoomStep : std::uint8_t { In, Out };
// The next step of the zoom ladder in (up) or out (down) from `zoom`. A zoom
// within 0.001 of a step moves past it; below the ladder is 0.02, above it 32.
float next_zoom(ZoomStep step, float zoom);

// SipHash-1-3 (keys 0) of the size and every 97th byte of the pixels: a
// fingerprint to recognise an image again, not a checksum of all pixels.
std::uint64_t hash_image(const core::RgbaImage& image);

// The kind label of an object ("Arrow", "Line", "Image", "Cursor", …), as
// "Select all {kind} objects" names it.
std::string_view object_kind_label(const core::Object& o);

// What saves and shares write: a white background under transparency, at
// full scale, JPEG at `quality`, PDF pages fitted to the image.
core::export_::EncodeOptions encode_options(std::uint8_t quality);

// Reads the picture at `path` for a new stamp on a worker (a raster one is
// kept under `stamps`) and answers with job::StampImported.
void import_stamp_file(const std::string& path, const std::filesystem::path& stamps,
                       JobChannel::Sender tx);

}  // namespace qy::app::model
