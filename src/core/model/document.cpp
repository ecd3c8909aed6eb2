// [SECTION] Object access
// [SECTION] Pixel rectangles
// [SECTION] Creation
// [SECTION] Objects
// [SECTION] Z-order
// [SECTION] Steps
// [SECTION] Images
// [SECTION] Marking
#include "core/model/document.hpp"

#include "core/basics/numeric.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qy::core {

// [SECTION] Object access
// Everything this module reads of the object kinds goes through here.

namespace {

// Returns null when the object holds another kind, so callers use the pointer itself as the kind
// test.
template <typename T>
const T* kind_as(const Object& o) {
    return std::get_if<T>(&o.kind.base());
}
template <typename T>
T* kind_as(Object& o) {
    return std::get_if<T>(&static_cast<ObjectKindVariant&>(o.kind));
}

// The area of the picture a visible blur or magnify object samples.
std::optional<Rect> source_rect(const Object& o) {
    // A hidden object samples nothing, so in mark_dirty it cannot widen a change.
    if (o.hidden) return std::nullopt;
    // Rectangles may be stored with negative sizes: x = 10, w = -4 becomes x = 6, w = 4. Without
    // this the padding below would be applied to the wrong sides.
    auto normalised = [](const Rect& r) {
        return Rect{std::min(r.x, r.x + r.w), std::min(r.y, r.y + r.h), std::fabs(r.w),
                    std::fabs(r.h)};
    };
    if (const auto* blur = kind_as<BlurObj>(o)) {
        const Rect r = normalised(blur->rect);
        float pad = 0.0f;
        const auto& mode = blur->mode.base();
        if (!std::holds_alternative<PixelateBlur>(mode) &&
            !std::holds_alternative<SolidBlur>(mode)) {
            // Other blur modes read pixels beyond their own rectangle, so the sampled area grows
            // with intensity: 50 gives t = 0.5 and a pad of 3 * 13 + 2 = 41 on each side.
            const float t = qy::clamp_nan(blur->intensity / 100.0f, 0.01f, 1.0f);
            pad = 3.0f * (1.0f + 24.0f * t) + 2.0f;
        }
        return Rect{r.x - pad, r.y - pad, r.w + 2 * pad, r.h + 2 * pad};
    }
    if (const auto* mag = kind_as<MagnifyObj>(o)) {
        const Rect r = normalised(mag->rect);
        // NaN and zooms below 1 count as 1, which keeps the divisions below away from zero. A
        // magnifier 100 wide at zoom 4 samples 25 around its centre, plus 2 on both sides, so 29.
        const float z = std::isnan(mag->zoom) ? 1.0f : std::max(mag->zoom, 1.0f);
        const float w = r.w / z, h = r.h / z;
        const float cx = r.x + r.w / 2, cy = r.y + r.h / 2;
        return Rect{cx - w / 2 - 2, cy - h / 2 - 2, w + 4, h + 4};
    }
    return std::nullopt;
}

}  // namespace

bool is_spotlight(const Object& o) { return kind_as<SpotlightObj>(o) != nullptr; }

// [SECTION] Pixel rectangles

namespace {

constexpr std::int64_t k_i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t k_i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t k_u32_max = std::numeric_limits<std::uint32_t>::max();

std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp(v, k_i32_min, k_i32_max));
}
std::uint32_t clamp_u32(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, k_u32_max));
}
// Grows by n on every side, in 64 bits, then clamped.
IRect grow(const IRect& r, std::int64_t n) {
    // n is 64-bit and the sizes are widened first, so the sums cannot wrap before they are
    // clamped. With n = 5, x = 2 and w = 10 become x = -3 and w = 20.
    return IRect{clamp_i32(r.x - n), clamp_i32(r.y - n), clamp_u32(std::int64_t{r.w} + 2 * n),
                 clamp_u32(std::int64_t{r.h} + 2 * n)};
}

}  // namespace

// [SECTION] Creation

Document::Document(const Document&) = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(const Document&) = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::create(RgbaImage image) { return create(ImageRef::make(std::move(image))); }

Document Document::create(ImageRef base) {
    // The member defaults supply the remaining bookkeeping. Revision 1 against saved revision 0
    // makes a new document count as unsaved.
    Document d;
    d.base = std::move(base);
    d.meta = CaptureMetadata::make_default();
    return d;
}

