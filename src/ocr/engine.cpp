// [SECTION] Engine and models
// [SECTION] Stage guard
// [SECTION] Tiles
// [SECTION] Detection
// [SECTION] Pipeline
// [SECTION] Recognition support

#include "ocr/engine.hpp"

#include "core/basics/log.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/resample.hpp"
#include "core/basics/utf8.hpp"
#include "ocr/dnn_text_engine.hpp"
#include "ocr/layout.hpp"
#include "ocr/models.hpp"
#include "ocr/opencv_loops.hpp"

#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace qy::ocr {

namespace fs = std::filesystem;

// [SECTION] Engine and models

OcrEngine::OcrEngine(std::shared_ptr<const TextEngine> text_engine, OcrOptions options,
                     DetectionInput detection_input)
    : m_text_engine(std::move(text_engine)), m_options(options), m_detection_input(detection_input) {}

// Needs both models: when either is missing from the directory, the error names the directory and
// says how to fetch them. With both found, it goes on to from_model_files with default options.
Result<OcrEngine> OcrEngine::from_dir(const fs::path& dir) {
    const auto det = models::find_model(dir, models::k_detection_model);
    const auto rec = models::find_model(dir, models::k_recognition_model);
    if (!det || !rec)
        return fail("OCR models not found in {}. Download them first with qy_ocr::models::download_models() "
                    "(about 12 MB, one-time).",
                    dir.string());
    return from_model_files(*det, *rec, OcrOptions{});
}

// Loads both networks, takes the detector's input size from its header and builds the text engine
// around them. The same size goes to DnnTextEngine and to the returned OcrEngine, and the two must
// agree, because plan_tiles sizes its tiles by the input the detector really has.
Result<OcrEngine> OcrEngine::from_model_files(const fs::path& detection, const fs::path& recognition,
                                              OcrOptions options) {
    const auto start = std::chrono::steady_clock::now();
    run_opencv_loops_in_callers_arena();
    auto det = QY_TRY(load_model(detection));
    auto rec = QY_TRY(load_model(recognition));
    // The pair is height first, then width: this fallback is 800 high and 600 wide. It stands when
    // the header has no shape, a shape without exactly four dimensions, or a height or width that
    // is symbolic or not positive. A 1x3x960x960 header gives {960, 960}.
    DetectionInput input{800, 600};
    if (const auto& shape = det.header.input_shape; shape && shape->size() == 4 && (*shape)[2].value &&
                                                    (*shape)[3].value && *(*shape)[2].value > 0 &&
                                                    *(*shape)[3].value > 0)
        input = {static_cast<std::size_t>(*(*shape)[2].value), static_cast<std::size_t>(*(*shape)[3].value)};
    auto engine = DnnTextEngine::create(std::move(det), std::move(rec), input);
    if (!engine) return Failure{std::move(engine).error().context("failed to initialise OCR engine")};
    if (log::enabled(log::Level::Debug, k_engine_target)) {
        const auto elapsed = std::max(std::chrono::steady_clock::duration::zero(),
                                      std::chrono::steady_clock::now() - start);
        log::debug(k_engine_target, "OCR models loaded in {:.3f} s (detection input ({}, {}))",
                   std::chrono::duration<double>(elapsed).count(), input.first, input.second);
    }
    return OcrEngine(std::move(*engine), options, input);
}

// Hands out one engine for the whole process, loaded on first use from the default model
// directory. Callers share ownership through the returned pointer.
Result<std::shared_ptr<const OcrEngine>> shared_engine() {
    // A mutex rather than call_once: a failed start must leave the slot
    // empty for the next caller, and the callers queued behind it wait.
    static std::mutex mutex;
    // The slot is allocated once and not freed, so the engine is not torn down among the static
    // destructors at exit, when another thread could still be using it.
    static std::shared_ptr<const OcrEngine>* slot = new std::shared_ptr<const OcrEngine>();
    std::lock_guard lock(mutex);
    if (*slot) return *slot;
    // A failed load returns here before the slot is filled, so the next caller tries again, for
    // instance after the models have been downloaded.
    auto engine = QY_TRY(OcrEngine::from_dir(models::model_dir()));
    *slot = std::make_shared<const OcrEngine>(std::move(engine));
    return *slot;
}

// [SECTION] Stage guard

