#pragma once
// The render gallery: named pictures of representative renders, written as
// PNGs (and one contact sheet of them all) so a person can look at them.
// Add a picture from any file in this folder:
//
//     QY_GALLERY(arrow_styles) { return ...; }  // Result<RgbaImage>
//
// The name becomes the file name, so keep it unique and file-name safe.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <functional>
#include <string>

namespace qy::gallery {

using Maker = std::function<Result<core::RgbaImage>()>;

struct Registrar {
    Registrar(std::string name, Maker maker);
};

}  // namespace qy::gallery

#define QY_GALLERY(name)                                                                 \
    static qy::Result<qy::core::RgbaImage> qy_gallery_##name();                          \
    static const qy::gallery::Registrar qy_gallery_reg_##name{#name, qy_gallery_##name}; \
    static qy::Result<qy::core::RgbaImage> qy_gallery_##name()
