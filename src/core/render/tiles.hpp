#pragma once
// The editor's tile renderer: a document region drawn into a buffer the
// caller owns, from a cache that keeps each object drawn alone (its layer)
// and the pixels beneath each blur or magnifier (its backdrop patch), so a
// tile re-rendered after an edit redraws only what the edit touched and
// composites the rest. The same pixels as `render_upto`, up to the
// rasteriser's anti-aliasing at other whole-pixel offsets.

#include "core/model/document.hpp"
#include "core/basics/pixels.hpp"
#include "core/render/render.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace qy::core::render {

// What the tile renderer keeps between renders: per object id, the object as
// last drawn (an independent copy, compared with the document's on every
// use, so a change made anywhere, through any path, is seen) with its layer,
// and per blur or magnifier the patch beneath it together with the objects
// and base image it was rendered from. Entries are evicted least recently
// used to stay within the byte budget. One cache serves one document view;
// it may be used by several threads at once.
class TileCache {
public:
    static constexpr std::size_t k_default_budget = std::size_t{256} << 20;

    explicit TileCache(std::size_t budget_bytes = k_default_budget);
    ~TileCache();
    TileCache(TileCache&&) noexcept;
    TileCache& operator=(TileCache&&) noexcept;
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;

    // Drops every entry (a new document, or memory is short).
    void clear();
    // Bytes of pixels held.
    std::size_t bytes() const;

    // How many layers and backdrop patches were drawn since the cache was
    // made: what a render had to redraw rather than reuse.
    struct Counts {
        std::uint64_t layers = 0;
        std::uint64_t backdrops = 0;
    };
    Counts drawn() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
    friend void render_tile(const Document&, const IRect&, Pixmap&, TileCache&,
                            const RenderOptions&);
};

// Renders `rect` (document pixels) of the document with every object into
// `buffer`, as `render_upto(document, rect, objects.size(), options)` does;
// a buffer of another size is replaced by one of the rect's size (0 counting
// as 1), and a rect beyond the pixel budget gives a 1 × 1 transparent one.
void render_tile(const Document& document, const IRect& rect, Pixmap& buffer, TileCache& cache,
                 const RenderOptions& options = {});

}  // namespace qy::core::render
