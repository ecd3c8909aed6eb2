// [SECTION] Palette
// [SECTION] Encoder
// [SECTION] Writer
#include "capture/gif.hpp"

#include "core/basics/limits.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/resample.hpp"

#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qy::capture::gif {

namespace fs = std::filesystem;
using core::RgbaImage;

namespace {

constexpr std::size_t k_buffer_size = 8192;
// Indices 0 to 254 can name colours, which leaves one of the 256 codes for transparency.
constexpr std::size_t k_exact_limit = 255;

// Red goes to the high byte, so (1, 2, 3) gives 66051. The lookup tables store this value plus
// one, which keeps 0 free to mark an empty slot.
std::uint32_t pack(Rgb c) {
    return (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
}

// A multiplicative hash spread over the table's power-of-two size.
std::size_t slot_of(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 2654435761u) >> 7) & mask;
}

}  // namespace

// [SECTION] Palette

Palette Palette::build(const std::vector<Rgb>& samples) {
    if (std::optional<Palette> exact = exact_only(samples)) return std::move(*exact);
    // A 256th colour: learn 255 from every sample instead, more sparsely
    // the more there are.
    Palette p;
    // A 200 × 200 area (40000 samples) gets 1, a full 1920 × 1080 frame (2073600) gets 10.
    const int factor = samples.size() <= 65536 ? 1 : samples.size() <= 500000 ? 4 : 10;
    p.quantizer.emplace(samples, static_cast<int>(k_exact_limit), factor);
    p.colors = p.quantizer->palette();
    p.exact = false;
    return p;
}

// Gives each distinct colour the next index in order of first appearance, and gives up with
// nullopt at the 256th. build then turns to the quantizer, add_frame to the shared palette.
std::optional<Palette> Palette::exact_only(const std::vector<Rgb>& samples) {
    Palette p;
    if (samples.empty()) {
        // A frame whose changed pixels are all transparent has no samples. One black entry keeps
        // the palette from being empty, and the transparent code becomes 1.
        p.colors.push_back({0, 0, 0});
        return p;
    }
    // 1024 slots for at most 255 keys: short probe runs.
    p.index_keys.assign(1024, 0);
    p.index_values.assign(1024, 0);
    const std::size_t mask = p.index_keys.size() - 1;
    std::uint32_t last = 0;
    for (const Rgb& c : samples) {
        const std::uint32_t key = pack(c) + 1;
        if (key == last) continue;
        last = key;
        std::size_t s = slot_of(key, mask);
        while (p.index_keys[s] != 0 && p.index_keys[s] != key) s = (s + 1) & mask;
        if (p.index_keys[s] == key) continue;
        // Reached only for a colour not yet in the table, so 255 colours pass in any number of
        // samples. The last index given is 254.
        if (p.colors.size() == k_exact_limit) return std::nullopt;
        p.index_keys[s] = key;
        p.index_values[s] = static_cast<std::uint8_t>(p.colors.size());
        p.colors.push_back(c);
    }
    return p;
}

std::uint8_t Palette::lookup(Rgb c) const {
    if (!exact) {
        const std::uint8_t i = quantizer->index_of(c);
        // Holds the index to a real colour: one past the end would be the transparent code.
        return std::min<std::uint8_t>(i, static_cast<std::uint8_t>(colors.size() - 1));
    }
    if (index_keys.empty()) return 0;
    const std::uint32_t key = pack(c) + 1;
    const std::size_t mask = index_keys.size() - 1;
    for (std::size_t s = slot_of(key, mask);; s = (s + 1) & mask) {
        if (index_keys[s] == key) return index_values[s];
        // An empty slot ends the probe, and one is always met because at most 255 of the 1024 are
        // filled. An absent colour thus answers 0 like the first one, so a caller that is not sure
        // must compare the palette entry, as keep_shown does.
        if (index_keys[s] == 0) return 0;
    }
}

// [SECTION] Encoder

// giflib's encoder over an 8 KiB buffer in front of the temporary file.
struct GifWriter::Encoder {
    core::file::Replacement file;
    GifFileType* gif = nullptr;
    std::array<std::uint8_t, k_buffer_size> buffer{};
    std::size_t used = 0;
    int os_error = 0;        // the first write error, kept for the message
    bool discarding = false;  // dropped unfinished: write nothing more

