/*
 * Builds repeatable input pictures and compares results pixel by pixel. The noise builders seed
 * their own generator, so a picture depends on its size and seed and not on which test ran before.
 * Pixmaps hold premultiplied pixels, while the RgbaImage noise is straight, so its colours may
 * exceed alpha.
 */
#pragma once
// Small pictures the effect tests share.

#include "core/basics/pixels.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qy::core::effects_test {

// A w × h pixmap of valid premultiplied noise (every alpha, colours at most
// alpha), the same for the same seed.
inline Pixmap noise_pixmap(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Pixmap pm = QY_MUST(Pixmap::create(w, h));
    std::mt19937 rng(seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto a = static_cast<std::uint8_t>(rng());
            // At alpha 0 no number is drawn for the colours, so the pixels that follow take
            // earlier values of the sequence than they otherwise would.
            auto c = [&] { return static_cast<std::uint8_t>(a ? rng() % (a + 1u) : 0); };
            pm.set_pixel(x, y, Rgba8{c(), c(), c(), a});
        }
    return pm;
}

// Opaque noise.
inline Pixmap opaque_noise_pixmap(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Pixmap pm = noise_pixmap(w, h, seed);
    // The top byte of a word is alpha. Raising it to 255 keeps the pixel valid, because colours at
    // most the old alpha are also at most 255.
    for (std::uint32_t i = 0; i < w * h; ++i) pm.words()[i] |= 0xFF000000u;
    return pm;
}

// Straight RGBA noise.
inline RgbaImage noise_image(std::uint32_t w, std::uint32_t h, unsigned seed) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < img.bytes().size(); ++i)
        img.data()[i] = static_cast<std::uint8_t>(rng());
    return img;
}

inline Pixmap solid_pixmap(std::uint32_t w, std::uint32_t h, Rgba8 p) {
    Pixmap pm = QY_MUST(Pixmap::create(w, h));
    pm.fill(p);
    return pm;
}

inline ::testing::AssertionResult same_pixels(const Pixmap& a, const Pixmap& b) {
    // Sizes are compared first because the loop reads both pictures within the bounds of a. The
    // first difference in row order ends the search and is the one reported.
    if (a.width() != b.width() || a.height() != b.height())
        return ::testing::AssertionFailure() << "sizes " << a.width() << "x" << a.height()
                                             << " and " << b.width() << "x" << b.height();
    for (std::uint32_t y = 0; y < a.height(); ++y)
        for (std::uint32_t x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) {
                const Rgba8 p = a.pixel(x, y), q = b.pixel(x, y);
                return ::testing::AssertionFailure()
                       << "pixel " << x << "," << y << ": " << int(p.r) << " " << int(p.g) << " "
                       << int(p.b) << " " << int(p.a) << " vs " << int(q.r) << " " << int(q.g)
                       << " " << int(q.b) << " " << int(q.a);
            }
    return ::testing::AssertionSuccess();
}

}  // namespace qy::core::effects_test
