#include "app/editor/tiled_texture.hpp"

#include "core/basics/parallel.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

namespace qy::app::editor {
namespace {

std::uint32_t tile_extent(std::uint32_t total, std::uint32_t index) {
    return std::min(total - index * k_tile_size, k_tile_size);
}

// Calls f(tile index, the part of `area` on that tile, the tile's origin)
// for every tile of a `width` × `height` grid the area touches.
template <class F>
void for_each_overlap(std::uint32_t width, std::uint32_t height, std::uint32_t columns, std::uint32_t rows,
                      const core::IRect& area, F&& f) {
    const std::int64_t ax0 = area.x, ay0 = area.y;
    const std::int64_t ax1 = ax0 + area.w, ay1 = ay0 + area.h;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::int64_t tx0 = std::int64_t{c} * k_tile_size, ty0 = std::int64_t{r} * k_tile_size;
            const std::int64_t tx1 = tx0 + tile_extent(width, c), ty1 = ty0 + tile_extent(height, r);
            const std::int64_t lx = std::max(ax0, tx0), ly = std::max(ay0, ty0);
            const std::int64_t hx = std::min(ax1, tx1), hy = std::min(ay1, ty1);
            if (lx >= hx || ly >= hy) continue;
            const core::IRect part{static_cast<std::int32_t>(lx), static_cast<std::int32_t>(ly),
                                   static_cast<std::uint32_t>(hx - lx), static_cast<std::uint32_t>(hy - ly)};
            f(std::size_t{r} * columns + c, part, tx0, ty0);
        }
    }
}

}  // namespace

core::Pixmap render_region(const core::Document& document, const core::IRect& region,
                           const core::render::RenderOptions& options,
                           core::render::TileCache& cache) {
    core::Pixmap out;
    core::render::render_tile(document, region, out, cache, options);
    return out;
}

namespace {

// Rows a worker renders at a time: a drag's dirty part of one tile still
// spreads over several workers.
constexpr std::uint32_t k_band_rows = 64;
// Time a frame spends creating the textures of a new grid's drawn tiles.
constexpr std::chrono::microseconds k_upload_budget{8000};

// Background renders run here, beside the GUI thread's own parallel work.
tbb::task_arena& render_arena() {
    static tbb::task_arena arena;
    return arena;
}

}  // namespace

// One render of tile parts, made from a copy of the document's stored state
// (objects copied, pixels shared) so the GUI thread edits on. Either the
// dirty parts of touched tiles, uploaded together once all are drawn, or a
// new grid: every tile whole, each uploaded as soon as it is drawn.
struct TiledTexture::Job {
    struct Piece {
        std::size_t tile = 0;
        core::IRect rect;     // document pixels, inside the tile
        core::Pixmap pixels;  // rect-sized; empty when it could not be made
        bool uploaded = false;  // GUI thread only

        // A default pixmap is 1×1, so a one-pixel-wide part needs both sides
        // compared before its rows are written or read.
        bool made() const { return pixels.width() == rect.w && pixels.height() == rect.h; }
    };

    Job(const core::Document& d, core::render::RenderOptions o,
        std::shared_ptr<core::render::TileCache> c)
        : document(core::Document::from_state(d.state())), options(std::move(o)), cache(std::move(c)) {}

    core::Document document;
    core::render::RenderOptions options;
    std::shared_ptr<core::render::TileCache> cache;
    std::vector<Piece> pieces;
    std::function<void()> wake;
    bool grid = false;
    // Per piece, the bands still to draw; 0 once the piece is ready.
    std::unique_ptr<std::atomic<std::uint32_t>[]> left;
    std::atomic<bool> cancelled{false};

    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;

    struct Band {
        std::size_t piece;
        std::uint32_t row0, rows;
    };

    // Before the job is handed to a worker.
    void prepare() {
        left = std::make_unique<std::atomic<std::uint32_t>[]>(pieces.size());
        for (std::size_t i = 0; i < pieces.size(); ++i)
            left[i].store((pieces[i].rect.h + k_band_rows - 1) / k_band_rows, std::memory_order_relaxed);
    }

