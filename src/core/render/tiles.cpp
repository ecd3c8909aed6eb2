#include "core/render/tiles.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/lru_cache.hpp"
#include "core/basics/raster.hpp"
#include "core/render/canvas.hpp"
#include "core/render/draw.hpp"
#include "core/render/wide_box.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qy::core::render {

namespace {

WideBox visual_box(const Object& o) { return WideBox::of(IRect::from_rect(o.visual_bounds())); }

// Layers reach this far past the picture: objects hanging over its edge
// still come from the cache for the tiles the editor shows around it.
constexpr std::int64_t k_layer_margin = 512;

// One object as the cache last saw it. The generation names this content at
// this z-position; patches record the generations they were rendered from.
struct ObjectState {
    Object object;
    std::size_t index = 0;
    std::uint64_t generation = 0;
};

// An object drawn alone over transparency, at document position (x, y);
// `pixels` empty when the object paints nothing there.
struct Layer {
    std::uint64_t generation = 0;
    std::optional<Pixmap> pixels;
    std::int32_t x = 0, y = 0;
};

// What lies beneath a blur or magnifier over `rect`, and what it was made of.
struct Patch {
    IRect rect;
    ImageRef base;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> made_of;  // (id, generation)
    Pixmap pixels;
};

std::size_t object_bytes(const Object& o) {
    std::size_t n = sizeof(ObjectState);
    if (const auto* p = std::get_if<PenObj>(&o.kind)) n += p->points.size() * sizeof(Point);
    if (const auto* h = std::get_if<HighlighterObj>(&o.kind)) n += h->points.size() * sizeof(Point);
    return n;
}

bool is_skipped(const RenderOptions& o, std::uint64_t id) {
    return std::find(o.skip.begin(), o.skip.end(), id) != o.skip.end();
}

bool reads_backdrop(const Object& o) {
    return std::holds_alternative<BlurObj>(o.kind) || std::holds_alternative<MagnifyObj>(o.kind);
}

// Drawn straight onto what is beneath, not over it: the highlighter
// multiplies. (With opacity or a shadow it goes through a layer anyway.)
bool blends_with_target(const Object& o) {
    return std::holds_alternative<HighlighterObj>(o.kind) && o.opacity >= 0.999f && !o.shadow;
}

}  // namespace

struct TileCache::Impl {
    explicit Impl(std::size_t budget)
        : states(budget / 4 + (std::size_t{1} << 20)),
          layers(budget / 4 * 3),
          patches(budget / 4) {}

    mutable std::mutex mutex;
    LruCache<std::uint64_t, std::shared_ptr<const ObjectState>> states;
    LruCache<std::uint64_t, std::shared_ptr<const Layer>> layers;
    LruCache<std::uint64_t, std::shared_ptr<const Patch>> patches;
    std::atomic<std::uint64_t> next_generation{1};
    std::atomic<std::uint64_t> layers_drawn{0}, patches_drawn{0};

    // The state of `object` (as it is drawn) at `index`: the cached one when
    // nothing about it changed, else a new generation.
    std::shared_ptr<const ObjectState> state(const Object& object, std::size_t index) {
        {
            std::lock_guard lock(mutex);
            if (auto* s = states.find(object.id);
                s && (*s)->index == index && (*s)->object == object)
                return *s;
        }
        auto fresh = std::make_shared<ObjectState>(
            ObjectState{object.clone(), index, next_generation.fetch_add(1)});
        std::lock_guard lock(mutex);
        states.insert(object.id, fresh, object_bytes(object));
        return fresh;
    }

    std::shared_ptr<const Layer> find_layer(std::uint64_t id, std::uint64_t generation) {
        std::lock_guard lock(mutex);
        auto* l = layers.find(id);
        return l && (*l)->generation == generation ? *l : nullptr;
    }
    void keep_layer(std::uint64_t id, std::shared_ptr<const Layer> layer) {
        const std::size_t bytes = sizeof(Layer) + (layer->pixels ? layer->pixels->byte_size() : 0);
        std::lock_guard lock(mutex);
        layers.insert(id, std::move(layer), bytes);
    }
    std::shared_ptr<const Patch> find_patch(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto* p = patches.find(id);
        return p ? *p : nullptr;
    }
    void keep_patch(std::uint64_t id, std::shared_ptr<const Patch> patch) {
        const std::size_t bytes = sizeof(Patch) + patch->pixels.byte_size();
        std::lock_guard lock(mutex);
        patches.insert(id, std::move(patch), bytes);
    }
};

TileCache::TileCache(std::size_t budget_bytes) : m_impl(std::make_unique<Impl>(budget_bytes)) {}
TileCache::~TileCache() = default;
TileCache::TileCache(TileCache&&) noexcept = default;
TileCache& TileCache::operator=(TileCache&&) noexcept = default;

