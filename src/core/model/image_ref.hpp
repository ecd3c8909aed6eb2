#pragma once
// ImageRef: the handle through which the program holds a raster image. The
// straight-alpha pixels never change once wrapped and are shared by
// reference count; a premultiplied copy for drawing is built the first time
// something draws the image and kept while the pixels live.

#include "core/json/codec.hpp"
#include "core/json/describe.hpp"
#include "core/basics/pixels.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qy::core {

class ImageRef {
public:
    // A placeholder with an empty id (what a record holds before reading).
    ImageRef();

    // Wraps `image` under a fresh id: 32 lowercase hex digits of a random
    // version-4 UUID. Every new pixel content goes through here.
    static ImageRef make(RgbaImage image);
    // Wraps `image` under a stored id (loading a project).
    static ImageRef with_id(std::string id, RgbaImage image);
    // A 1 × 1 fully transparent image under `id`; what the JSON readers give
    // until the project reader supplies the pixels.
    static ImageRef placeholder(std::string id);
    // Wraps `image` under a fresh id together with the PNG bytes it was
    // decoded from (project::image_from_png), so a project file stores those
    // bytes instead of encoding the pixels again. The bytes must decode to
    // exactly `image`.
    static ImageRef with_png(RgbaImage image, std::vector<std::uint8_t> png);

    const std::string& id() const { return m_id; }
    const RgbaImage& image() const;
    std::uint32_t width() const { return image().width(); }
    std::uint32_t height() const { return image().height(); }

    // The premultiplied copy, built once per pixel buffer (whichever handle
    // and thread asks first; others wait) and borrowed for as long as any
    // handle to these pixels lives. An image with no pixels gives a
    // transparent pixmap of max(w, 1) × max(h, 1); one the pixmap cannot
    // hold (wider than a cairo row stride allows, or over the pixel budget)
    // gives a 1 × 1 transparent pixmap.
    const Pixmap& pixmap() const;
    // The PNG bytes these pixels were decoded from; empty when they were
    // made any other way.
    std::span<const std::uint8_t> png() const;

    // How many times the pixmap of these pixels was converted (0 or 1);
    // lets tests see that concurrent first draws convert once.
    std::uint32_t pixmap_build_count() const;

    // Equal ids and the same shared pixels; contents are never compared.
    bool operator==(const ImageRef& o) const { return m_id == o.m_id && m_inner == o.m_inner; }

private:
    struct Inner;
    ImageRef(std::string id, std::shared_ptr<const Inner> inner);

    std::string m_id;
    std::shared_ptr<const Inner> m_inner;
};

// A fresh version-4 UUID as 32 lowercase hex digits, no separators.
std::string fresh_image_id();

}  // namespace qy::core

// JSON: only the id, as {"asset": id} (also read from ["id"]). Reading gives
// a placeholder under that id, unchecked; the project reader supplies the
// pixels.
namespace qy::json {

struct ImageRefSer {
    std::string asset;
};
template <>
struct Describe<ImageRefSer> {
    static constexpr auto desc =
        record<ImageRefSer>("ImageRefSer", req("asset", &ImageRefSer::asset));
};
template <>
struct Codec<core::ImageRef> {
    static void write(Writer& w, const core::ImageRef& r) {
        Codec<ImageRefSer>::write(w, ImageRefSer{r.id()});
    }
    template <class Src>
    static bool read(Src& src, core::ImageRef& out) {
        ImageRefSer ser;
        if (!Codec<ImageRefSer>::read(src, ser)) return false;
        out = core::ImageRef::placeholder(std::move(ser.asset));
        return true;
    }
};

}  // namespace qy::json
