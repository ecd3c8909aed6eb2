// Effects that change tones or add content: colour filters, colour
// adjustment, fades, the capture-information band and watermarks.
//
// [SECTION] Tone effects
// [SECTION] Capture information
// [SECTION] Watermark

#include "core/json/datetime.hpp"
#include "core/basics/limits.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/render/blend_p.hpp"
#include "core/render/canvas.hpp"
#include "core/render/effects.hpp"
#include "core/render/effects_p.hpp"
#include "core/render/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qy::core::render {

using effects_detail::make_canvas;
using effects_detail::pixels_of;

namespace {

// [SECTION] Tone effects

// A straight value on the 0 to 255 scale premultiplied by a (0 to 1).
std::uint32_t premul_byte(float v, float a) {
    return effects_detail::byte_of(std::clamp(v, 0.0f, 255.0f) * a);
}

// Calls f(r, g, b, a) with the straight channels (0 to 255) and a = A / 255
// of every pixel with alpha above 0, storing the straight colour it returns
// premultiplied again, alpha unchanged.
template <typename F>
void for_each_straight(Pixmap& pixmap, F&& f) {
    const std::uint32_t w = pixmap.width();
    parallel_rows(pixmap.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            std::uint32_t* row = pixmap.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t v = row[x];
                const std::uint32_t alpha = v >> 24;
                if (alpha == 0) continue;
                const float a = float(alpha) / 255.0f;
                const Rgbf s = f(float((v >> 16) & 0xFF) / a, float((v >> 8) & 0xFF) / a,
                                 float(v & 0xFF) / a, a);
                row[x] = (alpha << 24) | (premul_byte(s.r, a) << 16) | (premul_byte(s.g, a) << 8) |
                         premul_byte(s.b, a);
            }
        }
    });
}

float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

}  // namespace

void color_filter(Pixmap& pixmap, ColorFilter filter) {
    switch (filter) {
        case ColorFilter::Grayscale:
            return for_each_straight(pixmap, [](float r, float g, float b, float) {
                const float l = luma(r, g, b);
                return Rgbf{l, l, l};
            });
        case ColorFilter::Sepia:
            return for_each_straight(pixmap, [](float r, float g, float b, float) {
                return Rgbf{0.393f * r + 0.769f * g + 0.189f * b,
                            0.349f * r + 0.686f * g + 0.168f * b,
                            0.272f * r + 0.534f * g + 0.131f * b};
            });
        case ColorFilter::Invert:
            return for_each_straight(pixmap, [](float r, float g, float b, float) {
                return Rgbf{255 - r, 255 - g, 255 - b};
            });
        case ColorFilter::BlackAndWhite:
            return for_each_straight(pixmap, [](float r, float g, float b, float) {
                const float v = luma(r, g, b) > 140 ? 255.0f : 0.0f;
                return Rgbf{v, v, v};
            });
        case ColorFilter::Blueprint:
            return for_each_straight(pixmap, [](float r, float g, float b, float) {
                const float n = 255 - luma(r, g, b);
                return Rgbf{0.35f * n + 20, 0.55f * n + 60, 0.45f * n + 140};
            });
        case ColorFilter::Vintage:
            return for_each_straight(pixmap, [](float r, float g, float b, float) {
                return Rgbf{(0.9f * r + 30) * 0.95f, (0.85f * g + 20) * 0.92f,
                            (0.7f * b + 10) * 0.85f};
            });
    }
}

Rgbf hsl_to_rgb(float h, float s, float l) {
    if (!(s > 0)) return {l, l, l};
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    const float p = 2 * l - q;
    auto f = [&](float t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0f / 6) return p + (q - p) * 6 * t;
        if (t < 0.5f) return q;
        if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    return {f(h + 1.0f / 3), f(h), f(h - 1.0f / 3)};
}