namespace {

// A fault thrown inside the text or inference engine becomes
// "OCR {stage} failed: {message}"; returned errors pass through.
template <typename F>
auto guarded(std::string_view stage, F&& f) -> decltype(f()) {
    // The return type is that of f, so f has to return a Result that a failure converts to. OpenCV
    // reports its errors by throwing, and without this wrapper such an exception would leave the
    // engine's Result-based interface.
    try {
        return f();
    } catch (const std::exception& e) {
        const char* what = e.what();
        // An exception whose message is null or empty still gives a readable error through the
        // substitute text.
        return fail("OCR {} failed: {}", stage, what && what[0] ? what : "unknown panic");
    } catch (...) {
        return fail("OCR {} failed: unknown panic", stage);
    }
}

// Integer luma for the quick scans of detection. The weights 77, 150 and 29 add up to 256, so the
// shift by 8 divides exactly and white stays 255.
inline std::uint8_t grey_of(const std::uint8_t* p) {
    return static_cast<std::uint8_t>((77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8);
}

}  // namespace

// [SECTION] Tiles

std::vector<std::uint32_t> tile_starts(std::uint32_t total, std::uint32_t size, std::uint32_t step) {
    // A tile as long as the side or longer covers it from 0. Past this line d is at least 1, which
    // keeps n above zero for the division below.
    if (size >= total) return {0};
    const std::uint64_t d = total - size;
    // n is d / step rounded up, the number of moves needed so that neighbours lie no further apart
    // than step. For total 1000, size 400 and step 350, d is 600 and n is 2.
    const std::uint64_t n = (d + step - 1) / std::max<std::uint32_t>(step, 1);
    std::vector<std::uint32_t> out;
    out.reserve(n + 1);
    // Spreads the starts evenly instead of leaving a short last tile: the example gives 0, 300 and
    // 600, and the last tile ends exactly at 1000. The product is formed in 64 bits, as i * d can
    // exceed 32.
    for (std::uint64_t i = 0; i <= n; ++i) out.push_back(static_cast<std::uint32_t>(i * d / n));
    return out;
}

// Chooses how large a piece of the image goes into one detector pass. A tile is zoom times the
// detector input, so fitting it shrinks text by zoom; larger tiles mean fewer passes but smaller
// text. The zoom starts where the estimated text height shrinks to the minimum and grows while
// there are too many tiles.
TilePlan plan_tiles(std::uint32_t width, std::uint32_t height, DetectionInput input,
                    std::optional<float> estimate, const OcrOptions& options) {
    const float m = std::max(options.min_text_height, 4.0f);
    const float win = static_cast<float>(input.second), hin = static_cast<float>(input.first);
    const std::uint64_t limit = std::max<std::uint64_t>(options.max_tiles, 1);
    // With an estimate of 20 pixels and a minimum of 10, the zoom is 2: tiles twice the input
    // size, whose text reaches the detector 10 pixels high. Text already below the minimum keeps
    // zoom 1, since a smaller tile would not be enlarged.
    float z = estimate ? std::max(1.0f, *estimate / m) : 1.0f;
    for (;;) {
        const std::uint32_t tw = std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(z * win));
        const std::uint32_t th = std::max<std::uint32_t>(1, saturate_cast<std::uint32_t>(z * hin));
        // The overlap is six text heights, or 96 pixels without an estimate, so that a word cut by
        // one tile's edge has a chance to appear whole in its neighbour.
        const std::uint32_t raw = estimate ? saturate_cast<std::uint32_t>(*estimate * 6.0f) : 96u;
        const std::uint32_t q = std::max<std::uint32_t>(1, std::min(tw, th) / 4);
        // Small overlaps are raised to 64 pixels, then held to a quarter of the tile's shorter
        // side. At zoom 1 on a 600x800 tile, text 5 pixels high gives raw 30 and an overlap of 64;
        // text 40 high gives raw 240, cut to 150.
        std::uint32_t overlap = raw < std::min<std::uint32_t>(q, 64) ? 64u : raw;
        overlap = std::min(overlap, q);
        const auto xs = tile_starts(width, tw, std::max<std::uint32_t>(1, tw > overlap ? tw - overlap : 0));
        const auto ys = tile_starts(height, th, std::max<std::uint32_t>(1, th > overlap ? th - overlap : 0));
        TilePlan plan;
        plan.zoom = z;
        for (std::uint32_t y : ys)
            for (std::uint32_t x : xs)
                plan.tiles.push_back({std::int32_t(x), std::int32_t(y), std::min(width - x, tw),
                                      std::min(height - y, th)});
        // Too many tiles: enlarge them by a quarter and plan again. The zoom test ends the loop
        // even when the limit cannot be met; starting from 1 the last zoom is about 18.2, and that
        // plan is returned whatever its count.
        if (plan.tiles.size() > limit && z <= 16.0f) {
            z *= 1.25f;
            continue;
        }
        return plan;
    }
}

