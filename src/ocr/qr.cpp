/*
 * Finds QR codes by turning the pixels to grey and handing them to ZXing, with further passes over
 * altered copies only while nothing has been found. scan drives this: grey makes the one-byte
 * image, scan_grey decodes it and scales the boxes back to source pixels, and the results are then
 * freed of duplicates and cut to the image. Nothing is kept between calls.
 */
#include "ocr/qr.hpp"

#include "core/basics/numeric.hpp"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cmath>

namespace qy::ocr::qr {

namespace {

// Rebuilds each code point so that overlong forms, surrogates and values above 0x10FFFF are
// refused too. C0 80, for one, has the right bit pattern but decodes to 0, which is below 0x80.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // n is 0 for a stray continuation byte or a lead of F8 and above. The length test keeps
        // the reads of s[i + k] inside the string.
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

float positive_area(const core::Rect& b) { return std::max(b.w, 0.0f) * std::max(b.h, 0.0f); }

// Boxes count as the same when their intersection is more than half of their union. Two 10 by 10
// boxes shifted by 2 share 80 of 120 and match; shifted by 5 they share 50 of 150 and do not. Two
// boxes without area never match, which also avoids a division by zero.
bool duplicate(const core::Rect& a, const core::Rect& b) {
    const float iw = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const float ih = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    const float inter = iw > 0 && ih > 0 ? iw * ih : 0.0f;
    const float uni = positive_area(a) + positive_area(b) - inter;
    return uni > 0 && inter / uni > 0.5f;
}

// Clamps the edges, not the size, so an overhanging box is cut: x = -5 with width 20 becomes x = 0
// with width 15. A box wholly outside shrinks to zero width or height.
core::Rect clamp_to(const core::Rect& b, float w, float h) {
    const float x0 = std::clamp(b.x, 0.0f, w), x1 = std::clamp(b.right(), 0.0f, w);
    const float y0 = std::clamp(b.y, 0.0f, h), y1 = std::clamp(b.bottom(), 0.0f, h);
    return core::Rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
}

}  // namespace

// Reads width * height * 4 bytes without a check; scan tests the size before calling. A fully
// transparent pixel comes out as 255 whatever its colour.
std::vector<std::uint8_t> grey(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    const std::size_t n = std::size_t{width} * height;
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = rgba.data() + i * 4;
        const float alpha = p[3] / 255.0f;
        const float l = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        const float v = (1.0f - alpha) * 255.0f + l * alpha;
        out[i] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    }
    return out;
}

std::vector<Code> scan_grey(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                            float scale) {
    std::vector<Code> out;
    if (width == 0 || height == 0) return out;
    // The view borrows the pixels, which must hold width * height bytes and stay alive through the
    // read.
    const ZXing::ImageView view(pixels.data(), static_cast<int>(width), static_cast<int>(height),
                                ZXing::ImageFormat::Lum);
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setMaxNumberOfSymbols(255);
    for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
        if (!r.isValid()) continue;
        const auto& bytes = r.bytes();
        // Takes the payload's raw bytes, so valid_utf8 judges what the code itself holds; a
        // payload in another encoding is dropped.
        std::string text(bytes.begin(), bytes.end());
        if (!valid_utf8(text)) continue;
        const auto& pos = r.position();
        // The position is four corners that may be rotated, so the box is the upright rectangle
        // around them.
        int x0 = pos[0].x, y0 = pos[0].y, x1 = x0, y1 = y0;
        for (int k = 1; k < 4; ++k) {
            x0 = std::min(x0, pos[k].x);
            y0 = std::min(y0, pos[k].y);
            x1 = std::max(x1, pos[k].x);
            y1 = std::max(y1, pos[k].y);
        }
        out.emplace_back(
            std::move(text),
            core::Rect{static_cast<float>(x0) * scale, static_cast<float>(y0) * scale,
                       static_cast<float>(x1 - x0) * scale, static_cast<float>(y1 - y0) * scale});
    }
    return out;
}

std::vector<Code> scan(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() < std::size_t{width} * height * 4) return {};
    const std::vector<std::uint8_t> g = grey(rgba, width, height);
    std::vector<Code> found = scan_grey(g, width, height, 1.0f);
    // A pass that finds anything ends the search, so light codes beside a dark one that was read
    // are not looked for.
    if (found.empty()) {
        std::vector<std::uint8_t> inverted(g.size());
        std::transform(g.begin(), g.end(), inverted.begin(), [](std::uint8_t v) { return 255 - v; });
        found = scan_grey(inverted, width, height, 1.0f);
    }
    // With both sides below 400 the enlarged image is at most 1197 pixels a side, so the products
    // stay small.
    if (found.empty() && std::max(width, height) < 400) {
        const std::uint32_t W = width * 3, H = height * 3;
        std::vector<std::uint8_t> big(std::size_t{W} * H);
        // Dividing by 3 repeats each source pixel in a 3 by 3 block, which keeps the module edges
        // sharp.
        for (std::uint32_t y = 0; y < H; ++y)
            for (std::uint32_t x = 0; x < W; ++x) big[std::size_t{y} * W + x] = g[std::size_t{y / 3} * width + x / 3];
        found = scan_grey(big, W, H, 1.0f / 3.0f);
    }
    std::vector<Code> result;
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    // The text and the place must both agree, so the same code printed twice in the image is
    // reported twice. The first one found is kept.
    for (Code& code : found) {
        const bool dup = std::any_of(result.begin(), result.end(), [&](const Code& kept) {
            return kept.first == code.first && duplicate(code.second, kept.second);
        });
        if (dup) continue;
        result.emplace_back(std::move(code.first), clamp_to(code.second, w, h));
    }
    return result;
}

}  // namespace qy::ocr::qr