void color_adjust(Pixmap& pixmap, float brightness, float contrast, float saturation, float hue) {
    const float br = clamp_nan(brightness, -100.0f, 100.0f) / 100;
    const float c = clamp_nan(contrast, -100.0f, 100.0f) / 100;
    const float k = c < 0 ? 1 + c : 1 + 2 * c;
    const float sf = 1 + clamp_nan(saturation, -100.0f, 100.0f) / 100;
    // A non-finite hue shift would turn every colour into NaN: it counts as 0.
    const float hs = std::isfinite(hue) ? hue / 360 : 0.0f;
    const bool via_hsl = !(hs == 0 && sf == 1);
    for_each_straight(pixmap, [&](float r8, float g8, float b8, float) {
        float r = r8 / 255, g = g8 / 255, b = b8 / 255;
        if (via_hsl) {
            const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
            const float l = (mx + mn) / 2, d = mx - mn;
            float h = 0, s = 0;
            if (!(std::fabs(d) < 1e-6f)) {
                if (mx == r)
                    h = (g - b) / d + (g < b ? 6.0f : 0.0f);
                else if (mx == g)
                    h = (b - r) / d + 2;
                else
                    h = (r - g) / d + 4;
                h /= 6;
                s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
            }
            float h2 = std::fmod(h + hs, 1.0f);
            if (h2 < 0) h2 += 1;
            const Rgbf o = hsl_to_rgb(h2, std::clamp(s * sf, 0.0f, 1.0f), l);
            r = o.r, g = o.g, b = o.b;
        }
        auto tone = [&](float x) {
            return std::clamp((x - 0.5f) * k + 0.5f + br, 0.0f, 1.0f) * 255;
        };
        return Rgbf{tone(r), tone(g), tone(b)};
    });
}

void fade(Pixmap& pixmap, const Sides& sides, float size) {
    if (!(sides.top || sides.right || sides.bottom || sides.left)) return;
    const float sz = size >= 1 ? size : 1.0f;  // NaN too
    const std::uint32_t w = pixmap.width();
    const float fw = float(w), fh = float(pixmap.height());
    // Columns that can have a left or right factor below 1 (with one pixel
    // to spare); every pixel visited still computes its exact factor.
    const std::int64_t band = std::min<std::int64_t>(pixels_of(std::ceil(sz)) + 1, w);
    parallel_rows(pixmap.height(), [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const float cy = float(y) + 0.5f;
            float fv = 1;
            if (sides.top) fv = std::min(fv, std::min(cy / sz, 1.0f));
            if (sides.bottom) fv = std::min(fv, std::min((fh - cy) / sz, 1.0f));
            std::uint32_t* row = pixmap.row(y);
            auto visit = [&](std::uint32_t x) {
                const float cx = float(x) + 0.5f;
                float f = fv;
                if (sides.left) f = std::min(f, std::min(cx / sz, 1.0f));
                if (sides.right) f = std::min(f, std::min((fw - cx) / sz, 1.0f));
                f = std::clamp(f, 0.0f, 1.0f);
                if (!(f < 1)) return;
                const float s = f * f * (3 - 2 * f);
                const std::uint32_t v = row[x];
                std::uint32_t out = 0;
                for (int c = 0; c < 32; c += 8)
                    out |= effects_detail::byte_of(float((v >> c) & 0xFF) * s) << c;
                row[x] = out;
            };
            if (fv < 1 || (band * 2 >= std::int64_t{w})) {
                for (std::uint32_t x = 0; x < w; ++x) visit(x);
                continue;
            }
            if (sides.left)
                for (std::uint32_t x = 0; x < band; ++x) visit(x);
            if (sides.right)
                for (std::uint32_t x = w - std::uint32_t(band); x < w; ++x) visit(x);
        }
    });
}

// [SECTION] Capture information