Document Document::from_state(DocumentState state) {
    Document d;
    // Assigns just the stored part of the document; the lines after it replace the defaults of a
    // new document, so that equal revisions report no unsaved changes.
    static_cast<DocumentState&>(d) = std::move(state);
    d.m_revision = 0;
    d.m_saved_revision = 0;
    d.m_dirty = DirtyRegion::clean();
    return d;
}

void Document::mark_loaded() {
    // Raised before it is copied, so the two revisions end up equal and the loaded document has no
    // unsaved changes.
    ++m_revision;
    m_saved_revision = m_revision;
    m_dirty = DirtyRegion::full();
    m_history = History{};
}

// [SECTION] Objects

Object* Document::find(std::uint64_t id) {
    // Searches from the bottom, so the lowest object wins if ids repeat. The pointer refers into
    // the objects vector and must not be kept across adding, removing or reordering objects.
    for (Object& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}
const Object* Document::find(std::uint64_t id) const {
    for (const Object& o : objects)
        if (o.id == id) return &o;
    return nullptr;
}

bool Document::id_in_use(std::uint64_t id) const { return find(id) != nullptr; }

std::uint64_t Document::fresh_id() const {
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t candidate = next_id;
    // A next_id of 0 comes from a stored document without that field. The id is then derived from
    // the objects: ids 3 and 7 give 8.
    if (candidate == 0) {
        std::uint64_t largest = 0;
        for (const Object& o : objects) largest = std::max(largest, o.id);
        candidate = largest == k_max ? k_max : largest + 1;
    }
    // A candidate that an object already holds, such as a stored next_id lower than the ids
    // present, goes on to the search for a gap.
    if (!id_in_use(candidate)) return candidate;
    // Only reachable once ids have run up to the top of the range: take the
    // smallest free id rather than hand out a duplicate.
    std::vector<std::uint64_t> used;
    used.reserve(objects.size());
    for (const Object& o : objects) used.push_back(o.id);
    std::sort(used.begin(), used.end());
    std::uint64_t free_id = 1;
    for (std::uint64_t u : used) {
        // Passes over zeros and repeated ids, which would otherwise look like a gap. With ids 1,
        // 2, 4, free_id climbs to 3, then 4 differs from it and 3 is returned.
        if (u < free_id) continue;
        if (u != free_id) break;
        ++free_id;
    }
    return free_id;
}

std::uint64_t Document::add_object(Object object) {
    constexpr std::uint64_t k_max = std::numeric_limits<std::uint64_t>::max();
    auto after = [](std::uint64_t id) { return id == k_max ? k_max : id + 1; };
    if (object.id != 0 && !id_in_use(object.id)) {
        // Keeps next_id above an id the caller chose: with next_id 5, adding id 9 moves it to 10,
        // while adding id 3 leaves it at 5.
        if (object.id >= next_id) next_id = after(object.id);
    } else {
        object.id = fresh_id();
        // fresh_id may have filled a gap far below next_id, so the maximum stops next_id from
        // going backwards.
        next_id = std::max(next_id, after(object.id));
    }
    const std::uint64_t id = object.id;
    // The id, bounds and spotlight flag are read before the object is moved from. Marking comes
    // after the push because mark_dirty scans the list and must see the new object.
    const Rect bounds = object.visual_bounds();
    const bool spotlight = is_spotlight(object);
    objects.push_back(std::move(object));
    mark_object_change(spotlight, bounds);
    return id;
}

std::vector<Object> Document::remove_objects(std::span<const std::uint64_t> ids) {
    auto selected = [&](const Object& o) {
        return std::find(ids.begin(), ids.end(), o.id) != ids.end();
    };
    std::vector<Object> removed, kept;
    bool spotlight = false;
    Rect area{};
    for (Object& o : objects) {
        if (!selected(o)) {
            kept.push_back(std::move(o));
            continue;
        }
        spotlight = spotlight || is_spotlight(o);
        // An empty Rect stands for "nothing gathered yet"; uniting with it would stretch the area
        // to the origin.
        area = area == Rect{} ? o.visual_bounds() : area.united(o.visual_bounds());
        removed.push_back(std::move(o));
    }
    // The list must be restored before marking, since objects holds moved-from entries until here
    // and mark_dirty reads it.
    objects = std::move(kept);
    if (!removed.empty()) mark_object_change(spotlight, area);
    return removed;
}

void Document::mark_object_change(bool spotlight, const Rect& bounds) {
    // A spotlight alters the picture outside its own shape, so its bounds would be too small a
    // region to redraw.
    if (spotlight)
        mark_full();
    else
        mark_dirty(bounds);
}

// [SECTION] Z-order

namespace {

std::vector<char> selection_mask(const std::vector<Object>& objects,
                                 std::span<const std::uint64_t> ids) {
    // Entry i belongs to objects[i], so code that reorders the objects must reorder the mask with
    // them. Ids that match no object have no effect.
    std::vector<char> mask(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i)
        mask[i] = std::find(ids.begin(), ids.end(), objects[i].id) != ids.end();
    return mask;
}

// Where the selected objects go in the stacking order (the first drawn is
// at the back).
enum class SelectedGo : std::uint8_t { Back, Front };

void stable_split(std::vector<Object>& objects, const std::vector<char>& selected,
                  SelectedGo where) {
    std::vector<Object> out;
    out.reserve(objects.size());
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass takes the group that goes to the back, the second the rest, both in their
        // existing order. With B and D selected in A B C D, Front gives A C, then B D.
        const bool take = (pass == 0) == (where == SelectedGo::Back);
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (static_cast<bool>(selected[i]) == take) out.push_back(std::move(objects[i]));
    }
    objects = std::move(out);
}

}  // namespace