namespace {

// The upright box around a possibly tilted rectangle. Taking the smaller corner and the absolute
// difference keeps width and height from going negative.
core::Rect box_of(const WordRect& r) {
    const auto b = r.bounds();
    return core::Rect{std::min(b[0], b[2]), std::min(b[1], b[3]), std::abs(b[2] - b[0]),
                      std::abs(b[3] - b[1])};
}

}  // namespace

// A negative width or height counts as zero, so two negative sides cannot multiply into a positive
// area.
float area_of(const core::Rect& b) { return max_number(b.w, 0.0f) * max_number(b.h, 0.0f); }

// Larger areas come first, hence the swapped arguments. merge_tiled_rects relies on this order.
bool merges_before(const core::Rect& a, const core::Rect& b) {
    return layout::total_order_less(area_of(b), area_of(a));
}

namespace {

bool inside(const core::Rect& inner, const core::Rect& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.right() <= outer.right() &&
           inner.bottom() <= outer.bottom();
}

// Decides whether boxes from two tiles show the same text. Touching edges do not count, as the
// shared part must have a positive width and height.
bool boxes_match(const core::Rect& a, const core::Rect& b) {
    const float left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const float right = std::min(a.right(), b.right()), bottom = std::min(a.bottom(), b.bottom());
    if (!(right > left && bottom > top)) return false;
    const float iw = right - left, ih = bottom - top;
    // First test: the shared area is at least 30% of the smaller box. The floor of 1 keeps a box
    // with almost no area from matching on a sliver.
    if (iw * ih >= 0.3f * std::max(1.0f, std::min(area_of(a), area_of(b)))) return true;
    const float t = std::max(1.0f, std::min(a.h, b.h));
    // Second test, for a long line cut by a tile edge, where the shared part is small in area but
    // has the line's height. Two boxes 200x20 sharing 12x20 have 240 of the 1200 pixels the first
    // test wants, yet pass here: 20 >= 12 in height and 12 >= 10 in width.
    return ih >= 0.6f * t && iw >= 0.5f * t;
}

}  // namespace

// Joins the detections of overlapping tiles, so that a word seen by two tiles comes out once. Each
// rectangle is paired with the index of its tile and goes into the first cluster holding a
// matching box from another tile, or starts a cluster of its own.
std::vector<WordRect> merge_tiled_rects(std::span<const std::pair<std::size_t, WordRect>> rects) {
    struct Item {
        core::Rect box;
        std::size_t tile;
        // Points into the caller's span, which outlives the items; the rectangle is copied when it
        // starts a cluster.
        const WordRect* rect;
    };
    std::vector<Item> items;
    items.reserve(rects.size());
    for (const auto& [tile, rect] : rects) items.push_back({box_of(rect), tile, &rect});
    // Largest first, so a complete detection founds the cluster and the cut pieces of it join
    // afterwards. A stable sort keeps equal areas in input order, which makes the result
    // repeatable.
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return merges_before(a.box, b.box); });
    struct Cluster {
        std::vector<std::pair<std::size_t, core::Rect>> members;
        core::Rect box;
        WordRect rect;
        bool merged = false;
    };
    std::vector<Cluster> clusters;
    for (const Item& item : items) {
        Cluster* home = nullptr;
        for (Cluster& c : clusters) {
            for (const auto& [tile, box] : c.members)
                if (tile != item.tile && boxes_match(item.box, box)) {
                    home = &c;
                    break;
                }
            if (home) break;
        }
        if (!home) {
            clusters.push_back({{{item.tile, item.box}}, item.box, *item.rect, false});
            continue;
        }
        // A piece inside the cluster's box adds nothing, so the founding rectangle stays, tilt
        // included. A piece that sticks out widens the box, and the tilt is then given up for an
        // upright rectangle on output.
        if (!inside(item.box, home->box)) {
            home->box = home->box.united(item.box);
            home->merged = true;
        }
        // The item's own box is stored, not the union. Later items are compared with real
        // detections, so a grown cluster does not attract text that merely lies within its
        // outline.
        home->members.emplace_back(item.tile, item.box);
    }
    std::vector<WordRect> out;
    out.reserve(clusters.size());
    for (const Cluster& c : clusters)
        out.push_back(c.merged ? WordRect::axis_aligned(c.box.x, c.box.y, c.box.w, c.box.h) : c.rect);
    return out;
}