void TileCache::clear() {
    std::lock_guard lock(m_impl->mutex);
    m_impl->states.clear();
    m_impl->layers.clear();
    m_impl->patches.clear();
}

std::size_t TileCache::bytes() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->layers.bytes() + m_impl->patches.bytes();
}

TileCache::Counts TileCache::drawn() const {
    return {m_impl->layers_drawn.load(), m_impl->patches_drawn.load()};
}

namespace {

class TileRenderer {
public:
    TileRenderer(const Document& document, TileCache::Impl& cache, const RenderOptions& options)
        : m_doc(document), m_cache(cache), m_options(options) {
        const std::int64_t W = document.base.width(), H = document.base.height();
        m_layer_reach = {-k_layer_margin, -k_layer_margin, W + k_layer_margin, H + k_layer_margin};
        m_backdrop_reach = {-64, -64, W + 64, H + 64};
        if (options.editing)
            if (const Object* o = document.find(*options.editing)) {
                m_edited = o->clone();
                if (auto* t = std::get_if<TextObj>(&m_edited->kind)) t->text.clear();
                if (auto* c = std::get_if<CalloutObj>(&m_edited->kind)) c->text.clear();
            }
    }

    // `out` covers `region` (already of its size): the base, then the first
    // `upto` objects.
    void render(Pixmap& out, const IRect& region, std::size_t upto) {
        const WideBox reg = WideBox::of(region);
        const WideBox picture{0, 0, m_doc.base.width(), m_doc.base.height()};
        if (!picture.contains(reg)) out.fill({});
        draw_pixmap(out, m_doc.base.pixmap(),
                    Affine::translate(-double(region.x), -double(region.y)), 1, Filter::Nearest,
                    Composite::Source);
        if (upto == 0 || m_options.base_only) return;

        bool spotlights_done = false;
        const std::size_t n = std::min(upto, m_doc.objects.size());
        for (std::size_t i = 0; i < n; ++i) {
            const Object& stored = m_doc.objects[i];
            if (stored.hidden || is_skipped(m_options, stored.id)) continue;
            if (std::holds_alternative<SpotlightObj>(stored.kind)) {
                if (!spotlights_done) apply_spotlights(m_doc, out, region, i, m_options);
                spotlights_done = true;
                continue;
            }
            const WideBox vis = visual_box(stored);
            if (vis.intersect(reg).empty()) continue;
            const Object& object = as_drawn(stored);

            if (reads_backdrop(object)) {
                draw_over_backdrop(out, region, object, i);
            } else if (blends_with_target(object)) {
                draw_object(out, region.x, region.y, object, nullptr, i);
            } else {
                const auto layer = layer_of(object, i, vis);
                if (!layer)
                    draw_object(out, region.x, region.y, object, nullptr, i);
                else if (layer->pixels)
                    draw_pixmap(out, *layer->pixels,
                                Affine::translate(double(std::int64_t{layer->x} - region.x),
                                                  double(std::int64_t{layer->y} - region.y)),
                                1, Filter::Nearest, Composite::SourceOver);
            }
        }
    }

private:
    // The object as this render draws it: the one whose text is edited in
    // place has its text emptied.
    const Object& as_drawn(const Object& object) const {
        return m_edited && m_edited->id == object.id ? *m_edited : object;
    }

    // The object's layer, drawn now unless the cache has this generation;
    // null when the part to draw lies outside what a layer holds or the
    // layer would not fit the cache (then it is drawn straight).
    std::shared_ptr<const Layer> layer_of(const Object& object, std::size_t index,
                                          const WideBox& vis) {
        const WideBox box = vis.intersect(m_layer_reach);
        if (box.empty() || !box.contains(vis.intersect(m_region_reach))) return nullptr;
        const std::uint64_t bytes = std::uint64_t(box.width()) * std::uint64_t(box.height()) * 4;
        if (bytes > m_cache.layers.budget() / 8) return nullptr;
        const auto state = m_cache.state(object, index);
        if (auto cached = m_cache.find_layer(object.id, state->generation)) return cached;

        auto layer = std::make_shared<Layer>();
        layer->generation = state->generation;
        layer->x = static_cast<std::int32_t>(box.left);
        layer->y = static_cast<std::int32_t>(box.top);
        auto pm = Pixmap::create(static_cast<std::uint32_t>(box.width()),
                                 static_cast<std::uint32_t>(box.height()));
        if (!pm) return nullptr;
        draw_object(*pm, layer->x, layer->y, state->object, nullptr, index);
        const bool painted = std::any_of(pm->words(), pm->words() + pm->width() * pm->height(),
                                         [](std::uint32_t w) { return w != 0; });
        if (painted) layer->pixels = std::move(*pm);
        ++m_cache.layers_drawn;
        m_cache.keep_layer(object.id, layer);
        return layer;
    }

