#include "core/render/stamps.hpp"

#include "core/limits.hpp"

#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <memory>

namespace qy::core::render::stamps {
namespace {

// cairo's image surfaces cannot be wider or taller than this.
constexpr std::uint32_t k_cairo_max_side = 32767;

struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

}  // namespace

std::optional<Pixmap> render_svg(std::string_view svg, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || width > k_cairo_max_side || height > k_cairo_max_side)
        return std::nullopt;
    if (!qy::limits::fits_pixel_budget(width, height)) return std::nullopt;

    // The stream does not copy the bytes; they outlive the handle's parse.
    std::unique_ptr<GInputStream, GObjectUnref> stream(
        g_memory_input_stream_new_from_data(svg.data(), static_cast<gssize>(svg.size()), nullptr));
    GError* err = nullptr;
    // No base file: references to other files or URLs cannot be resolved.
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(rsvg_handle_new_from_stream_sync(
        stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &err));
    if (!handle) {
        if (err) g_error_free(err);
        return std::nullopt;
    }

    auto pixmap = Pixmap::create(width, height);
    if (!pixmap) return std::nullopt;
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(cairo_image_surface_create_for_data(
        pixmap->data(), CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height),
        static_cast<int>(pixmap->stride())));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));

    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    const gboolean drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &err);
    if (err) g_error_free(err);
    if (!drawn) return std::nullopt;
    cairo_surface_flush(surface.get());
    cr.reset();
    surface.reset();
    return std::move(*pixmap);
}

}  // namespace qy::core::render::stamps