// Estimates the height of the smaller text from detected rectangles, or nothing when there are
// fewer than three to judge by.
std::optional<float> small_text_height(std::span<const WordRect> rects) {
    if (rects.size() < 3) return std::nullopt;
    std::vector<float> heights;
    heights.reserve(rects.size());
    for (const WordRect& r : rects) {
        const auto b = r.bounds();
        heights.push_back(b[3] - b[1]);
    }
    std::stable_sort(heights.begin(), heights.end(), layout::total_order_less);
    // The lower quartile rather than the minimum, so that a stray speck among many words does not
    // set the scale: with 8 heights it is the third smallest. With three it is still the smallest.
    const float q = heights[heights.size() / 4];
    // Written so that zero and NaN both give no estimate.
    if (q > 0) return q;
    return std::nullopt;
}

// [SECTION] Detection

Result<std::vector<WordRect>> OcrEngine::detect_region(const WorkingImage& image,
                                                       core::IRect tile) const {
    // Detects words in one tile and returns them in the coordinates of the whole image. The tile
    // must lie inside the image, since the loops below read its rows without further checks. It is
    // called for several tiles at once, and works on its own copy of the pixels.
    if (tile.w == 0 || tile.h == 0) return std::vector<WordRect>{};
    const std::size_t stride = std::size_t{image.width} * 3;
    std::uint8_t lo = 255, hi = 0;
    // Samples every second pixel of every second row, enough to tell an empty area from one with
    // content at a quarter of the reads.
    for (std::uint32_t y = tile.y; y < tile.y + tile.h; y += 2) {
        const std::uint8_t* row = image.rgb.data() + y * stride;
        for (std::uint32_t x = tile.x; x < tile.x + tile.w; x += 2) {
            const std::uint8_t g = grey_of(row + std::size_t{x} * 3);
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    }
    // A tile whose sampled greys span 11 levels or fewer is taken as blank and spares a detector
    // pass. Greys from 240 to 251 are skipped; 240 to 252 are not.
    if (hi - lo <= 11) return std::vector<WordRect>{};
    // The tile is copied out row by row because image_source is given a width and height but no
    // stride, so its rows have to lie back to back.
    std::vector<std::uint8_t> pixels(std::size_t{tile.w} * tile.h * 3);
    for (std::uint32_t y = 0; y < tile.h; ++y)
        std::copy_n(image.rgb.data() + (tile.y + y) * stride + std::size_t(tile.x) * 3,
                    std::size_t{tile.w} * 3, pixels.data() + std::size_t{y} * tile.w * 3);
    auto source = image_source(pixels, tile.w, tile.h);
    if (!source) return fail("invalid OCR tile: {}", source.error().to_string());
    auto prepared = QY_TRY(guarded("preprocessing", [&] { return m_text_engine->prepare(*source); }));
    auto rects = QY_TRY(guarded("text detection", [&] { return m_text_engine->detect_words(prepared); }));
    for (WordRect& r : rects) {
        // The centre moves from tile to image coordinates. Size and direction do not depend on the
        // origin.
        r.cx += static_cast<float>(tile.x);
        r.cy += static_cast<float>(tile.y);
        // Brings the direction to unit length. A zero vector is left alone, as dividing by its
        // length would give NaN.
        const float len = std::hypot(r.ux, r.uy);
        if (len > 0) {
            r.ux /= len;
            r.uy /= len;
        }
    }
    return rects;
}

// Picks between one pass over the whole image and a pass per tile. It first finds out how tall the
// small text is, and tiles when shrinking the image to the detector input would make that text too
// small to detect.
Result<std::vector<WordRect>> OcrEngine::detect_word_rects(const PreparedInput& input,
                                                           const WorkingImage& image) const {
    const std::uint32_t w = image.width, h = image.height;
    const auto hin = static_cast<std::uint32_t>(m_detection_input.first);
    const auto win = static_cast<std::uint32_t>(m_detection_input.second);
    auto whole = [&] { return guarded("text detection", [&] { return m_text_engine->detect_words(input); }); };
    if (!m_options.tiled_detection || (w <= win && h <= hin)) return whole();
    const float m = std::max(m_options.min_text_height, 4.0f);
    // The factor by which fitting the whole image would shrink it. A 900x1000 image on an input
    // 600 wide and 800 high gives the smaller of 0.667 and 0.8.
    const float s = std::min({static_cast<float>(win) / static_cast<float>(w),
                              static_cast<float>(hin) / static_cast<float>(h), 1.0f});
    std::optional<float> estimate;
    // At half size or better the whole pass is tried first, as its rectangles both measure the
    // text and may serve as the answer. At factor 0.6, text 20 pixels high arrives at 12, which is
    // enough for a minimum of 10; text 15 high arrives at 9 and leads to tiling.
    if (s >= 0.5f) {
        auto rects = QY_TRY(whole());
        estimate = small_text_height(rects);
        if (estimate && *estimate * s >= m) return rects;
    } else {
        // Probe the busiest window twice the detector's size for the text height.
        const std::uint32_t pw = std::min(w, 2 * win), ph = std::min(h, 2 * hin);
        // Windows advance by about half their size, so text split by one window's edge falls
        // further inside the next. tile_starts keeps them within the image, which the pixel reads
        // below depend on.
        const auto xs = tile_starts(w, pw, std::max<std::uint32_t>(1, pw - pw / 2));
        const auto ys = tile_starts(h, ph, std::max<std::uint32_t>(1, ph - ph / 2));
        const std::size_t stride = std::size_t{w} * 3;
        core::IRect best{0, 0, pw, ph};
        std::uint64_t best_texture = 0;
        for (std::uint32_t y : ys)
            for (std::uint32_t x : xs) {
                // Texture is the sum of grey steps between neighbouring samples along a row. Text
                // changes often from ink to ground and scores high, while flat areas score near
                // zero. The windows are equally large, so their sums compare directly.
                std::uint64_t texture = 0;
                for (std::uint32_t r = y; r < y + ph; r += 4) {
                    const std::uint8_t* row = image.rgb.data() + r * stride;
                    int prev = grey_of(row + std::size_t{x} * 3);
                    for (std::uint32_t c = x + 2; c < x + pw; c += 2) {
                        const int g = grey_of(row + std::size_t{c} * 3);
                        texture += static_cast<std::uint64_t>(std::abs(g - prev));
                        prev = g;
                    }
                }
                // With >= the later window wins a tie, so an image without texture probes the last
                // one.
                if (texture >= best_texture) {
                    best_texture = texture;
                    best = {std::int32_t(x), std::int32_t(y), pw, ph};
                }
            }
        // The probe serves the estimate alone. Its rectangles are dropped, since they cover just
        // one window.
        auto rects = QY_TRY(detect_region(image, best));
        estimate = small_text_height(rects);
    }
    const TilePlan plan = plan_tiles(w, h, m_detection_input, estimate, m_options);
    // One tile would cover the whole image, so the ordinary pass on the input already prepared
    // does the same work.
    if (plan.tiles.size() <= 1) return whole();
    if (log::enabled(log::Level::Debug, k_engine_target))
        log::debug(k_engine_target, "OCR detection: {} tiles at downscale {:.2f} (text height estimate {})",
                   plan.tiles.size(), plan.zoom, estimate ? fmt::format("{:.1f}", *estimate) : "none");
    auto results =
        detect_tiles(plan.tiles, [&](const core::IRect& t) { return detect_region(image, t); });
    std::vector<std::pair<std::size_t, WordRect>> all;
    // Results are gathered in tile order after the passes have finished. One failed tile fails the
    // detection, rather than returning a page with a silent gap; of several failures the first in
    // tile order is reported.
    for (std::size_t i = 0; i < results.size(); ++i) {
        auto& r = results[i];
        if (!r) return Failure{std::move(r).error()};
        for (const WordRect& rect : *r) all.emplace_back(i, rect);
    }
    return merge_tiled_rects(all);
}

// [SECTION] Pipeline

std::optional<std::pair<std::uint32_t, std::uint32_t>> downscaled_size(std::uint32_t width, std::uint32_t height,
                                                                       std::uint64_t max_pixels) {
    // Multiplied in 64 bits, since two 32-bit sides can overflow 32.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels <= std::max<std::uint64_t>(max_pixels, 1)) return std::nullopt;
    // The limit is on area, so each side shrinks by the square root of the ratio. 4000x3000 with a
    // limit of 3,000,000 gives 0.5 and thus 2000x1500.
    const double s = std::sqrt(static_cast<double>(max_pixels) / static_cast<double>(pixels));
    // A factor this close to 1 leaves the image as it is, though it holds slightly more pixels
    // than the limit.
    if (s >= 0.9999999701976776) return std::nullopt;
    const float sf = static_cast<float>(s);
    // At least 1, so that a very long, thin image does not round down to a side of zero.
    const auto nw = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(static_cast<float>(width) * sf));
    const auto nh = std::max<std::uint32_t>(1, saturate_round<std::uint32_t>(static_cast<float>(height) * sf));
    return std::pair{nw, nh};
}