    void draw_over_backdrop(Pixmap& out, const IRect& region, const Object& object,
                            std::size_t index) {
        const WideBox reg = WideBox::of(region);
        std::optional<Pixmap> cut;
        std::shared_ptr<const Patch> patch;
        BackdropPatch lent;
        const BackdropPatch* backdrop = nullptr;
        if (const auto src = backdrop_source_rect(object)) {
            const WideBox s = WideBox::of(IRect::from_rect(*src)).intersect(m_backdrop_reach);
            if (!s.empty()) {
                if (reg.contains(s)) {
                    if (auto c =
                            raster::crop_pixmap(out, static_cast<std::int32_t>(s.left - reg.left),
                                                static_cast<std::int32_t>(s.top - reg.top),
                                                static_cast<std::uint32_t>(s.width()),
                                                static_cast<std::uint32_t>(s.height())))
                        cut = std::move(*c);
                    if (cut)
                        lent = {&*cut, static_cast<std::int32_t>(s.left),
                                static_cast<std::int32_t>(s.top)};
                } else if (limits::fits_pixel_budget(std::uint64_t(s.width()),
                                                     std::uint64_t(s.height()))) {
                    patch = patch_beneath(object.id, s, index);
                    if (patch) lent = {&patch->pixels, patch->rect.x, patch->rect.y};
                }
                if (lent.pixmap) backdrop = &lent;
            }
        }
        draw_object(out, region.x, region.y, object, backdrop, index);
    }

    // The first `index` objects over `s`, from the cache when neither the
    // base nor any object that can show there changed. Objects that read
    // their own backdrop widen what counts, by the area they read; a
    // spotlight beneath (which reads around every tile) is never cached.
    std::shared_ptr<const Patch> patch_beneath(std::uint64_t id, const WideBox& s,
                                               std::size_t index) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> made_of;
        bool cacheable = true;
        WideBox reach = s;
        for (std::size_t j = index; j-- > 0;) {
            const Object& stored = m_doc.objects[j];
            if (stored.hidden || is_skipped(m_options, stored.id)) continue;
            if (std::holds_alternative<SpotlightObj>(stored.kind)) {
                cacheable = false;
                break;
            }
            if (visual_box(stored).intersect(reach).empty()) continue;
            const Object& object = as_drawn(stored);
            made_of.emplace_back(object.id, m_cache.state(object, j)->generation);
            if (const auto src = backdrop_source_rect(object))
                reach = reach.join(WideBox::of(IRect::from_rect(*src)).intersect(m_backdrop_reach));
        }
        const IRect rect = s.rect();
        if (cacheable) {
            if (auto cached = m_cache.find_patch(id); cached && cached->rect == rect &&
                                                      cached->base == m_doc.base &&
                                                      cached->made_of == made_of)
                return cached;
        }
        auto pm = Pixmap::create(rect.w, rect.h);
        if (!pm) return nullptr;
        auto patch =
            std::make_shared<Patch>(Patch{rect, m_doc.base, std::move(made_of), std::move(*pm)});
        const WideBox saved = m_region_reach;
        m_region_reach = s;
        render(patch->pixels, rect, index);
        m_region_reach = saved;
        ++m_cache.patches_drawn;
        if (cacheable) m_cache.keep_patch(id, patch);
        return patch;
    }

public:
    // The region being drawn: a layer must hold every pixel of it that the
    // object covers.
    WideBox m_region_reach;

private:
    const Document& m_doc;
    TileCache::Impl& m_cache;
    const RenderOptions& m_options;
    WideBox m_layer_reach, m_backdrop_reach;
    std::optional<Object> m_edited;
};

}  // namespace

void render_tile(const Document& document, const IRect& rect, Pixmap& buffer, TileCache& cache,
                 const RenderOptions& options) {
    const std::uint32_t w = std::max<std::uint32_t>(rect.w, 1),
                        h = std::max<std::uint32_t>(rect.h, 1);
    if (buffer.width() != w || buffer.height() != h) {
        auto made = Pixmap::create(w, h);  // fails beyond the pixel budget
        buffer = made ? std::move(*made) : Pixmap{};
        if (!made) return;
    }
    TileRenderer renderer(document, *cache.m_impl, options);
    renderer.m_region_reach = WideBox::of({rect.x, rect.y, w, h});
    renderer.render(buffer, {rect.x, rect.y, w, h}, document.objects.size());
}

}  // namespace qy::core::render
