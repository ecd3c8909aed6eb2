#pragma once
// What the image dialogs (New Image, Resize Image, Canvas Size, Rotate
// Image, Step Value) apply, without drawing: the numbers their fields follow
// and the edits their primary buttons make, each one undo step.

#include "app/shell/settings.hpp"
#include "app/vocabulary/dialog.hpp"
#include "core/basics/error.hpp"
#include "core/model/document.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace qy::app::editor {
class EditorDoc;
}

namespace qy::app::model::image_dialogs {

namespace dialog = vocabulary::dialog;

// A size computed in single precision: rounded to the nearest whole number
// (halves away from zero), saturated to 32 bits, and at least 1.
std::uint32_t size_from(float value);

// Resize Image's fields after one of them changed, against the base image
// of base_w × base_h. The scale moves both sizes whatever Keep proportions
// says; a typed size moves the other one only with it, after the base
// image's proportions (not the last typed value).
void scale_changed(dialog::ResizeImage& d, std::uint32_t base_w, std::uint32_t base_h);
void width_changed(dialog::ResizeImage& d, std::uint32_t base_w, std::uint32_t base_h);
void height_changed(dialog::ResizeImage& d, std::uint32_t base_w, std::uint32_t base_h);

// The applies work on the active image (null when there is none or it is a
// video: nothing happens). Each returns the toast to show when it refused:
// a target beyond the pixel budget leaves the document and its history as
// they were.
std::optional<std::string> apply_resize(editor::EditorDoc* image, const dialog::ResizeImage& d);
std::optional<std::string> apply_canvas_size(editor::EditorDoc* image, const dialog::CanvasSize& d);
// Turns by `angle` degrees; the uncovered corners take `fill` (the settings'
// canvas colour). An angle of 0 still takes its undo step.
std::optional<std::string> apply_rotate(editor::EditorDoc* image, float angle, core::Color fill);

// The Step Value dialog for the step badge `id` of the image, its text the
// badge's value in its own sequence; none when `id` is not a step badge.
std::optional<dialog::StepValue> step_value_dialog(const core::Document& doc, std::uint64_t id);
// Sets the badge's value from the text (read untrimmed in the badge's
// sequence); true when it changed. A text that does not parse, a gone or
// other object: no change and no undo step.
bool apply_step_value(editor::EditorDoc* image, const dialog::StepValue& d);

// New Image's Create: remembers the size and colour in `settings` (not
// written to disk here) and makes the blank capture, canvas in the
// background colour. Fails, with the settings still updated, when the image
// cannot be made (beyond the pixel budget or out of memory).
Result<core::Document> create_new_image(shell::Settings& settings, const dialog::NewImage& d);

// After the base image was replaced: the editor drops what it kept of the
// old picture (the cached flattened image, the crop frame, the pixel
// selection) and fits the new one on the next frame.
void image_changed(editor::EditorDoc& image);

}  // namespace qy::app::model::image_dialogs
