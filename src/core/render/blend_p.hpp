#pragma once
// Per-pixel blending of premultiplied 0xAARRGGBB words, shared by the
// pixmap drawing and the stamp drawing so both give the same bytes.

#include <algorithm>
#include <cstdint>

namespace qy::core::render::blend_detail {

struct Px {
    std::uint32_t r, g, b, a;
};

inline Px unpack(std::uint32_t w) {
    return {(w >> 16) & 0xff, (w >> 8) & 0xff, w & 0xff, w >> 24};
}
inline std::uint32_t pack(Px p) { return (p.a << 24) | (p.r << 16) | (p.g << 8) | p.b; }

// s scaled by k / 65025 (k = opacity byte × coverage byte).
inline Px scale(Px s, std::uint32_t k) {
    if (k == 65025) return s;
    auto f = [k](std::uint32_t c) {
        return static_cast<std::uint32_t>((std::uint64_t{c} * k + 32512) / 65025);
    };
    return {f(s.r), f(s.g), f(s.b), f(s.a)};
}

// Source-over of s scaled by k / 65025 onto dst.
inline std::uint32_t over(std::uint32_t dst, Px s, std::uint32_t k) {
    const Px p = scale(s, k);
    if (p.a == 255) return pack(p);
    if (p.a == 0 && p.r == 0 && p.g == 0 && p.b == 0) return dst;
    const Px d = unpack(dst);
    const std::uint32_t inv = 255 - p.a;
    auto f = [inv](std::uint32_t sc, std::uint32_t dc) {
        return std::min<std::uint32_t>(255, sc + (dc * inv + 127) / 255);
    };
    return pack({f(p.r, d.r), f(p.g, d.g), f(p.b, d.b), f(p.a, d.a)});
}

}  // namespace qy::core::render::blend_detail
