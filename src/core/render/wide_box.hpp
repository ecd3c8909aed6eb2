#pragma once
// The renderers' pixel box by its edges, 64-bit: a target's offset plus its
// size may pass the i32 range before the box is clipped, where IRect's
// saturating far edges would move it.

#include "core/model/geom.hpp"

#include <algorithm>
#include <cstdint>

namespace qy::core::render {

struct WideBox {
    std::int64_t left = 0, top = 0, right = 0, bottom = 0;

    static WideBox of(const IRect& r) {
        return {r.x, r.y, r.x + std::int64_t{r.w}, r.y + std::int64_t{r.h}};
    }
    bool empty() const { return right <= left || bottom <= top; }
    std::int64_t width() const { return right - left; }
    std::int64_t height() const { return bottom - top; }
    WideBox intersect(const WideBox& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    WideBox join(const WideBox& o) const {
        if (empty()) return o;
        if (o.empty()) return *this;
        return {std::min(left, o.left), std::min(top, o.top), std::max(right, o.right),
                std::max(bottom, o.bottom)};
    }
    bool contains(const WideBox& o) const {
        return o.left >= left && o.top >= top && o.right <= right && o.bottom <= bottom;
    }
    IRect rect() const {
        return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                static_cast<std::uint32_t>(width()), static_cast<std::uint32_t>(height())};
    }
};

}  // namespace qy::core::render
