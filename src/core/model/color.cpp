/*
 * Reads and writes colours as hex text, and turns paints into shaders for the rasteriser.
 * Paint::to_raster_paint derives the gradient's geometry from the target rectangle, converts the
 * stops with the opacity applied, and hands both to make_linear_shader or make_radial_shader.
 * These refuse unusable input with nullopt, and the paint then becomes one solid colour, so the
 * caller gets a shader either way. The JSON codec at the end reads colours through the same hex
 * parser.
 */
#include "core/model/color.hpp"

#include "core/basics/numeric.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qy::core {

namespace {

// [SECTION] Colour text

// Decodes one UTF-8 code point starting at s[i]; returns its length, or 0
// for an invalid sequence.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
    // fail the range and mask tests.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c0 = b(i);
    std::size_t len;
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    }
    if ((c0 & 0xE0) == 0xC0) {
        len = 2;
        cp = c0 & 0x1F;
    } else if ((c0 & 0xF0) == 0xE0) {
        len = 3;
        cp = c0 & 0x0F;
    } else if ((c0 & 0xF8) == 0xF0) {
        len = 4;
        cp = c0 & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[i + len - 1]; a sequence cut off by the end
    // of the text counts as invalid.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    return len;
}

// The Unicode White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Returns a view into the caller's text, so it must not outlive that text. Trimming at either end
// stops at the first invalid sequence.
std::string_view trim_unicode_space(std::string_view s) {
    // Leading: decode forward.
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        const std::size_t len = decode_at(s, i, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        i += len;
    }
    s.remove_prefix(i);
    // Trailing: step back to the start of the last code point.
    while (!s.empty()) {
        // Walks back over at most three continuation bytes. For U+3000 (E3 80 80) it goes from the
        // last 80 to E3.
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
               s.size() - start < 4)
            --start;
        char32_t cp;
        const std::size_t len = decode_at(s, start, cp);
        // The decoded length must reach exactly to the end. In "a" followed by a stray 80, the
        // step back lands on "a" with length 1 where 2 is needed, so trimming stops.
        if (len != s.size() - start || !is_unicode_space(cp)) break;
        s.remove_suffix(len);
    }
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two characters as an unsigned base-16 number: two digits, or '+' and one.
std::optional<std::uint8_t> hex_pair(char c0, char c1) {
    // The second character must be a digit, so "+F" gives 15 while "F+" is refused.
    const int lo = hex_digit(c1);
    if (lo < 0) return std::nullopt;
    if (c0 == '+') return static_cast<std::uint8_t>(lo);
    const int hi = hex_digit(c0);
    if (hi < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

// [SECTION] Raster paints

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Keeps the stops' number and order; nothing is sorted or merged here.
std::vector<RasterStop> convert_stops(const std::vector<GradientStop>& stops, float opacity) {
    std::vector<RasterStop> out;
    out.reserve(stops.size());
    for (const GradientStop& s : stops) {
        // The finite test comes first because std::clamp would pass NaN through. Infinities also
        // go to 0, so a stop at +infinity lands at the start, not at 1.
        const float pos = std::isfinite(s.pos) ? std::clamp(s.pos, 0.0f, 1.0f) : 0.0f;
        out.push_back({pos, RasterColor::from(scale_alpha(s.color, opacity))});
    }
    return out;
}

// The colour a refused gradient falls back to: its first stop in list
// order, or black.
SolidShader fallback(const std::vector<GradientStop>& stops, float opacity) {
    const Color c = stops.empty() ? Color{0, 0, 0, 255} : stops.front().color;
    return SolidShader{RasterColor::from(scale_alpha(c, opacity))};
}

}  // namespace

// Accepts 3, 6 or 8 characters after outer spaces and all leading '#' are removed; other lengths,
// including 4, give nullopt. Spaces after the '#' are not trimmed.
std::optional<Color> Color::from_hex(std::string_view text) {
    std::string_view s = trim_unicode_space(text);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    if (s.size() == 3) {
        std::uint8_t ch[3];
        for (int i = 0; i < 3; ++i) {
            const int d = hex_digit(s[i]);
            if (d < 0) return std::nullopt;
            // Times 17 repeats the digit: 8 becomes 136 (0x88) and F becomes 255.
            ch[i] = static_cast<std::uint8_t>(d * 17);
        }
        return Color{ch[0], ch[1], ch[2], 255};
    }
    if (s.size() != 6 && s.size() != 8) return std::nullopt;
    // Alpha starts at 255 because six digits fill only the first three entries.
    std::uint8_t ch[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < s.size() / 2; ++i) {
        const auto v = hex_pair(s[2 * i], s[2 * i + 1]);
        if (!v) return std::nullopt;
        ch[i] = *v;
    }
    return Color{ch[0], ch[1], ch[2], ch[3]};
}

// Leaves alpha out when it is 255, which from_hex restores, so the text reads back as the same
// colour.
std::string Color::to_hex() const {
    if (a == 255) return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", r, g, b, a);
}

RasterColor RasterColor::from(Color c) {
    return RasterColor{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f};
}

Color scale_alpha(Color c, float opacity) {
    // NaN survives the clamp on purpose: it then scales alpha to 0.
    if (opacity < 0.0f) opacity = 0.0f;
    if (opacity > 1.0f) opacity = 1.0f;
    // Halves round away from zero: alpha 255 at opacity 0.5 is 127.5 and becomes 128.
    const float scaled = std::round(static_cast<float>(c.a) * opacity);
    c.a = saturate_cast<std::uint8_t>(scaled);
    return c;
}

std::optional<Shader> make_linear_shader(Point start, Point end, std::vector<RasterStop> stops) {
    if (stops.size() < 2) return std::nullopt;
    // One test covers both points: a NaN or infinite coordinate makes the length non-finite, and
    // so does a distance too large for float. Coinciding points pass with length 0.
    if (!std::isfinite(std::hypot(end.x - start.x, end.y - start.y))) return std::nullopt;
    return Shader{LinearShader{start, end, std::move(stops), SpreadMode::Pad}};
}

std::optional<Shader> make_radial_shader(Point start_center, float start_radius, Point end_center,
                                         float end_radius, std::vector<RasterStop> stops) {
    // Zero radii are allowed, and to_raster_paint relies on that for its start circle; negative
    // ones are refused.
    if (stops.size() < 2) return std::nullopt;
    if (!finite(start_center) || !finite(end_center) || !std::isfinite(start_radius) ||
        !std::isfinite(end_radius) || start_radius < 0.0f || end_radius < 0.0f)
        return std::nullopt;
    return Shader{RadialShader{start_center, start_radius, end_center, end_radius, std::move(stops),
                               SpreadMode::Pad}};
}

RasterPaint Paint::to_raster_paint(const Rect& rect, float opacity) const {
    RasterPaint out;
    const float cx = rect.x + rect.w * 0.5f;
    const float cy = rect.y + rect.h * 0.5f;
    if (const auto* solid = std::get_if<SolidPaint>(this)) {
        out.shader = SolidShader{RasterColor::from(scale_alpha(solid->color, opacity))};
        return out;
    }
    if (const auto* linear = std::get_if<LinearPaint>(this)) {
        const float rad = linear->angle * (std::numbers::pi_v<float> / 180.0f);
        const float c = std::cos(rad);
        const float s = std::sin(rad);
        // Half the rectangle's extent along the gradient direction, so the end points line up with
        // its outermost corners at any angle. For 100 × 50, angle 0 gives 50, angle 90 about 25
        // and angle 45 about 53.
        const float half = (std::fabs(c) * rect.w + std::fabs(s) * rect.h) * 0.5f;
        const Point start{cx - c * half, cy - s * half};
        const Point end{cx + c * half, cy + s * half};
        auto shader = make_linear_shader(start, end, convert_stops(linear->stops, opacity));
        // The fallback can still read linear->stops, since the shader was given a converted list
        // of its own.
        out.shader = shader ? std::move(*shader) : Shader{fallback(linear->stops, opacity)};
        return out;
    }
    const auto& radial = std::get<RadialPaint>(*this);
    // fmax ignores a side that is not a number.
    float radius = std::fmax(rect.w, rect.h) * 0.5f;
    // Written as a negation so that NaN, left when both sides are NaN, also becomes 1, as does the
    // 0 of an empty rectangle.
    if (!(radius >= 1.0f)) radius = 1.0f;
    auto shader =
        make_radial_shader({cx, cy}, 0.0f, {cx, cy}, radius, convert_stops(radial.stops, opacity));
    out.shader = shader ? std::move(*shader) : Shader{fallback(radial.stops, opacity)};
    return out;
}

Paint::Paint(const Paint&) = default;
Paint::Paint(Paint&&) noexcept = default;
Paint& Paint::operator=(const Paint&) = default;
Paint& Paint::operator=(Paint&&) noexcept = default;
Paint::~Paint() = default;
// Compares through base(), since comparing the two Paints directly would call this operator again.
bool Paint::operator==(const Paint& o) const { return base() == o.base(); }

}  // namespace qy::core

// Accepts whatever from_hex does, short and unprefixed forms included; other text becomes an error
// that quotes it.
qy::Result<qy::core::Color> qy::json::Codec<qy::core::Color>::from_string(std::string_view s) {
    const auto c = qy::core::Color::from_hex(s);
    if (!c) return qy::fail("bad color {}", s);
    return *c;
}