std::vector<std::string> capture_info_lines(const CaptureInfoFields& fields,
                                            const CaptureMetadata& meta, std::uint32_t width,
                                            std::uint32_t height) {
    // The stored offset, not this machine's zone: the band shows the time
    // where the capture was made.
    auto date_time = [&] {
        const std::int64_t local = meta.created.unix_seconds + meta.created.utc_offset;
        const std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
        const std::int64_t secs = local - days * 86400;
        std::int64_t y = 0;
        unsigned mo = 0, d = 0;
        json::civil_from_days(days, y, mo, d);
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, secs / 3600,
                           secs / 60 % 60, secs % 60);
    };
    std::vector<std::string> items;
    auto add = [&](bool chosen, const std::optional<std::string>& v) {
        if (chosen && v) items.push_back(*v);
    };
    if (fields.date_time) items.push_back(date_time());
    add(fields.application, meta.app_name);
    add(fields.window_title, meta.window_title);
    add(fields.url, meta.url);
    if (fields.os) items.push_back(meta.os);
    if (fields.dimensions) items.push_back(fmt::format("{} \u00D7 {} px", width, height));
    add(fields.user, meta.user);
    if (items.empty()) items.push_back(date_time());
    return items;
}

namespace effects_detail {

EffectOutput capture_info(Pixmap input, const Effect::CaptureInfo& e, const CaptureMetadata& meta) {
    const float font = e.font_size >= 6 ? e.font_size : 6.0f;  // NaN too
    TextStyle style;
    style.font = FontSpec{"Inter", font, false, false, false, false};
    style.color = e.text_color;
    style.align = HAlign::Left;
    style.valign = VAlign::Top;
    style.line_spacing = 1;

    std::string text;
    for (const std::string& item :
         capture_info_lines(e.fields, meta, input.width(), input.height())) {
        if (!text.empty()) text += "   \u2022   ";
        text += item;
    }
    const float w = float(input.width()), h = float(input.height());
    const float pad = 0.6f * font;
    // A band beyond any canvas is refused before anything is shaped.
    if (!(pad < float(limits::k_pixel_budget))) return {std::move(input), 0, 0};
    const auto layout = text::layout(text, style, std::max(w - 2 * pad, 20.0f));
    const float band = 2 * pad + layout->height;
    auto canvas = make_canvas(input.width(), pixels_of(std::ceil(double(h) + double(band))));
    if (!canvas) return {std::move(input), 0, 0};

    const bool top = e.position == InfoPosition::Top;
    const float band_y = top ? 0.0f : h;
    Path rect;
    rect.add_rect(Rect{0, band_y, w, band});
    fill_path(*canvas, rect, solid_paint(e.background));
    const float image_y = top ? band : 0.0f;
    draw_pixmap(*canvas, input, Affine::translate(0, std::floor(image_y)), 1.0f, Filter::Nearest,
                Composite::SourceOver);
    text::draw_layout(*canvas, *layout, Affine{}, e.text_color, std::nullopt, pad, band_y + pad,
                      1.0f);
    return {std::move(*canvas), 0, image_y};
}

}  // namespace effects_detail

// [SECTION] Watermark

