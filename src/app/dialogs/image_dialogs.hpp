#pragma once
// The bodies of the image dialogs: New Image, Resize Image, Canvas Size,
// Rotate Image and Step Value. Each draws its fields and, on its primary
// button, hands them to the apply steps of model/image_dialogs.

#include "app/dialogs/body.hpp"
#include "app/vocabulary/dialog.hpp"

namespace qy::app::dialogs {

void new_image(const Body& b, vocabulary::dialog::NewImage& d);
void resize_image(const Body& b, vocabulary::dialog::ResizeImage& d);
void canvas_size(const Body& b, vocabulary::dialog::CanvasSize& d);
void rotate_image(const Body& b, vocabulary::dialog::RotateImage& d);
void step_value(const Body& b, vocabulary::dialog::StepValue& d);

}  // namespace qy::app::dialogs