// Drops the alpha channel by laying the image over white. The caller must supply four bytes per
// pixel; recognize_here checks that first.
WorkingImage working_image(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
    WorkingImage out;
    out.width = width;
    out.height = height;
    const std::size_t n = std::size_t{width} * height;
    out.rgb.resize(n * 3);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = rgba.data() + i * 4;
        std::uint8_t* q = out.rgb.data() + i * 3;
        const unsigned a = p[3];
        if (a == 255) {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        } else {
            // The 127 rounds the division to the nearest value. Black at alpha 128 becomes (0 +
            // 32385 + 127) / 255 = 127, and a fully transparent pixel becomes 255, whatever colour
            // it carries.
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((p[c] * a + 255u * (255u - a) + 127u) / 255u);
        }
    }
    return out;
}

namespace {

// Decodes the character at i and moves i past it; i must be below the size. It advances at least
// one byte, so a loop over a damaged string still ends.
char32_t decode_one(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A byte that cannot start a character, or a sequence cut off by the end, yields U+FFFD and
    // uses up one byte.
    if (n == 1 || i + n > s.size()) {
        ++i;
        return c < 0x80 ? c : 0xFFFD;
    }
    char32_t cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    // Each following byte adds six bits: E4 B8 AD goes from 4 to 0x138 to 0x4E2D.
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
    i += n;
    return cp;
}

bool is_space_cp(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The Unicode alphabetic property includes Chinese characters, so a single one counts as text. The
// numeric type adds digits and signs such as ½.
bool is_alnum_cp(char32_t c) {
    const auto u = static_cast<UChar32>(c);
    return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

float luma(const std::uint8_t* p) { return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]; }

// The working image is bounded in size, so its pixel boxes fit an IRect.
std::vector<core::IRect> dark_boxes(const WorkingImage& img, const std::vector<RectLine>& lines) {
    std::vector<core::IRect> out;
    const std::size_t W = img.width, H = img.height, stride = W * 3;
    auto at = [&](std::size_t x, std::size_t y) { return luma(img.rgb.data() + y * stride + x * 3); };
    for (const RectLine& line : lines) {
        if (line.empty()) continue;
        auto b = line[0].bounds();
        for (const WordRect& r : line) {
            const auto rb = r.bounds();
            b = {min_number(b[0], rb[0]), min_number(b[1], rb[1]), max_number(b[2], rb[2]), max_number(b[3], rb[3])};
        }
        // The box is rounded outwards and cut to the image; the saturating cast turns a negative
        // corner into 0.
        const std::size_t x0 = std::max<std::size_t>(0, saturate_cast<std::size_t>(std::floor(b[0])));
        const std::size_t y0 = std::max<std::size_t>(0, saturate_cast<std::size_t>(std::floor(b[1])));
        const std::size_t x1 = std::min(W, saturate_cast<std::size_t>(std::ceil(b[2])));
        const std::size_t y1 = std::min(H, saturate_cast<std::size_t>(std::ceil(b[3])));
        // Less than two pixels on a side leaves no edge to compare with a content. It also drops
        // boxes wholly outside the image, where the start is not below the end.
        if (!(x0 + 1 < x1 && y0 + 1 < y1)) continue;
        std::vector<float> border;
        for (std::size_t x = x0; x < x1; x += 2) {
            border.push_back(at(x, y0));
            border.push_back(at(x, y1 - 1));
        }
        for (std::size_t y = y0; y < y1; y += 2) {
            border.push_back(at(x0, y));
            border.push_back(at(x1 - 1, y));
        }
        float level = 255.0f;
        if (!border.empty()) {
            std::stable_sort(border.begin(), border.end(), layout::total_order_less);
            // The median of the edge samples stands for the ground colour, so a few glyph strokes
            // touching the edge do not shift it as they would a mean.
            level = border[border.size() / 2];
        }
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t y = y0; y < y1; y += 2)
            for (std::size_t x = x0; x < x1; x += 2) {
                sum += at(x, y);
                ++count;
            }
        const float inside = count ? static_cast<float>(sum / static_cast<double>(count)) : level;
        // Dark ground with a lighter average means light text. Ground 30 with white over a fifth
        // of the box averages 75, so it is taken; a ground of 230 is not, whatever the text.
        if (level < 110.0f && level < inside)
            out.push_back({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                           static_cast<std::uint32_t>(x1 - x0),
                           static_cast<std::uint32_t>(y1 - y0)});
    }
    return out;
}

}  // namespace