namespace {

// The per-pixel drawing of a stamp under a translation with Catmull-Rom
// sampling and source-over, the same arithmetic as draw_pixmap, so a
// thousand stamps cost one pass over the rows they touch instead of a
// thousand calls.
using blend_detail::over;
using blend_detail::Px;
using blend_detail::unpack;

// The stamp sampled at (xx, yy) of its own pixels (yy given as its row
// `iy` and the weights of its fraction): false where no tap falls inside.
bool sample_stamp(const Pixmap& stamp, double xx, std::int64_t iy, const double wy[4], Px& out) {
    const double sw = stamp.width(), sh = stamp.height();
    const double fx = std::floor(xx);
    const auto ix = static_cast<std::int64_t>(fx);
    double wx[4];
    catmull_rom_weights(xx - fx, wx);
    double acc[4] = {0, 0, 0, 0};
    bool any = false;
    for (int j = 0; j < 4; ++j) {
        const std::int64_t sy = iy - 1 + j;
        if (sy < 0 || sy >= std::int64_t(sh) || wy[j] == 0) continue;
        const std::uint32_t* srow = stamp.row(static_cast<std::uint32_t>(sy));
        for (int i = 0; i < 4; ++i) {
            const std::int64_t sx = ix - 1 + i;
            if (sx < 0 || sx >= std::int64_t(sw) || wx[i] == 0) continue;
            const double wt = wx[i] * wy[j];
            const Px p = unpack(srow[sx]);
            acc[0] += wt * p.r, acc[1] += wt * p.g, acc[2] += wt * p.b, acc[3] += wt * p.a;
            any = true;
        }
    }
    if (!any) return false;
    auto rnd = [](double c, double hi) {
        return static_cast<std::uint32_t>(std::clamp(std::floor(c + 0.5), 0.0, hi));
    };
    const std::uint32_t a = rnd(acc[3], 255);
    out = {rnd(acc[0], a), rnd(acc[1], a), rnd(acc[2], a), a};
    return true;
}

// Draws row `ty` of the stamp placed at (px, py) into `row` (the target's
// row ty, `tw` pixels wide).
void stamp_row(std::uint32_t* row, std::uint32_t tw, std::uint32_t ty, const Pixmap& stamp,
               double px, double py, std::uint32_t k) {
    const double sw = stamp.width(), sh = stamp.height();
    const double v = (double(ty) + 0.5) - py, yy = v - 0.5;
    if (!(yy > -2 && yy < sh + 1)) return;
    if (px == std::floor(px) && py == std::floor(py)) {
        // At whole pixels the filter takes the one tap under each pixel
        // with weight 1: copy it through the blend.
        if (!(yy >= 0 && yy < sh)) return;
        const std::uint32_t* srow = stamp.row(static_cast<std::uint32_t>(yy));
        const double lo = std::clamp(px, 0.0, double(tw)),
                     hi = std::clamp(px + sw, 0.0, double(tw));
        for (auto tx = static_cast<std::uint32_t>(lo); tx < static_cast<std::uint32_t>(hi); ++tx)
            row[tx] = over(row[tx], unpack(srow[static_cast<std::int64_t>(tx - px)]), k);
        return;
    }
    const double fy = std::floor(yy), ty_frac = yy - fy;
    const auto iy = static_cast<std::int64_t>(fy);
    double wy[4];
    catmull_rom_weights(ty_frac, wy);
    const double x_lo = std::clamp(std::floor(px - 2), 0.0, double(tw));
    const double x_hi = std::clamp(std::ceil(px + sw + 2), 0.0, double(tw));
    for (auto tx = static_cast<std::uint32_t>(x_lo); tx < static_cast<std::uint32_t>(x_hi); ++tx) {
        const double xx = ((double(tx) + 0.5) - px) - 0.5;
        if (!(xx > -2 && xx < sw + 1)) continue;
        Px p;
        if (sample_stamp(stamp, xx, iy, wy, p)) row[tx] = over(row[tx], p, k);
    }
}

// The stamp drawn once for each fraction of its position: tiles whose
// positions share their fractional parts cover the same pixels with the
// same values, one whole pixel further on. Position (px, py) touches the
// pixels floor(px) − 1 … floor(px) + sw + 1 (likewise in y); `pixel`
// gives the value at offset (dx, dy) from (floor(px) − 1, floor(py) − 1),
// or none. The pixel distance to a tile, tx − px, is exact in doubles
// (px is a float), so the values equal stamp_row's.
class StampPatches {
public:
    // None when the distinct fractions would cost more to draw than the
    // tiles do.
    static std::optional<StampPatches> make(const Pixmap& stamp, const std::vector<float>& fx,
                                            const std::vector<float>& fy, std::size_t tiles) {
        StampPatches p;
        p.m_w = stamp.width() + 3;
        p.m_h = stamp.height() + 3;
        p.m_fx = distinct_fractions(fx);
        p.m_fy = distinct_fractions(fy);
        const std::size_t cells = p.m_fx.size() * p.m_fy.size() * p.m_w * p.m_h;
        if (cells > tiles * p.m_w * p.m_h / 4 || cells > (std::size_t{1} << 24)) return std::nullopt;
        p.m_px.resize(cells);
        p.m_valid.assign(cells, 0);
        const double sh = stamp.height();
        parallel_rows(static_cast<std::uint32_t>(p.m_fy.size()), [&](std::uint32_t j0, std::uint32_t j1) {
            for (std::uint32_t j = j0; j < j1; ++j)
                for (std::size_t i = 0; i < p.m_fx.size(); ++i)
                    for (std::uint32_t dy = 0; dy < p.m_h; ++dy) {
                        const double yy = (double(dy) - 1) - p.m_fy[j];
                        if (!(yy > -2 && yy < sh + 1)) continue;
                        const double fyy = std::floor(yy);
                        double wy[4];
                        catmull_rom_weights(yy - fyy, wy);
                        for (std::uint32_t dx = 0; dx < p.m_w; ++dx) {
                            const double xx = (double(dx) - 1) - p.m_fx[i];
                            if (!(xx > -2 && xx < double(stamp.width()) + 1)) continue;
                            const std::size_t at = p.index(i, j) + std::size_t{dy} * p.m_w + dx;
                            p.m_valid[at] = sample_stamp(stamp, xx, static_cast<std::int64_t>(fyy), wy, p.m_px[at]);
                        }
                    }
        }, 1);
        return p;
    }