    void run() {
        std::vector<Band> bands;
        for (std::size_t i = 0; i < pieces.size(); ++i)
            for (std::uint32_t r = 0; r < pieces[i].rect.h; r += k_band_rows)
                bands.push_back({i, r, std::min(k_band_rows, pieces[i].rect.h - r)});
        try {
            // Tile pixels are made here, off the GUI thread.
            for (Piece& piece : pieces)
                if (!piece.made())
                    if (auto pm = core::Pixmap::create(piece.rect.w, piece.rect.h)) piece.pixels = std::move(*pm);
            render(bands);
        } catch (const std::exception&) {
            // Out of memory: the parts not drawn keep their old content.
        }
        // Whatever got drawn counts as ready, so a grid always completes.
        for (std::size_t i = 0; i < pieces.size(); ++i) left[i].store(0, std::memory_order_release);
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        cv.notify_all();
        if (wake) wake();
    }

    void render(const std::vector<Band>& bands) {
        // Bands in order, a few at a time: the first tiles of a new grid are
        // ready early rather than all of them late.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bands.size(), 1),
                          [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t b = range.begin(); b != range.end(); ++b) {
                const Band& band = bands[b];
                draw(band);
                if (left[band.piece].fetch_sub(1, std::memory_order_acq_rel) == 1 && grid &&
                    !cancelled.load(std::memory_order_relaxed)) {
                    { std::lock_guard lock(mutex); }  // a waiter checks between lock and wait
                    cv.notify_all();
                    if (wake) wake();
                }
            }
        }, tbb::simple_partitioner());
    }

    void draw(const Band& band) {
        Piece& piece = pieces[band.piece];
        if (cancelled.load(std::memory_order_relaxed) || !piece.made()) return;
        const core::IRect rect{piece.rect.x, piece.rect.y + static_cast<std::int32_t>(band.row0),
                               piece.rect.w, band.rows};
        core::Pixmap out;
        core::render::render_tile(document, rect, out, *cache, options);
        if (out.width() != rect.w || out.height() != rect.h) return;
        for (std::uint32_t j = 0; j < band.rows; ++j)
            std::memcpy(piece.pixels.row(band.row0 + j), out.row(j), std::size_t{rect.w} * 4);
    }

    bool ready(std::size_t piece) const { return left[piece].load(std::memory_order_acquire) == 0; }

    bool finished() {
        std::lock_guard lock(mutex);
        return done;
    }
    // Waits for the render at most `wait` (without limit at the maximum).
    bool wait_for(std::chrono::microseconds wait) {
        std::unique_lock lock(mutex);
        if (wait == std::chrono::microseconds::max())
            cv.wait(lock, [&] { return done; });
        else
            cv.wait_for(lock, wait, [&] { return done; });
        return done;
    }
};

TiledTexture::TiledTexture(std::string n)
    : name(std::move(n)), m_cache(std::make_shared<core::render::TileCache>()) {}

TiledTexture::~TiledTexture() { clear(); }

TiledTexture::TiledTexture(TiledTexture&& o) noexcept
    : tiles(std::move(o.tiles)),
      name(std::move(o.name)),
      width(std::exchange(o.width, 0)),
      height(std::exchange(o.height, 0)),
      columns(std::exchange(o.columns, 0)),
      m_store(std::move(o.m_store)),
      m_cache(std::move(o.m_cache)),
      m_job(std::move(o.m_job)),
      m_pending(std::exchange(o.m_pending, std::nullopt)) {
    o.tiles.clear();
}

TiledTexture& TiledTexture::operator=(TiledTexture&& o) noexcept {
    if (this != &o) {
        clear();
        tiles = std::move(o.tiles);
        o.tiles.clear();
        name = std::move(o.name);
        width = std::exchange(o.width, 0);
        height = std::exchange(o.height, 0);
        columns = std::exchange(o.columns, 0);
        m_store = std::move(o.m_store);
        m_cache = std::move(o.m_cache);
        m_job = std::move(o.m_job);
        m_pending = std::exchange(o.m_pending, std::nullopt);
    }
    return *this;
}

std::string TiledTexture::tile_name(std::uint32_t column, std::uint32_t row) const {
    return name + "-" + std::to_string(column) + "-" + std::to_string(row);
}

void TiledTexture::clear() {
    // No render outlives the picture it was for (text drawing needs the
    // program's fonts, which go at exit).
    if (m_job) {
        m_job->cancelled.store(true, std::memory_order_relaxed);
        m_job->wait_for(std::chrono::microseconds::max());
    }
    drop_job();
    if (m_store)
        for (const Tile& t : tiles)
            if (t.texture) m_store->destroy(t.texture);
    tiles.clear();
    width = height = columns = 0;
}

void TiledTexture::sync(const std::shared_ptr<TileStore>& store, core::Document& document,
                        const core::render::RenderOptions& options) {
    constexpr auto forever = std::chrono::microseconds::max();
    sync_within(store, document, options, forever);
    // A render started by an earlier frame, and what got dirty since.
    while (m_job || m_pending) {
        if (m_job) advance(forever);
        if (!m_job && m_pending) {
            start_job(document, options, {});
            advance(forever);
        }
    }
}