// Tells text from noise: more than two characters between the outer spaces are enough, while one
// or two need a letter or digit among them. "A" and "---" stay, "--" goes.
bool keeps_line(std::string_view text) {
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < text.size();) cps.push_back(decode_one(text, i));
    auto first = std::find_if_not(cps.begin(), cps.end(), is_space_cp);
    auto last = std::find_if_not(cps.rbegin(), cps.rend(), is_space_cp).base();
    // True for empty text and for spaces alone, where the two searches meet or cross.
    if (first >= last) return false;
    if (last - first > 2) return true;
    return std::any_of(first, last, is_alnum_cp);
}

namespace {

// A reading leaves one processor to the rest of the program: one as wide as
// the machine makes each of the window's frames (processor work too, under
// software GL) wait behind it, and costs the reading itself next to nothing.
// A caller already in an arena that narrow keeps its own.
template <class F>
auto in_reading_arena(F&& read) -> decltype(read()) {
    // On eight processors a reading gets seven. It keeps at least two, even on a machine with
    // fewer.
    static const int width = std::max(2, tbb::info::default_concurrency() - 1);
    if (tbb::this_task_arena::max_concurrency() <= width) return read();
    static tbb::task_arena arena(width);
    std::optional<decltype(read())> out;
    // execute returns after the reading has finished, so the references captured by the callers'
    // lambdas stay valid. The result passes through an optional because its type need not be
    // default-constructible.
    arena.execute([&] { out.emplace(read()); });
    return std::move(*out);
}

}  // namespace