    // Draws row `ty` of the tile at (px, py) into `row`.
    void draw_row(std::uint32_t* row, std::uint32_t tw, std::uint32_t ty, double px, double py,
                  std::uint32_t k) const {
        const double bx = std::floor(px), by = std::floor(py);
        const std::int64_t dy = std::int64_t(ty) - std::int64_t(by) + 1;
        if (dy < 0 || dy >= std::int64_t(m_h)) return;
        const std::size_t base = index(fraction_index(m_fx, px - bx), fraction_index(m_fy, py - by)) +
                                 static_cast<std::size_t>(dy) * m_w;
        const std::int64_t x0 = std::int64_t(bx) - 1;
        const std::int64_t lo = std::max<std::int64_t>(0, -x0);
        const std::int64_t hi = std::min<std::int64_t>(m_w, std::int64_t(tw) - x0);
        for (std::int64_t dx = lo; dx < hi; ++dx)
            if (m_valid[base + static_cast<std::size_t>(dx)])
                row[x0 + dx] = over(row[x0 + dx], m_px[base + static_cast<std::size_t>(dx)], k);
    }

private:
    static std::vector<double> distinct_fractions(const std::vector<float>& at) {
        std::vector<double> f;
        for (const float v : at) f.push_back(double(v) - std::floor(double(v)));
        std::sort(f.begin(), f.end());
        f.erase(std::unique(f.begin(), f.end()), f.end());
        return f;
    }
    static std::size_t fraction_index(const std::vector<double>& f, double v) {
        return static_cast<std::size_t>(std::lower_bound(f.begin(), f.end(), v) - f.begin());
    }
    std::size_t index(std::size_t i, std::size_t j) const { return (j * m_fx.size() + i) * m_w * m_h; }

    std::uint32_t m_w = 0, m_h = 0;
    std::vector<double> m_fx, m_fy;
    std::vector<Px> m_px;
    std::vector<std::uint8_t> m_valid;
};

// Where the tiles lie: the y of every row, and the x positions of the even
// and of the odd rows (every row of one parity has the same ones).
struct Tiling {
    std::vector<float> ys;
    std::vector<float> xs[2];
};

Tiling tile_positions(float w, float h, float sw, float sh) {
    Tiling t;
    for (std::uint32_t k = 0;; ++k) {
        const float y = -sh + float(k) * 2.5f * sh;
        if (!(y < h + sh)) break;
        t.ys.push_back(y);
    }
    for (std::uint32_t odd = 0; odd < 2; ++odd)
        for (std::uint32_t j = 0;; ++j) {
            const float x = -sw + (odd ? 0.8f * sw : 0.0f) + float(j) * 1.6f * sw;
            if (!(x < w + sw)) break;
            t.xs[odd].push_back(x);
        }
    return t;
}

std::optional<Pixmap> watermark_stamp(const WatermarkSource& source) {
    if (const auto* t = std::get_if<WatermarkText>(&source)) {
        TextStyle style;
        style.font = FontSpec{"Inter", t->size, true, false, false, false};
        style.color = t->color;
        style.line_spacing = 1;
        return text::render_label(t->text, style);
    }
    const auto& img = std::get<WatermarkImage>(source);
    const float s = clamp_nan(img.scale, 0.01f, 10.0f);
    const std::int64_t sw = pixels_of(std::trunc(std::max(float(img.image.width()) * s, 1.0f)));
    const std::int64_t sh = pixels_of(std::trunc(std::max(float(img.image.height()) * s, 1.0f)));
    auto stamp = make_canvas(sw, sh);
    if (!stamp) return std::nullopt;
    draw_pixmap(*stamp, img.image.pixmap(), Affine::scale(s, s), 1.0f, Filter::Bicubic);
    return stamp;
}

}  // namespace