bool TiledTexture::sync_within(const std::shared_ptr<TileStore>& store, core::Document& document,
                               const core::render::RenderOptions& options,
                               std::chrono::microseconds wait, std::function<void()> wake) {
    const std::uint32_t W = document.base.width(), H = document.base.height();
    bool full = false;
    std::optional<core::IRect> part;
    if (width != W) {
        document.take_dirty();
        full = true;
    } else {
        const core::DirtyRegion dirty = document.take_dirty();
        if (dirty.is_full()) {
            full = true;
        } else if (!dirty.is_clean()) {
            const std::int64_t left = std::max<std::int64_t>(dirty.rect.x, 0);
            const std::int64_t top = std::max<std::int64_t>(dirty.rect.y, 0);
            const std::int64_t right =
                std::min<std::int64_t>(std::int64_t{dirty.rect.x} + dirty.rect.w, W);
            const std::int64_t bottom =
                std::min<std::int64_t>(std::int64_t{dirty.rect.y} + dirty.rect.h, H);
            if (right > left && bottom > top)
                part = core::IRect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                                   static_cast<std::uint32_t>(right - left),
                                   static_cast<std::uint32_t>(bottom - top)};
        }
    }
    if (W == 0 || H == 0) {
        clear();
        width = W;
        height = H;
        return true;
    }
    if (width != W || height != H || tiles.empty() || m_store != store) {
        // The grid job renders the document as it is now, dirt included.
        start_grid(store, document, options, std::move(wake));
        advance(wait);
        return !m_job && !m_pending;
    }
    if (full) part = core::IRect{0, 0, W, H};
    if (part) m_pending = m_pending ? m_pending->united(*part) : *part;
    if (m_job) advance(std::chrono::microseconds(0));
    if (!m_job && m_pending) {
        start_job(document, options, std::move(wake));
        advance(wait);
    }
    return !m_job && !m_pending;
}

bool TiledTexture::rendering() const { return m_job != nullptr; }

bool TiledTexture::complete() const {
    if (m_job && m_job->grid) return false;
    return std::all_of(tiles.begin(), tiles.end(), [](const Tile& t) { return t.texture != nullptr; });
}

bool TiledTexture::tiles_waiting() const {
    if (!m_job || !m_job->grid) return false;
    for (std::size_t i = 0; i < m_job->pieces.size(); ++i)
        if (!m_job->pieces[i].uploaded && m_job->ready(i)) return true;
    return false;
}