void Document::bring_to_front(std::span<const std::uint64_t> ids) {
    stable_split(objects, selection_mask(objects, ids), SelectedGo::Front);
    mark_full();
}

void Document::send_to_back(std::span<const std::uint64_t> ids) {
    stable_split(objects, selection_mask(objects, ids), SelectedGo::Back);
    mark_full();
}

void Document::bring_forward(std::span<const std::uint64_t> ids) {
    std::vector<char> sel = selection_mask(objects, ids);
    // Walks from the top down so that neighbouring selected objects move up one place together:
    // with B and C selected, a B C d becomes a B d C, then a d B C. Walking upwards would carry
    // one object all the way to the top.
    for (std::size_t i = objects.size(); i-- > 1;) {
        if (sel[i - 1] && !sel[i]) {
            std::swap(objects[i - 1], objects[i]);
            std::swap(sel[i - 1], sel[i]);
        }
    }
    mark_full();
}

void Document::send_backward(std::span<const std::uint64_t> ids) {
    std::vector<char> sel = selection_mask(objects, ids);
    // The mirror of bring_forward: walking upwards moves a selected object down one place at most,
    // and a selected block at the bottom stays put.
    for (std::size_t i = 1; i < objects.size(); ++i) {
        if (sel[i] && !sel[i - 1]) {
            std::swap(objects[i - 1], objects[i]);
            std::swap(sel[i - 1], sel[i]);
        }
    }
    mark_full();
}

std::optional<std::uint64_t> Document::hit_test(float x, float y, float tolerance) const {
    for (auto it = objects.rbegin(); it != objects.rend(); ++it) {
        // Locked objects let the hit through to whatever lies beneath them.
        if (it->locked) continue;
        if (it->hit_test(x, y, tolerance)) return it->id;
    }
    return std::nullopt;
}

std::vector<std::uint64_t> Document::objects_in_rect(const Rect& r) const {
    std::vector<std::uint64_t> out;
    for (const Object& o : objects) {
        if (o.hidden || o.locked) continue;
        const Rect b = o.kind.bounds();
        // The extra pixel gives a perfectly horizontal or vertical line an area that can be
        // overlapped. The comparisons are strict, so touching edges do not count, and an r with
        // negative width or height matches nothing.
        const float x0 = b.x - 1, y0 = b.y - 1, x1 = x0 + b.w + 2, y1 = y0 + b.h + 2;
        if (std::max(x0, r.x) < std::min(x1, r.x + r.w) &&
            std::max(y0, r.y) < std::min(y1, r.y + r.h))
            out.push_back(o.id);
    }
    return out;
}

// [SECTION] Steps

void Document::renumber_steps() {
    std::array<std::uint32_t, EnumCodes<StepSequence>::codes.size()> counters{};
    bool changed = false;
    for (Object& o : objects) {
        StepObj* step = kind_as<StepObj>(o);
        if (!step) continue;
        // The sequence's enum value is the index, so those values must stay below the number of
        // codes.
        std::uint32_t& n = counters[static_cast<std::size_t>(step->sequence)];
        // Stops at the largest value instead of wrapping to 0.
        if (n != std::numeric_limits<std::uint32_t>::max()) ++n;
        if (step->value != n) {
            step->value = n;
            changed = true;
        }
    }
    if (changed) mark_full();
}