Result<std::vector<TextLine>> OcrEngine::recognize(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                   std::uint32_t height) const {
    return in_reading_arena([&] { return recognize_here(rgba, width, height); });
}

// Runs the whole reading: shrink if needed, detect words, group them into lines, recognise these,
// split them into words and sort by reading order. Detection and recognition work in the shrunk
// image's pixels, and convert_word brings the boxes back to those of the input.
Result<std::vector<TextLine>> OcrEngine::recognize_here(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height) const {
    if (width == 0 || height == 0) return std::vector<TextLine>{};
    if (rgba.size() != std::size_t{width} * height * 4)
        return fail("invalid OCR input image: {} bytes for {}x{} RGBA pixels", rgba.size(), width, height);
    float scale = 1.0f;
    WorkingImage work;
    if (const auto size = downscaled_size(width, height, m_options.max_pixels)) {
        auto image = QY_TRY(core::RgbaImage::from_bytes(width, height, {rgba.begin(), rgba.end()}));
        auto small = QY_TRY(core::resample::resize(image, size->first, size->second, core::resample::Filter::Bilinear));
        work = working_image(small.bytes(), small.width(), small.height());
        // One factor, taken from the widths, serves both axes; the heights can differ from it by
        // the rounding of the size. convert_word's clamp keeps the boxes inside the image.
        scale = static_cast<float>(width) / static_cast<float>(size->first);
    } else {
        work = working_image(rgba, width, height);
    }
    const auto start = std::chrono::steady_clock::now();
    auto source = image_source(work.rgb, work.width, work.height);
    if (!source) return fail("invalid OCR input image: {}", source.error().to_string());
    auto prepared = QY_TRY(guarded("preprocessing", [&] { return m_text_engine->prepare(*source); }));
    auto rects = QY_TRY(detect_word_rects(prepared, work));
    const auto detection_time = std::chrono::steady_clock::now() - start;
    if (rects.empty()) return std::vector<TextLine>{};
    auto lines = QY_TRY(guarded("layout analysis", [&] { return m_text_engine->find_text_lines(std::move(rects)); }));

    // Detection used the original colours; recognition may switch to a copy with the dark lines
    // inverted. That copy has the same size, so the lines found before still fit it.
    const PreparedInput* chosen = &prepared;
    PreparedInput inverted;
    if (m_options.invert_dark_text) {
        const auto dark = dark_boxes(work, lines);
        if (!dark.empty()) {
            const std::size_t W = work.width, H = work.height;
            // Marking the pixels first means that where two dark boxes overlap, a pixel is
            // inverted once and not turned back.
            std::vector<std::uint8_t> mask(W * H, 0);
            for (const core::IRect& d : dark)
                for (std::size_t y = std::size_t(d.y); y < std::size_t(d.y) + d.h; ++y)
                    std::fill_n(mask.data() + y * W + std::size_t(d.x), d.w, 1);
            std::vector<std::uint8_t> grey;
            grey.reserve(W * H);
            dark_text_input(work, mask, 0, W * H, grey);
            auto dsource = image_source(grey, work.width, work.height);
            if (!dsource) return fail("invalid OCR input image: {}", dsource.error().to_string());
            inverted = QY_TRY(guarded("preprocessing", [&] { return m_text_engine->prepare(*dsource); }));
            chosen = &inverted;
        }
    }
    auto read = QY_TRY(guarded("text recognition", [&] { return m_text_engine->recognize_lines(*chosen, lines); }));

    std::vector<TextLine> kept;
    for (auto& maybe : read) {
        // A line the engine could not read has an empty entry and is left out.
        if (!maybe) continue;
        std::vector<Word> words;
        const std::span<const RecognisedChar> chars = *maybe;
        // Words are the runs between spaces.
        for (std::size_t i = 0; i < chars.size();) {
            if (chars[i].ch == U' ') {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < chars.size() && chars[j].ch != U' ') ++j;
            // A word without a usable box is dropped by itself, and the rest of the line stays.
            if (auto word = convert_word(chars.subspan(i, j - i), scale, width, height))
                words.push_back(std::move(*word));
            i = j;
        }
        if (words.empty()) continue;
        TextLine line = TextLine::from_words(std::move(words));
        if (m_options.drop_noise_lines && !keeps_line(line.text)) continue;
        kept.push_back(std::move(line));
    }
    std::vector<core::Rect> boxes;
    boxes.reserve(kept.size());
    for (const TextLine& l : kept) boxes.push_back(l.bbox);
    std::vector<TextLine> ordered;
    ordered.reserve(kept.size());
    // The lines are moved out by index, so reading_order must name each index no more than once.
    for (std::size_t i : layout::reading_order(boxes)) ordered.push_back(std::move(kept[i]));
    if (log::enabled(log::Level::Debug, k_engine_target)) {
        const auto total = std::chrono::steady_clock::now() - start;
        log::debug(k_engine_target, "OCR {}x{}: {} lines, detection {:.3f} s, total {:.3f} s", width, height,
                   ordered.size(), std::chrono::duration<double>(detection_time).count(),
                   std::chrono::duration<double>(total).count());
    }
    return ordered;
}

