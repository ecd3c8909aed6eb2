/*
 * Holds the calculations behind three commands and checks: align moves the selected objects of a
 * document within one "Align" edit, next_zoom picks the neighbouring zoom step, and hash_image
 * makes a quick fingerprint from sampled bytes. They share no state, and only align changes what
 * it is given.
 */
#include "app/model/app_actions.hpp"

#include "core/basics/numeric.hpp"
#include "core/basics/siphash.hpp"
#include "core/model/edit.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace qy::app::model {
namespace {

// Floats in their total order (NaNs after +inf, -0 before +0), so sorting
// never meets an inconsistent comparison.
std::int32_t total_order_key(float f) {
    // Negative floats grow in magnitude with their bits, so flipping all but the sign bit reverses
    // their order. -0 becomes -1, just below the 0 of +0.
    const auto bits = std::bit_cast<std::int32_t>(f);
    return bits < 0 ? bits ^ 0x7fffffff : bits;
}

// Must stay in ascending order, because next_zoom takes the first step that fits.
constexpr std::array<float, 18> k_ladder = {0.05f, 0.1f, 0.15f, 0.25f, 0.33f, 0.5f,
                                            0.67f, 0.75f, 1.0f,  1.25f, 1.5f,  2.0f,
                                            3.0f,  4.0f,  6.0f,  8.0f,  16.0f, 32.0f};

}  // namespace

void align(core::Document& doc, std::span<const std::uint64_t> selected,
           vocabulary::action::AlignMode am) {
    using vocabulary::action::AlignMode;
    // The mode can be a number cast to the enum, and the switch below has no default case.
    if (static_cast<std::uint8_t>(am) >= vocabulary::action::k_align_mode_count) return;
    struct Entry {
        std::uint64_t id;
        core::Rect r;
    };
    // A snapshot of the bounds before the edit: all targets are computed from it, so moving one
    // object does not shift the goal of the next.
    std::vector<Entry> entries;
    for (const auto& o : doc.objects)
        if (std::find(selected.begin(), selected.end(), o.id) != selected.end())
            entries.push_back({o.id, o.kind.bounds()});
    if (entries.size() < 2) return;

    core::Rect g = entries.front().r;
    for (std::size_t i = 1; i < entries.size(); ++i) {
        const core::Rect& r = entries[i].r;
        // A box still equal to a default Rect counts as empty and is replaced, not merged.
        if (g == core::Rect{}) {
            g = r;
            continue;
        }
        const float x0 = min_number(g.x, r.x), y0 = min_number(g.y, r.y);
        const float x1 = max_number(g.x + g.w, r.x + r.w), y1 = max_number(g.y + g.h, r.y + r.h);
        g = {x0, y0, x1 - x0, y1 - y0};
    }

    const bool distribute =
        am == AlignMode::DistributeHorizontally || am == AlignMode::DistributeVertically;
    const bool horizontal = am == AlignMode::DistributeHorizontally;
    auto centre = [&](const core::Rect& r) {
        return horizontal ? r.x + r.w * 0.5f : r.y + r.h * 0.5f;
    };
    if (distribute)
        std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
            return total_order_key(centre(a.r)) < total_order_key(centre(b.r));
        });
    // After sorting these are the outermost centres, which stay in place. Centres 10, 20 and 70
    // give the middle one 10 + 1 * 60 / 2 = 40, a move by 20. The early return for fewer than two
    // entries keeps n - 1 above zero.
    const float c0 = centre(entries.front().r), c1 = centre(entries.back().r);
    const auto n = static_cast<float>(entries.size());

    core::edit(doc, "Align", [&](core::Document& d) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const core::Rect& r = entries[i].r;
            float dx = 0, dy = 0;
            switch (am) {
                case AlignMode::Left: dx = g.x - r.x; break;
                case AlignMode::Center: dx = (g.x + g.w * 0.5f) - (r.x + r.w * 0.5f); break;
                case AlignMode::Right: dx = (g.x + g.w) - (r.x + r.w); break;
                case AlignMode::Top: dy = g.y - r.y; break;
                case AlignMode::Middle: dy = (g.y + g.h * 0.5f) - (r.y + r.h * 0.5f); break;
                case AlignMode::Bottom: dy = (g.y + g.h) - (r.y + r.h); break;
                case AlignMode::DistributeHorizontally:
                    dx = c0 + (static_cast<float>(i) * (c1 - c0)) / (n - 1) - centre(r);
                    break;
                case AlignMode::DistributeVertically:
                    dy = c0 + (static_cast<float>(i) * (c1 - c0)) / (n - 1) - centre(r);
                    break;
            }
            d.modify_object(entries[i].id, [&](core::Object& o) { o.kind.translate(dx, dy); });
        }
    });
}

float next_zoom(ZoomStep step, float zoom) {
    if (step == ZoomStep::In) {
        // The margin treats a zoom just short of a step as being on it: 0.9995 goes to 1.25, not
        // to 1.0. Above 16 the answer is 32.
        const float z = zoom + 0.001f;
        for (std::size_t i = 0; i + 1 < k_ladder.size(); ++i)
            if (k_ladder[i] > z) return k_ladder[i];
        return 32.0f;
    }
    const float z = zoom - 0.001f;
    // Starts at the 16 step, since 32 can never be the next one down. From 1.0 the result is 0.75,
    // and from 0.05 or less it is the floor of 0.02.
    for (std::size_t i = k_ladder.size() - 1; i-- > 0;)
        if (k_ladder[i] < z) return k_ladder[i];
    return 0.02f;
}

std::uint64_t hash_image(const core::RgbaImage& image) {
    auto h = core::sip13();
    h.write_u32(image.width());
    h.write_u32(image.height());
    const std::size_t n = image.bytes().size();
    // 97 leaves remainder 1 when divided by 4, so the samples pass through all four channels in
    // turn. Equal images hash alike, but images that differ only between samples do so too.
    for (std::size_t i = 0; i < n; i += 97) {
        h.write_u64(i);
        h.write_u8(image.bytes()[i]);
    }
    return h.finish();
}

}  // namespace qy::app::model