std::uint32_t Document::next_step_value(StepSequence sequence,
                                        std::optional<std::uint64_t> anchor) const {
    // An anchor that matches no object leaves this at 0, so the whole stack is searched.
    std::size_t from = 0;
    if (anchor) {
        for (std::size_t i = 0; i < objects.size(); ++i)
            if (objects[i].id == *anchor) {
                from = i;
                break;
            }
    }
    std::uint32_t largest = 0;
    for (std::size_t i = from; i < objects.size(); ++i) {
        const StepObj* step = kind_as<StepObj>(objects[i]);
        if (step && step->sequence == sequence) largest = std::max(largest, step->value);
    }
    return largest == std::numeric_limits<std::uint32_t>::max() ? largest : largest + 1;
}

// [SECTION] Images

void Document::replace_base(RgbaImage image, float dx, float dy) {
    base = ImageRef::make(std::move(image));
    if (dx != 0.0f || dy != 0.0f)
        for (Object& o : objects) o.kind.translate(dx, dy);
    mark_full();
}

namespace {

template <typename Doc, typename Ref>
std::vector<Ref*> collect_refs(Doc& doc) {
    // The pointers lead into the document's own objects and effects, so they become invalid once
    // either list is changed.
    std::vector<Ref*> out;
    for (auto& o : doc.objects) {
        if (auto* img = kind_as<ImageObj>(o)) {
            out.push_back(&img->image);
        } else if (auto* stamp = kind_as<StampObj>(o)) {
            if (auto* src = std::get_if<ImageStamp>(&stamp->source)) out.push_back(&src->image);
        }
    }
    for (auto& e : doc.effects) {
        if (auto* w = std::get_if<Effect::Watermark>(&e))
            if (auto* src = std::get_if<WatermarkSource::Image>(&w->source))
                out.push_back(&src->image);
    }
    return out;
}

}  // namespace

std::vector<const ImageRef*> Document::image_refs() const {
    return collect_refs<const Document, const ImageRef>(*this);
}
std::vector<ImageRef*> Document::image_refs_mut() {
    return collect_refs<Document, ImageRef>(*this);
}

// [SECTION] Marking

void Document::mark_full() {
    m_dirty = DirtyRegion::full();
    ++m_revision;
}

DirtyRegion Document::take_dirty() {
    DirtyRegion out = m_dirty;
    m_dirty = DirtyRegion::clean();
    return out;
}

void Document::mark_dirty(const Rect& r) {
    // Counted even when the region is already Full, because unsaved changes are detected by the
    // revision and not by the region.
    ++m_revision;
    if (m_dirty.is_full()) return;
    IRect region = IRect::from_rect(r);

    // Spotlights blur the picture outside them, so a change anywhere reaches
    // as far as the strongest blur.
    bool any_visible = false;
    float blur = 0.0f;
    for (const Object& o : objects) {
        const auto* s = kind_as<SpotlightObj>(o);
        if (!s) continue;
        any_visible = any_visible || !o.hidden;
        if (s->blur > blur) blur = s->blur;  // NaN never compares greater
    }
    if (any_visible) {
        // A blur of 4 reaches 3 * 4 = 12 pixels, and 2 more are added as a margin, so the region
        // grows by 14 on all sides.
        const std::int64_t p = saturate_ceil<std::int32_t>(3.0f * blur);
        region = grow(region, p + 2);
    }

    // Blur and magnify objects show what lies beneath them: when the change
    // reaches what one samples, its own painted area changes too.
    if (!objects.empty()) {
        // Samplers can lie within reach of one another, so a grown region may touch further ones.
        // Repeating follows such chains, ending early when nothing grows and after four passes at
        // the latest.
        for (int pass = 0; pass < 4; ++pass) {
            // Tests in this pass use the unchanged region while growth gathers in next, so the
            // result does not depend on the order of the objects.
            IRect next = region;
            for (const Object& o : objects) {
                const auto src = source_rect(o);
                if (!src || IRect::from_rect(*src).intersected(region).empty()) continue;
                next = next.united(IRect::from_rect(o.visual_bounds()));
            }
            if (next == region) break;
            region = next;
        }
    }
    // Full has returned above, so the state here is Partial or Clean. Changes not yet taken by the
    // view are merged into one enclosing rectangle.
    if (m_dirty.state == DirtyRegion::State::Partial) region = m_dirty.rect.united(region);
    m_dirty = DirtyRegion::partial(region);
}

}  // namespace qy::core