void TiledTexture::advance(std::chrono::microseconds wait) {
    if (!m_job) return;
    if (!m_job->grid) {
        if (m_job->wait_for(wait)) finish_job();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const bool unlimited = wait == std::chrono::microseconds::max();
    Job& job = *m_job;
    if (unlimited) {
        job.wait_for(wait);
    } else if (!tiles_waiting()) {
        // The first tiles of a new grid are worth a short wait.
        std::unique_lock lock(job.mutex);
        job.cv.wait_until(lock, start + wait, [&] { return job.done || tiles_waiting(); });
    }
    // Tile by tile as they are drawn: each creation is a whole texture
    // upload and mipmap build, so a frame takes what fits in its budget and
    // leaves the rest for the next (at least one, so the grid always fills).
    bool any = false;
    for (std::size_t i = 0; i < job.pieces.size(); ++i) {
        if (job.pieces[i].uploaded || !job.ready(i)) continue;
        if (!unlimited && any && std::chrono::steady_clock::now() - start >= k_upload_budget) break;
        upload_tile(i);
        any = true;
    }
    if (std::all_of(m_job->pieces.begin(), m_job->pieces.end(),
                    [](const Job::Piece& p) { return p.uploaded; }))
        m_job.reset();
}

void TiledTexture::upload_tile(std::size_t index) {
    Job::Piece& piece = m_job->pieces[index];
    piece.uploaded = true;
    Tile& tile = tiles[piece.tile];
    if (piece.pixels.width() != tile.width || piece.pixels.height() != tile.height) {
        // Beyond memory: the tile shows transparent.
        auto blank = core::Pixmap::create(tile.width, tile.height);
        piece.pixels = blank ? std::move(*blank) : core::Pixmap{};
    }
    const std::uint32_t c = static_cast<std::uint32_t>(piece.tile % columns);
    const std::uint32_t r = static_cast<std::uint32_t>(piece.tile / columns);
    if (piece.pixels.width() == tile.width && piece.pixels.height() == tile.height)
        tile.texture = m_store->create(tile_name(c, r), piece.pixels, core::IRect{0, 0, tile.width, tile.height});
    piece.pixels = core::Pixmap{};
}

void TiledTexture::start_job(const core::Document& document,
                             const core::render::RenderOptions& options,
                             std::function<void()> wake) {
    if (!m_cache) m_cache = std::make_shared<core::render::TileCache>();
    auto job = std::make_shared<Job>(document, options, m_cache);
    job->wake = std::move(wake);
    const core::IRect area = *m_pending;
    m_pending.reset();
    for_each_overlap(width, height, columns, rows(), area,
                     [&](std::size_t tile, const core::IRect& part, std::int64_t, std::int64_t) {
                         Job::Piece piece;
                         piece.tile = tile;
                         piece.rect = part;
                         job->pieces.push_back(std::move(piece));
                     });
    job->prepare();
    m_job = job;
    render_arena().enqueue([job] { job->run(); });
}

void TiledTexture::finish_job() {
    const std::shared_ptr<Job> job = std::exchange(m_job, nullptr);
    if (!job || !m_store) return;
    for (const Job::Piece& piece : job->pieces) {
        if (piece.tile >= tiles.size() || !tiles[piece.tile].texture || !piece.made())
            continue;
        const std::uint32_t c = static_cast<std::uint32_t>(piece.tile % columns);
        const std::uint32_t r = static_cast<std::uint32_t>(piece.tile / columns);
        m_store->update(tiles[piece.tile].texture, piece.pixels,
                        core::IRect{0, 0, piece.rect.w, piece.rect.h},
                        static_cast<std::uint32_t>(piece.rect.x) - c * k_tile_size,
                        static_cast<std::uint32_t>(piece.rect.y) - r * k_tile_size);
        tiles[piece.tile].mipmaps_stale = true;
    }
}

void TiledTexture::drop_job() {
    // A render still out stops at its next band and is not shown.
    if (m_job) m_job->cancelled.store(true, std::memory_order_relaxed);
    m_job.reset();
    m_pending.reset();
}

void TiledTexture::start_grid(const std::shared_ptr<TileStore>& store,
                              const core::Document& document,
                              const core::render::RenderOptions& options,
                              std::function<void()> wake) {
    clear();
    if (!m_cache) m_cache = std::make_shared<core::render::TileCache>();
    const std::uint32_t W = document.base.width(), H = document.base.height();
    m_store = store;
    width = W;
    height = H;
    columns = (W + k_tile_size - 1) / k_tile_size;
    const std::uint32_t rws = rows();
    // Tiles without a texture until theirs is drawn; the canvas shows its
    // placeholder there meanwhile.
    tiles.reserve(std::size_t{columns} * rws);
    auto job = std::make_shared<Job>(document, options, m_cache);
    job->grid = true;
    job->wake = std::move(wake);
    for (std::uint32_t r = 0; r < rws; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t w = tile_extent(W, c), h = tile_extent(H, r);
            tiles.push_back(Tile{nullptr, w, h});
            Job::Piece piece;
            piece.tile = tiles.size() - 1;
            piece.rect = core::IRect{static_cast<std::int32_t>(c * k_tile_size),
                                     static_cast<std::int32_t>(r * k_tile_size), w, h};
            job->pieces.push_back(std::move(piece));
        }
    }
    job->prepare();
    m_job = job;
    render_arena().enqueue([job] { job->run(); });
}

void TiledTexture::upload_part(TileStore& store, const core::Pixmap& rendered,
                               const core::IRect& area) {
    for_each_overlap(width, height, columns, rows(), area,
                     [&](std::size_t index, const core::IRect& part, std::int64_t tx0, std::int64_t ty0) {
                         if (index >= tiles.size() || !tiles[index].texture) return;
                         // The rendered pixmap is uploaded straight from its
                         // rows; no copy of the part is made.
                         const core::IRect src{part.x - area.x, part.y - area.y, part.w, part.h};
                         store.update(tiles[index].texture, rendered, src,
                                      static_cast<std::uint32_t>(part.x - tx0),
                                      static_cast<std::uint32_t>(part.y - ty0));
                         tiles[index].mipmaps_stale = true;
                     });
}