// [SECTION] Recognition support

std::optional<Word> convert_word(std::span<const RecognisedChar> chars, float s, std::uint32_t width,
                                 std::uint32_t height) {
    if (chars.empty()) return std::nullopt;
    Word word;
    std::int32_t l = chars[0].left, t = chars[0].top, r = chars[0].right, b = chars[0].bottom;
    for (const RecognisedChar& c : chars) {
        append_utf8(word.text, c.ch);
        l = std::min(l, c.left);
        t = std::min(t, c.top);
        r = std::max(r, c.right);
        b = std::max(b, c.bottom);
    }
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    auto clamp_to = [](float v, float limit) { return clamp_nan(v, 0.0f, limit); };
    // Scaled first, then cut to the input image, as the limits are in its pixels: 100 to 140 at
    // scale 2 becomes 200 to 280, or 200 to 250 in an image 250 wide.
    const float x0 = clamp_to(static_cast<float>(l) * s, w), x1 = clamp_to(static_cast<float>(r) * s, w);
    const float y0 = clamp_to(static_cast<float>(t) * s, h), y1 = clamp_to(static_cast<float>(b) * s, h);
    word.bbox =
        core::Rect{std::min(x0, x1), std::min(y0, y1), std::abs(x1 - x0), std::abs(y1 - y0)};
    // A word pushed wholly past the edge collapses to zero width or height in the clamp and is
    // rejected here.
    if (!(word.bbox.w > 0 && word.bbox.h > 0)) return std::nullopt;
    return word;
}

// Appends the grey values of pixels begin to end, inverting those marked 1. The mask is indexed by
// position in the image, whatever begin is, so it must cover the range; calls for successive
// ranges on one vector build up a whole image.
void dark_text_input(const WorkingImage& image, std::span<const std::uint8_t> invert, std::size_t begin,
                     std::size_t end, std::vector<std::uint8_t>& grey) {
    for (std::size_t i = begin; i < end; ++i) {
        const std::uint8_t* p = image.rgb.data() + i * 3;
        const float g = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        const auto v = static_cast<std::uint8_t>(std::clamp(std::round(g), 0.0f, 255.0f));
        // Light text on dark becomes dark on light: ground 30 turns into 225 and white text into
        // 0.
        grey.push_back(invert[i] == 1 ? static_cast<std::uint8_t>(255 - v) : v);
    }
}

// Runs the tiles in parallel and returns their results in tile order. detect is called from
// several threads at once and must allow that.
std::vector<TileResult> detect_tiles(std::span<const core::IRect> tiles,
                                     const std::function<TileResult(const core::IRect&)>& detect) {
    // Each tile writes only its own slot, so completion order cannot reorder them.
    std::vector<std::optional<TileResult>> slots(tiles.size());
    // parallel_for returns once the tiles are done, so on a normal return the slots are filled and
    // the loop below can read them unchecked. They are optional because a result has no natural
    // empty state to start from.
    tbb::parallel_for(std::size_t{0}, tiles.size(), [&](std::size_t i) { slots[i].emplace(detect(tiles[i])); });
    std::vector<TileResult> out;
    out.reserve(slots.size());
    for (auto& slot : slots) out.push_back(std::move(*slot));
    return out;
}

}  // namespace qy::ocr
