#pragma once
// Applying the crop frame the Crop tool drew.

namespace qy::app::editor {

class EditorDoc;

// Crops the base image to `crop` (always cleared) rounded out to whole
// pixels; objects keep their place on the picture. False, with no undo
// entry, when there was no frame, it is empty, it covers the whole image or
// it misses the image.
bool apply_crop(EditorDoc& doc);

}  // namespace qy::app::editor