namespace effects_detail {

EffectOutput watermark(Pixmap input, const Effect::Watermark& e) {
    const auto stamp = watermark_stamp(e.source);
    if (!stamp) return {std::move(input), 0, 0};
    auto layer = make_canvas(input.width(), input.height());
    if (!layer) return {std::move(input), 0, 0};

    const float w = float(input.width()), h = float(input.height());
    const float sw = float(stamp->width()), sh = float(stamp->height());
    const std::uint32_t op8 =
        saturate_round<std::uint32_t>(clamp_nan(e.opacity, 0.0f, 1.0f) * 255.0f);
    Tiling tiles;
    if (e.tiled) {
        tiles = tile_positions(w, h, sw, sh);
    } else {
        const float mg = std::max(0.03f * std::min(w, h), 4.0f);
        static constexpr float k_fx[] = {0, 0.5f, 1, 0, 0.5f, 1, 0, 0.5f, 1};
        static constexpr float k_fy[] = {0, 0, 0, 0.5f, 0.5f, 0.5f, 1, 1, 1};
        const auto i = static_cast<std::size_t>(e.anchor);
        tiles.ys = {(h - sh - 2 * mg) * k_fy[i] + mg};
        tiles.xs[0] = {(w - sw - 2 * mg) * k_fx[i] + mg};
    }
    if (op8 > 0) {
        // Every layer row draws the stamps that touch it in tile order, so
        // overlapping stamps blend exactly as one draw after another would.
        const std::uint32_t lw = layer->width();
        const double reach = double(sh) + 2;
        std::vector<float> all_x = tiles.xs[0];
        all_x.insert(all_x.end(), tiles.xs[1].begin(), tiles.xs[1].end());
        const std::size_t count = tiles.ys.size() * std::max(tiles.xs[0].size(), tiles.xs[1].size());
        const std::optional<StampPatches> patches = StampPatches::make(*stamp, all_x, tiles.ys, count);
        parallel_rows(layer->height(), [&](std::uint32_t y0, std::uint32_t y1) {
            for (std::uint32_t y = y0; y < y1; ++y) {
                std::uint32_t* row = layer->row(y);
                // Rows of tiles lie in increasing y: start at the first one
                // that still reaches this row.
                const auto first =
                    std::lower_bound(tiles.ys.begin(), tiles.ys.end(), double(y) - reach,
                                     [](float a, double b) { return double(a) < b; });
                for (auto k = std::size_t(first - tiles.ys.begin()); k < tiles.ys.size(); ++k) {
                    const double ty = tiles.ys[k];
                    if (double(y) + 1 < ty - 2) break;
                    for (const float tx : tiles.xs[k % 2]) {
                        if (patches)
                            patches->draw_row(row, lw, y, tx, ty, op8 * 255);
                        else
                            stamp_row(row, lw, y, *stamp, tx, ty, op8 * 255);
                    }
                }
            }
        });
    }

    if (e.underlay) {
        draw_pixmap(*layer, input, Affine{}, 1.0f, Filter::Nearest, Composite::SourceOver);
        return {std::move(*layer), 0, 0};
    }
    draw_pixmap(input, *layer, Affine{}, 1.0f, Filter::Nearest, Composite::SourceOver);
    return {std::move(input), 0, 0};
}

}  // namespace effects_detail

}  // namespace qy::core::render