    explicit Encoder(core::file::Replacement f) : file(std::move(f)) {}
    ~Encoder() {
        if (gif) {
            // Closing makes giflib write its trailer through output, which must not reach the file
            // of an abandoned GIF. After finish `gif` is null and this is skipped.
            discarding = true;
            int err = 0;
            EGifCloseFile(gif, &err);
        }
    }

    // Goes on after a partial write and retries when a signal interrupts. On failure the reason
    // stays in os_error, and output then refuses further bytes.
    bool flush() {
        std::size_t done = 0;
        while (done < used) {
            const ssize_t n = ::write(file.fd(), buffer.data() + done, used - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write of 0 bytes sets no errno, so it is reported as a full disk.
                os_error = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        used = 0;
        return true;
    }

    // giflib's write callback; returning less than n makes giflib report a failed write. The
    // buffer is flushed only when it is full and more bytes wait: with 8190 used, 5 bytes put 2
    // in, flush, and leave 3. The tail stays in memory until finish flushes it.
    static int output(GifFileType* gif, const GifByteType* data, int n) {
        auto* self = static_cast<Encoder*>(gif->UserData);
        if (self->discarding) return n;
        if (self->os_error != 0) return 0;
        for (int done = 0; done < n;) {
            if (self->used == self->buffer.size() && !self->flush()) return 0;
            const std::size_t take =
                std::min<std::size_t>(static_cast<std::size_t>(n - done),
                                      self->buffer.size() - self->used);
            std::memcpy(self->buffer.data() + self->used, data + done, take);
            self->used += take;
            done += static_cast<int>(take);
        }
        return n;
    }

    // What went wrong in the last giflib call, preferring the system's
    // reason when a write failed.
    Error failure(int code) const {
        if (os_error != 0) return error("{}", std::strerror(os_error));
        const char* m = GifErrorString(code);
        return error("{}", m ? m : "GIF error");
    }
};

namespace {

struct MapDeleter {
    void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using ColorMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// The colours padded with black to `entries`, a power of two.
ColorMap make_map(const std::vector<Rgb>& colors, std::size_t entries) {
    std::vector<GifColorType> table(entries, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colors.size() && i < entries; ++i)
        table[i] = GifColorType{colors[i][0], colors[i][1], colors[i][2]};
    // giflib copies the table, so the local vector may go. It gives null when memory runs out or
    // `entries` is not a power of two.
    return ColorMap(GifMakeMapObject(static_cast<int>(entries), table.data()));
}

}  // namespace

// [SECTION] Writer

Result<GifWriter> GifWriter::create(const fs::path& path, std::uint32_t width,
                                    std::uint32_t height, bool loop_forever, bool dither) {
    // GIF stores width and height as 16-bit numbers.
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        return fail("invalid GIF size {}x{}", width, height);
    // `previous` holds 4 bytes a pixel for the writer's life.
    if (!limits::fits_pixel_budget(width, height))
        return fail("GIF of {} × {} pixels is larger than the pixel budget", width, height);
    auto file = core::file::Replacement::begin(path, "gif.tmp");
    if (!file) return Failure{std::move(file).error().context(fmt::format("creating {}", path.string()))};

    GifWriter w;
    // On the heap because giflib keeps the Encoder's address as its UserData: moving the GifWriter
    // moves only the pointer, and the callback still finds its object.
    w.m_encoder = std::make_unique<Encoder>(std::move(*file));
    Encoder& e = *w.m_encoder;
    int err = 0;
    e.gif = EGifOpen(&e, &Encoder::output, &err);
    if (!e.gif) return Failure{e.failure(err).context("GIF encoder")};
    // The loop, delay and transparency extensions belong to GIF89a. The version goes out with the
    // screen descriptor, so it has to be set first.
    EGifSetGifVersion(e.gif, true);
    // No meaningful global colours: the smallest table, two black entries.
    const ColorMap global = make_map({}, 2);
    if (!global) return fail("GIF encoder: out of memory");
    if (EGifPutScreenDesc(e.gif, static_cast<int>(width), static_cast<int>(height), 1, 0,
                          global.get()) != GIF_OK)
        return Failure{e.failure(e.gif->Error).context("GIF encoder")};
    // Goes between the screen descriptor and the first frame; without it, players show the
    // animation once.
    if (loop_forever) {
        static const GifByteType k_app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E',
                                            '2', '.', '0'};
        static const GifByteType k_loop[] = {1, 0, 0};  // sub-block 1, count 0: forever
        if (EGifPutExtensionLeader(e.gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
            EGifPutExtensionBlock(e.gif, sizeof k_app, k_app) != GIF_OK ||
            EGifPutExtensionBlock(e.gif, sizeof k_loop, k_loop) != GIF_OK ||
            EGifPutExtensionTrailer(e.gif) != GIF_OK)
            return Failure{e.failure(e.gif->Error).context("GIF encoder")};
    }
    w.m_previous.assign(std::size_t{width} * height * 4, 0);
    w.m_width = width;
    w.m_height = height;
    w.m_dither = dither;
    return w;
}

GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter& GifWriter::operator=(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

// Writes the graphic control extension, which applies to the image that follows it, then the image
// descriptor with the frame's own colour table, then the indices of all rows in one call.
Result<void> GifWriter::write_pending(const Pending& frame) {
    Encoder& e = *m_encoder;
    GraphicsControlBlock gcb{};
    // Each frame is drawn over the last, which is what lets add_frame store just the changed
    // rectangle and leave unchanged pixels transparent.
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    gcb.DelayTime = frame.delay;
    gcb.TransparentColor = frame.transparent ? int{*frame.transparent} : NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    const ColorMap map = make_map(frame.palette, frame.palette.size());
    if (!map) return fail("writing GIF frame: out of memory");
    if (EGifPutExtension(e.gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK ||
        EGifPutImageDesc(e.gif, frame.left, frame.top, frame.width, frame.height, false,
                         map.get()) != GIF_OK ||
        EGifPutLine(e.gif, const_cast<GifPixelType*>(frame.indices.data()),
                    static_cast<int>(frame.indices.size())) != GIF_OK)
        return Failure{e.failure(e.gif->Error).context("writing GIF frame")};
    return ok();
}

namespace {

// GIF pixels are either drawn or transparent, so alpha is cut in the middle: 127 is transparent,
// 128 opaque.
bool opaque(const std::uint8_t* p) { return p[3] >= 128; }

// Two transparent pixels are equal whatever their colours. For opaque ones the channel differences
// are summed: (10, 10, 10) to (12, 12, 12) gives 6 and is ignored, to (12, 12, 13) gives 7 and
// counts as a change.
bool differs(const std::uint8_t* a, const std::uint8_t* b) {
    const bool oa = opaque(a), ob = opaque(b);
    if (oa != ob) return true;
    if (!oa) return false;
    const int d = std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
    return d >= 7;
}

// The smallest power of two, from 2 up, that holds the colours and the transparent code: 5 colours
// with transparency need 6 and get 8.
std::size_t table_size(std::size_t colors, bool transparency) {
    const std::size_t need = colors + (transparency ? 1 : 0);
    std::size_t n = 2;
    while (n < need) n *= 2;
    return n;
}

}  // namespace

// Maps the changed rectangle to a palette made from this frame alone. `px` and `mask` cover the
// full image, `frame.indices` only the rectangle. It goes row by row in order, since with
// dithering each pixel needs the errors of those before it.
void GifWriter::map_own(const Palette& palette, const std::uint8_t* px, const std::uint8_t* mask,
                        std::size_t left, std::size_t top, std::size_t rw, std::size_t rh, Pending& frame) {
    const std::size_t w = m_width;
    const auto t = static_cast<std::uint8_t>(palette.colors.size());
    // Every pixel starts as the transparent code, one past the last colour, so those skipped below
    // (unchanged or not opaque) need no write.
    frame.indices.assign(rw * rh, t);
    const bool diffuse = m_dither && !palette.exact;
    // Error sums of the current and next row, one slot per pixel and one on
    // either side, three channels each.
    std::vector<int> cur, next;
    if (diffuse) {
        cur.assign((rw + 2) * 3, 0);
        next.assign((rw + 2) * 3, 0);
    }
    // Packed colours use 24 bits and never have this value, so the first pixel is looked up.
    std::uint32_t last_key = 0xFFFFFFFF;
    std::uint8_t last_index = 0;
    for (std::size_t y = 0; y < rh; ++y) {
        const std::size_t base = (top + y) * w + left;
        std::uint8_t* out = frame.indices.data() + y * rw;
        for (std::size_t x = 0; x < rw; ++x) {
            const std::size_t i = base + x;
            if (!mask[i]) continue;
            const std::uint8_t* p = px + i * 4;
            // Keeps the source pixel, not the palette colour; otherwise the mapping error could
            // make a still area look changed in the next frame. Changes too small for the mask are
            // not copied, so slow drift adds up against the old value until it counts.
            std::memcpy(m_previous.data() + i * 4, p, 4);
            if (!opaque(p)) continue;
            if (!diffuse) {
                const std::uint32_t key = pack({p[0], p[1], p[2]});
                if (key != last_key) {
                    last_key = key;
                    last_index = palette.lookup({p[0], p[1], p[2]});
                }
                out[x] = last_index;
                continue;
            }
            // Slot x + 1, since slot 0 takes what the first pixel sends down and left.
            int* e = &cur[(x + 1) * 3];
            Rgb adjusted;
            for (int k = 0; k < 3; ++k)
                adjusted[k] = static_cast<std::uint8_t>(std::clamp(p[k] + e[k] / 16, 0, 255));
            const std::uint8_t index = palette.lookup(adjusted);
            out[x] = index;
            const Rgb& chosen = palette.colors[index];
            int* right_of = &cur[(x + 2) * 3];
            int* below = &next[x * 3];  // below left, below, below right
            // Floyd–Steinberg weights in sixteenths. An error of 16 adds 112 to the right, which
            // the division by 16 above turns into 7. The error is measured from the clamped value,
            // so what was clipped is not carried on.
            for (int k = 0; k < 3; ++k) {
                const int err = adjusted[k] - chosen[k];
                right_of[k] += 7 * err;
                below[k] += 3 * err;
                below[3 + k] += 5 * err;
                below[6 + k] += err;
            }
        }
        if (diffuse) {
            // The spent row is cleared before the swap, so `next` starts at zero while `cur` holds
            // the errors sent down.
            std::fill(cur.begin(), cur.end(), 0);
            std::swap(cur, next);
        }
    }
}

namespace {

constexpr std::uint32_t k_band_rows = 32;
constexpr std::size_t k_cache_slots = 4096;

// A direct-mapped memo of nearest-colour answers: neighbouring pixels
// mostly repeat a handful of colours.
struct LookupCache {
    std::vector<std::uint32_t> keys = std::vector<std::uint32_t>(k_cache_slots, 0);
    std::vector<std::uint8_t> values = std::vector<std::uint8_t>(k_cache_slots, 0);

    // There is no probing: a colliding colour overwrites the slot. That costs a repeated search
    // but never gives a wrong answer, as the full key is compared.
    std::uint8_t index_of(const core::gif_quantize::NearestColor& near, Rgb c) {
        const std::uint32_t key = pack(c) + 1;
        const std::size_t slot = slot_of(key, k_cache_slots - 1);
        if (keys[slot] != key) {
            keys[slot] = key;
            values[slot] = near.index_of(c);
        }
        return values[slot];
    }
};

// The mean distance of every 16th sample to its nearest palette colour.
double fit_of(const core::gif_quantize::NearestColor& near, const std::vector<Rgb>& samples) {
    std::uint64_t sum = 0, n = 0;
    for (std::size_t i = 0; i < samples.size(); i += 16, ++n) sum += static_cast<std::uint64_t>(near.distance_of(samples[i]));
    return n ? static_cast<double>(sum) / static_cast<double>(n) : 0.0;
}

}  // namespace

// Does the work of map_own against one learnt palette kept in m_shared from frame to frame, which
// saves learning it each time. add_frame calls it only after exact_only gave up, so `samples`
// holds at least 256 colours.
void GifWriter::map_shared(const std::vector<Rgb>& samples, const std::uint8_t* px, const std::uint8_t* mask,
                           std::size_t left, std::size_t top, std::size_t rw, std::size_t rh, Pending& frame) {
    // A palette that no longer fits (a new scene) is learnt again from this
    // frame; drift within a scene keeps it.
    if (!m_shared || fit_of(m_shared->nearest, samples) > 1.5 * m_shared->fit + 3) {
        // `fit` is the palette's mean distance on the frame it was learnt from: with a fit of 4
        // the limit is 1.5 × 4 + 3 = 9. The 3 keeps a nearly perfect fit from being dropped over
        // tiny changes.
        Shared learnt{core::gif_quantize::NearestColor(
                          core::gif_quantize::learn_palette(samples, static_cast<int>(k_exact_limit))),
                      0};
        learnt.fit = fit_of(learnt.nearest, samples);
        m_shared = std::move(learnt);
    }
    const core::gif_quantize::NearestColor& near = m_shared->nearest;
    const auto& colors = near.palette();
    const std::size_t w = m_width;
    const auto t = static_cast<std::uint8_t>(colors.size());
    frame.indices.assign(rw * rh, t);
    const bool diffuse = m_dither;
    // Fixed bands, each dithered from a clear error row, so the result does
    // not depend on how the pool splits the work.
    const auto bands = static_cast<std::uint32_t>((rh + k_band_rows - 1) / k_band_rows);
    // A height of 70 makes 3 bands: rows 0–31, 32–63 and 64–69. Workers write separate rows of
    // `indices` and m_previous; the cache and the error rows belong to one call.
    core::parallel_rows(bands, [&](std::uint32_t b0, std::uint32_t b1) {
        LookupCache cache;
        std::vector<int> cur, next;
        if (diffuse) {
            cur.assign((rw + 2) * 3, 0);
            next.assign((rw + 2) * 3, 0);
        }
        for (std::uint32_t band = b0; band < b1; ++band) {
            const std::size_t y_end = std::min<std::size_t>(rh, std::size_t{band + 1} * k_band_rows);
            // `next` is already zero, left so by the swap after the last row, so clearing `cur` is
            // enough.
            if (diffuse) std::fill(cur.begin(), cur.end(), 0);
            for (std::size_t y = std::size_t{band} * k_band_rows; y < y_end; ++y) {
                const std::size_t base = (top + y) * w + left;
                std::uint8_t* out = frame.indices.data() + y * rw;
                for (std::size_t x = 0; x < rw; ++x) {
                    const std::size_t i = base + x;
                    if (!mask[i]) continue;
                    const std::uint8_t* p = px + i * 4;
                    std::memcpy(m_previous.data() + i * 4, p, 4);
                    if (!opaque(p)) continue;
                    if (!diffuse) {
                        out[x] = cache.index_of(near, {p[0], p[1], p[2]});
                        continue;
                    }
                    int* e = &cur[(x + 1) * 3];
                    Rgb adjusted;
                    for (int k = 0; k < 3; ++k)
                        adjusted[k] = static_cast<std::uint8_t>(std::clamp(p[k] + e[k] / 16, 0, 255));
                    const std::uint8_t index = cache.index_of(near, adjusted);
                    out[x] = index;
                    const Rgb& chosen = colors[index];
                    int* right_of = &cur[(x + 2) * 3];
                    int* below = &next[x * 3];
                    for (int k = 0; k < 3; ++k) {
                        const int err = adjusted[k] - chosen[k];
                        right_of[k] += 7 * err;
                        below[k] += 3 * err;
                        below[3 + k] += 5 * err;
                        below[6 + k] += err;
                    }
                }
                if (diffuse) {
                    std::fill(cur.begin(), cur.end(), 0);
                    std::swap(cur, next);
                }
            }
        }
    }, 1);
}

// Rewrites the indices into longer runs of one code, which LZW packs better, without ending
// further from the source than the new colours would. It must run after the mapping, as it reads
// the new source pixels from m_previous. Returns whether any transparent code is left, which
// decides if the palette needs an entry for it.
bool GifWriter::keep_shown(const std::vector<Rgb>& colors, const Palette* exact, std::uint8_t t, std::size_t left,
                           std::size_t top, std::size_t rw, std::size_t rh, Pending& frame) {
    // What is on screen after the frames so far: red, green, blue, and a fourth byte that is 0
    // until the pixel is first painted.
    if (m_shown.empty()) m_shown.assign(std::size_t{m_width} * m_height * 4, 0);
    const std::size_t w = m_width;
    std::atomic<bool> any{false};
    core::parallel_rows(static_cast<std::uint32_t>(rh), [&](std::uint32_t y0, std::uint32_t y1) {
        bool found = false;
        LookupCache cache;
        // The palette position of a colour on screen, if the palette has it.
        auto position = [&](const std::uint8_t* c) -> int {
            const Rgb rgb{c[0], c[1], c[2]};
            // Either lookup may answer with a different colour, so the entry itself is compared
            // before it counts.
            const std::uint8_t k = exact ? exact->lookup(rgb) : cache.index_of(m_shared->nearest, rgb);
            return k < colors.size() && colors[k] == rgb ? k : -1;
        };
        for (std::size_t y = y0; y < y1; ++y) {
            std::uint8_t* out = frame.indices.data() + y * rw;
            const std::size_t base = (top + y) * w + left;
            // Starts at t, so no run carries over from the row above and rows can be worked on in
            // any order.
            int before = t;  // what the pixel to the left was written as
            for (std::size_t x = 0; x < rw; ++x) {
                std::uint8_t* shown = m_shown.data() + (base + x) * 4;
                const bool painted = shown[3] != 0;
                if (out[x] != t) {
                    const Rgb& c = colors[out[x]];
                    const std::uint8_t* src = m_previous.data() + (base + x) * 4;
                    // With source (100, 100, 100), shown (102, 100, 100) and new colour (97, 100,
                    // 100), keep is 2 and fresh is 3, so the pixel stays as it is.
                    const int keep = std::abs(shown[0] - src[0]) + std::abs(shown[1] - src[1]) +
                                     std::abs(shown[2] - src[2]);
                    const int fresh = std::abs(c[0] - src[0]) + std::abs(c[1] - src[1]) + std::abs(c[2] - src[2]);
                    if (painted && keep <= fresh) {
                        // What is on screen is as near the source as the new
                        // colour: leave it, and write whichever of the two
                        // equal-looking codes continues the run.
                        if (before != t && position(shown) == before)
                            out[x] = static_cast<std::uint8_t>(before);
                        else
                            out[x] = t, found = true;
                    } else {
                        // Only here does the screen change; the other branches write transparent
                        // or the colour already there.
                        std::memcpy(shown, c.data(), 3);
                        shown[3] = 1;
                    }
                } else if (painted && before != t && position(shown) == before) {
                    // Unchanged: repainting its own colour continues the run.
                    out[x] = static_cast<std::uint8_t>(before);
                } else {
                    found = true;
                }
                before = out[x];
            }
        }
        if (found) any.store(true, std::memory_order_relaxed);
    });
    return any.load();
}

// Finds the changed rectangle, maps it to a palette and queues it, then writes the frame queued
// before. One frame is held back because its delay can still grow: a call that brings no change
// just lengthens it.
Result<void> GifWriter::add_frame(const RgbaImage& source, std::uint16_t delay) {
    // Delays are in hundredths of a second; 0, 1 and 2 all become 2.
    if (delay < 3) delay = 2;
    RgbaImage resized;
    const RgbaImage* image = &source;
    if (source.width() != m_width || source.height() != m_height) {
        resized = QY_TRY(core::resample::resize(source, m_width, m_height,
                                                core::resample::Filter::Bilinear));
        image = &resized;
    }
    const std::uint8_t* px = image->data();
    const std::size_t w = m_width;

    // Change mask, and each row's first and last changed column.
    std::vector<std::uint8_t> mask(w * m_height);
    std::vector<std::int32_t> row_first(m_height, -1), row_last(m_height, -1);
    core::parallel_rows(m_height, [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
            const std::size_t base = y * w;
            std::int32_t first = -1, last = -1;
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = base + x;
                // The first frame is stored whole, even where it matches the zeroed m_previous.
                if (m_first || differs(px + i * 4, m_previous.data() + i * 4)) {
                    mask[i] = 1;
                    if (first < 0) first = static_cast<std::int32_t>(x);
                    last = static_cast<std::int32_t>(x);
                }
            }
            row_first[y] = first;
            row_last[y] = last;
        }
    });
    // Joins the rows' ranges into one rectangle: changes in columns 10–19 of row 5 and 15–30 of
    // row 7 give 21 × 3 pixels at (10, 5).
    std::int32_t left = INT32_MAX, right = -1, top = -1, bottom = -1;
    for (std::uint32_t y = 0; y < m_height; ++y) {
        if (row_first[y] < 0) continue;
        if (top < 0) top = static_cast<std::int32_t>(y);
        bottom = static_cast<std::int32_t>(y);
        left = std::min(left, row_first[y]);
        right = std::max(right, row_last[y]);
    }
    if (top < 0) {
        // A pending delay of 10 followed by two unchanged frames of 10 becomes 30; the sum stops
        // at 65535, the most the field holds.
        if (m_pending)
            m_pending->delay = static_cast<std::uint16_t>(
                std::min<std::uint32_t>(std::uint32_t{m_pending->delay} + delay, 65535));
        return ok();
    }
    const std::size_t rw = static_cast<std::size_t>(right - left + 1);
    const std::size_t rh = static_cast<std::size_t>(bottom - top + 1);

    bool transparency = false;
    std::vector<Rgb> samples;
    samples.reserve(rw * rh);
    for (std::size_t y = 0; y < rh; ++y) {
        const std::size_t base = (top + y) * w + static_cast<std::size_t>(left);
        for (std::size_t x = 0; x < rw; ++x) {
            const std::size_t i = base + x;
            const std::uint8_t* p = px + i * 4;
            if (!mask[i] || !opaque(p))
                transparency = true;
            else
                samples.push_back({p[0], p[1], p[2]});
        }
    }
    // With sharing, nullopt means more than 255 colours and sends the frame to map_shared; without
    // it, build always gives a palette.
    std::optional<Palette> chosen =
        m_share ? Palette::exact_only(samples) : std::optional<Palette>(Palette::build(samples));

    Pending frame;
    frame.left = static_cast<std::uint16_t>(left);
    frame.top = static_cast<std::uint16_t>(top);
    frame.width = static_cast<std::uint16_t>(rw);
    frame.height = static_cast<std::uint16_t>(rh);
    frame.delay = delay;
    std::vector<Rgb> colors;
    if (!chosen) {
        map_shared(samples, px, mask.data(), static_cast<std::size_t>(left), static_cast<std::size_t>(top),
                   rw, rh, frame);
        // A copy, as the frame is written later and m_shared may have been learnt anew by then.
        colors = m_shared->nearest.palette();
    } else {
        const Palette& palette = *chosen;
        map_own(palette, px, mask.data(), static_cast<std::size_t>(left), static_cast<std::size_t>(top), rw, rh,
                frame);
        colors = palette.colors;
    }
    samples = {};
    const auto t = static_cast<std::uint8_t>(colors.size());
    // Replaces the first answer: keep_shown can add transparent codes to a fully changed
    // rectangle, or repaint the last of them away.
    if (m_share)
        transparency = keep_shown(colors, chosen ? &*chosen : nullptr, t, static_cast<std::size_t>(left),
                                  static_cast<std::size_t>(top), rw, rh, frame);
    frame.palette = std::move(colors);
    // The padding also gives the transparent code its entry: 4 colours with transparency grow to
    // 8, and t is 4.
    frame.palette.resize(table_size(frame.palette.size(), transparency), Rgb{0, 0, 0});
    if (transparency) frame.transparent = t;
    m_first = false;

    std::optional<Pending> before = std::exchange(m_pending, std::move(frame));
    if (before) QY_TRY(write_pending(*before));
    return ok();
}

// Writes the frame held back, then closes, flushes and commits. The order matters: closing still
// adds the trailer to the buffer, and the commit must come after the last byte is written.
Result<void> GifWriter::finish() && {
    Encoder& e = *m_encoder;
    if (m_pending) {
        QY_TRY(write_pending(*m_pending));
        m_pending.reset();
    }
    int err = 0;
    // Taken out first so that the Encoder's destructor does not close it a second time.
    GifFileType* gif = std::exchange(e.gif, nullptr);
    if (EGifCloseFile(gif, &err) != GIF_OK) return Failure{e.failure(err).context("finishing GIF")};
    if (e.os_error != 0) return Failure{e.failure(0).context("finishing GIF")};
    if (!e.flush()) return Failure{e.failure(0).context("flushing GIF")};
    QY_TRY(e.file.commit());
    return ok();
}

}  // namespace qy::capture::gif
