/*
 * Keeps the Resize Image fields in step with each other and turns confirmed dialog values into
 * undoable edits through core::edit. The edits that replace the picture commit the open text edit
 * first, and call image_changed only when core::edit returns true. Refusals come back as text for
 * the caller to show. A new image is the exception: it is built from scratch, with no edit and no
 * history involved.
 */
#include "app/model/image_dialogs.hpp"

#include "app/editor/editor_doc.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/imageops/geometry.hpp"
#include "core/model/edit.hpp"
#include "core/model/object/step_numbering.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qy::app::model::image_dialogs {

namespace {

std::string too_large(std::string_view verb, std::uint64_t w, std::uint64_t h) {
    return fmt::format("Could not {} the image: image of {} × {} pixels is larger than the pixel budget",
                       verb, w, h);
}

}  // namespace

// Rounding comes before the floor of 1, so 0.3 becomes 0 and then 1.
std::uint32_t size_from(float value) {
    return std::max<std::uint32_t>(saturate_round<std::uint32_t>(value), 1);
}

// Both sizes come from the base image, never from the fields' current values, so rounding does not
// add up over several changes: 1920 × 1080 gives 960 × 540 at a scale of 50 and the base size
// again at 100.
void scale_changed(dialog::ResizeImage& d, std::uint32_t base_w, std::uint32_t base_h) {
    d.width = size_from(static_cast<float>(base_w) * d.scale / 100.0f);
    d.height = size_from(static_cast<float>(base_h) * d.scale / 100.0f);
}

// For a base of 1920 × 1080, a width of 1280 gives a height of 720. A base width of 0 returns
// early because it would be the divisor.
void width_changed(dialog::ResizeImage& d, std::uint32_t base_w, std::uint32_t base_h) {
    if (!d.keep_proportions || base_w == 0) return;
    d.height = size_from(static_cast<float>(base_h) * static_cast<float>(d.width) /
                         static_cast<float>(base_w));
}

void height_changed(dialog::ResizeImage& d, std::uint32_t base_w, std::uint32_t base_h) {
    if (!d.keep_proportions || base_h == 0) return;
    d.width = size_from(static_cast<float>(base_w) * static_cast<float>(d.height) /
                        static_cast<float>(base_h));
}

void image_changed(editor::EditorDoc& image) {
    image.eyedropper_image.reset();
    image.crop.reset();
    image.pixel_selection.reset();
    image.fit_pending = true;
}

std::optional<std::string> apply_resize(editor::EditorDoc* image, const dialog::ResizeImage& d) {
    if (!image) return std::nullopt;
    // Checked before the text edit is committed, so a refusal leaves an edit in progress open.
    if (!limits::fits_pixel_budget(d.width, d.height)) return too_large("resize", d.width, d.height);
    image->commit_text_edit();
    // The same size changes nothing and takes no undo step.
    if (core::edit(image->document, "Resize Image", [&](core::Document& doc) {
            return core::imageops::resize(doc, d.width, d.height, d.filter);
        }))
        image_changed(*image);
    // Also reached when the edit changed nothing: an empty result means there is no toast to show,
    // not that the size changed.
    return std::nullopt;
}

std::optional<std::string> apply_canvas_size(editor::EditorDoc* image, const dialog::CanvasSize& d) {
    if (!image) return std::nullopt;
    if (!limits::fits_pixel_budget(d.width, d.height))
        return too_large("resize the canvas of", d.width, d.height);
    image->commit_text_edit();
    if (core::edit(image->document, "Canvas Size", [&](core::Document& doc) {
            return core::imageops::canvas_size(doc, d.width, d.height, d.anchor, d.fill);
        }))
        image_changed(*image);
    return std::nullopt;
}

// No size is checked beforehand as in the other two applies; a false result from the edit is the
// refusal.
std::optional<std::string> apply_rotate(editor::EditorDoc* image, float angle, core::Color fill) {
    if (!image) return std::nullopt;
    image->commit_text_edit();
    // The turn refuses only a canvas it cannot hold.
    if (!core::edit(image->document, "Rotate", [&](core::Document& doc) {
            return core::imageops::rotate_arbitrary(doc, fill, angle);
        }))
        return "Could not rotate the image: the turned image is larger than the pixel budget";
    image_changed(*image);
    return std::nullopt;
}

std::optional<dialog::StepValue> step_value_dialog(const core::Document& doc, std::uint64_t id) {
    const core::Object* o = doc.find(id);
    const auto* step = o ? std::get_if<core::StepObj>(&o->kind) : nullptr;
    if (!step) return std::nullopt;
    // A stored value of 0 is formatted as 1.
    return dialog::StepValue{id, core::format(step->sequence, std::max<std::uint32_t>(step->value, 1))};
}

// The object is looked up again by its id, since it can be gone by the time the dialog is
// confirmed. Its kind and the text are both checked before core::edit starts, so the std::get
// inside does not meet another kind of object.
bool apply_step_value(editor::EditorDoc* image, const dialog::StepValue& d) {
    if (!image) return false;
    const core::Object* o = image->document.find(d.object_id);
    const auto* step = o ? std::get_if<core::StepObj>(&o->kind) : nullptr;
    if (!step) return false;
    const auto value = core::parse(step->sequence, d.text);
    if (!value) return false;
    return core::edit(image->document, "Step Value", [&](core::Document& doc) {
        doc.modify_object(d.object_id, [&](core::Object& obj) {
            std::get<core::StepObj>(obj.kind).value = *value;
        });
    });
}

Result<core::Document> create_new_image(shell::Settings& settings, const dialog::NewImage& d) {
    settings.new_image_size = {d.width, d.height};
    settings.new_image_color = d.background;
    // The settings above keep the size as typed and only the image is raised to 1: 0 × 600 is
    // remembered as such and makes an image of 1 × 600.
    const std::uint32_t w = std::max<std::uint32_t>(d.width, 1);
    const std::uint32_t h = std::max<std::uint32_t>(d.height, 1);
    auto image = core::RgbaImage::create(w, h);
    if (!image) return fail(std::move(image.error()));
    image->fill({d.background.r, d.background.g, d.background.b, d.background.a});
    auto doc = core::Document::create(std::move(*image));
    doc.canvas_color = d.background;
    doc.meta.capture_type = core::CaptureType::Blank;
    return doc;
}

}  // namespace qy::app::model::image_dialogs