void TiledTexture::set_full(const std::shared_ptr<TileStore>& store, const core::Pixmap& image) {
    drop_job();
    // A 1 × 1 pixmap stands for an empty render region.
    const std::uint32_t w = image.width(), h = image.height();
    const std::uint32_t cols = (w + k_tile_size - 1) / k_tile_size;
    const std::uint32_t rws = (h + k_tile_size - 1) / k_tile_size;
    // Same grid in the same store: upload into the textures already there.
    if (m_store == store && w == width && h == height && !tiles.empty() &&
        tiles.size() == std::size_t{cols} * rws) {
        upload_part(*store, image, core::IRect{0, 0, w, h});
        return;
    }
    clear();
    m_store = store;
    width = w;
    height = h;
    columns = cols;
    if (columns == 0) return;
    tiles.reserve(std::size_t{cols} * rws);
    for (std::uint32_t r = 0; r < rws; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            const core::IRect part{static_cast<std::int32_t>(c * k_tile_size),
                                   static_cast<std::int32_t>(r * k_tile_size), tile_extent(w, c),
                                   tile_extent(h, r)};
            tiles.push_back(
                Tile{store->create(tile_name(c, r), image, part), part.w, part.h});
        }
    }
}

void TiledTexture::paint(ImDrawList* list, ImVec2 origin, float scale, ImU32 tint, float ppp) const {
    if (height == 0 || columns == 0) return;
    const bool shrunk = scale * ppp < 1.0f;
    const ImVec2 clip_min = list->GetClipRectMin(), clip_max = list->GetClipRectMax();
    // The visible tiles go out as one tiled picture: one blend-state switch
    // around them all rather than one per tile.
    frame::TextureHandle visible{nullptr, width, height, {}};
    ImVec2 one_min, one_max;
    for (std::uint32_t r = 0; r < rows(); ++r) {
        const float top = static_cast<float>(r * k_tile_size);
        const float y0 = origin.y + top * scale;
        const float y1 = origin.y + (top + static_cast<float>(tile_extent(height, r))) * scale;
        if (y1 < clip_min.y || y0 > clip_max.y) continue;
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::size_t index = std::size_t{r} * columns + c;
            if (index >= tiles.size() || !tiles[index].texture) continue;
            const float left = static_cast<float>(c * k_tile_size);
            const float x0 = origin.x + left * scale;
            const float x1 = origin.x + (left + static_cast<float>(tiles[index].width)) * scale;
            if (x1 < clip_min.x || x0 > clip_max.x) continue;
            if (shrunk && tiles[index].mipmaps_stale && m_store) {
                m_store->build_mipmaps(tiles[index].texture);
                tiles[index].mipmaps_stale = false;
            }
            if (!visible.id) visible.id = tiles[index].texture;
            visible.tiles.push_back(frame::TextureTile{tiles[index].texture, c * k_tile_size, r * k_tile_size,
                                                       tiles[index].width, tiles[index].height});
            one_min = ImVec2(x0, y0);
            one_max = ImVec2(x1, y1);
        }
    }
    if (visible.tiles.empty()) return;
    if (visible.tiles.size() == 1) {
        const frame::TextureTile& t = visible.tiles.front();
        frame::draw_texture(list, frame::TextureHandle{t.id, t.width, t.height, {}}, one_min, one_max,
                            ImVec2(0, 0), ImVec2(1, 1), tint);
        return;
    }
    const ImVec2 end(origin.x + static_cast<float>(width) * scale,
                     origin.y + static_cast<float>(height) * scale);
    frame::draw_texture(list, visible, origin, end, ImVec2(0, 0), ImVec2(1, 1), tint);
}

core::Pixmap sub_image(const core::Pixmap& image, const core::IRect& rect, std::int32_t origin_x,
                       std::int32_t origin_y) {
    auto made = core::Pixmap::create(rect.w, rect.h);
    if (!made) return core::Pixmap();
    core::Pixmap out = std::move(*made);  // transparent
    const std::int64_t sx0 = std::int64_t{rect.x} - origin_x;
    const std::int64_t sy0 = std::int64_t{rect.y} - origin_y;
    const std::int64_t lo = std::max<std::int64_t>(sx0, 0);
    const std::int64_t hi = std::min<std::int64_t>(sx0 + rect.w, image.width());
    if (lo >= hi) return out;
    for (std::uint32_t j = 0; j < rect.h && j < out.height(); ++j) {
        const std::int64_t sy = sy0 + j;
        if (sy < 0 || sy >= image.height()) continue;
        std::memcpy(out.row(j) + (lo - sx0), image.row(static_cast<std::uint32_t>(sy)) + lo,
                    static_cast<std::size_t>(hi - lo) * 4);
    }
    return out;
}

}  // namespace qy::app::editor
