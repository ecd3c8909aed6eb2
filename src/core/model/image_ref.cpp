#include "core/model/image_ref.hpp"

#include "core/basics/raster.hpp"

#include <tbb/task_arena.h>
#include <uuid/uuid.h>

#include <atomic>
#include <mutex>
#include <optional>

namespace qy::core {

struct ImageRef::Inner {
    explicit Inner(RgbaImage img, std::vector<std::uint8_t> bytes = {})
        : image(std::move(img)), png(std::move(bytes)) {}

    const RgbaImage image;
    const std::vector<std::uint8_t> png;

    // The once-filled drawing copy: `ready` points into `pixmap` once built,
    // so the filled case costs one acquire load and no lock.
    mutable std::atomic<const Pixmap*> ready{nullptr};
    mutable std::mutex building;
    mutable std::optional<Pixmap> pixmap;
    mutable std::atomic<std::uint32_t> builds{0};
};

namespace {

RgbaImage transparent_pixel() {
    RgbaImage img = QY_MUST(RgbaImage::create(1, 1));
    return img;
}

}  // namespace

std::string fresh_image_id() {
    uuid_t raw;
    uuid_generate_random(raw);
    // libuuid sets these already; set them here so the id's form does not
    // depend on it.
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string id(32, '0');
    for (int i = 0; i < 16; ++i) {
        id[2 * i] = k_digits[raw[i] >> 4];
        id[2 * i + 1] = k_digits[raw[i] & 0x0F];
    }
    return id;
}

ImageRef::ImageRef() : ImageRef(placeholder(std::string{})) {}

ImageRef::ImageRef(std::string id, std::shared_ptr<const Inner> inner)
    : m_id(std::move(id)), m_inner(std::move(inner)) {}

ImageRef ImageRef::make(RgbaImage image) { return with_id(fresh_image_id(), std::move(image)); }

ImageRef ImageRef::with_id(std::string id, RgbaImage image) {
    return ImageRef(std::move(id), std::make_shared<const Inner>(std::move(image)));
}

ImageRef ImageRef::with_png(RgbaImage image, std::vector<std::uint8_t> png) {
    return ImageRef(fresh_image_id(), std::make_shared<const Inner>(std::move(image), std::move(png)));
}

std::span<const std::uint8_t> ImageRef::png() const { return m_inner->png; }

ImageRef ImageRef::placeholder(std::string id) {
    return with_id(std::move(id), transparent_pixel());
}

const RgbaImage& ImageRef::image() const { return m_inner->image; }

const Pixmap& ImageRef::pixmap() const {
    const Inner& in = *m_inner;
    if (const Pixmap* p = in.ready.load(std::memory_order_acquire)) return *p;

    std::lock_guard lock(in.building);
    if (const Pixmap* p = in.ready.load(std::memory_order_relaxed)) return *p;
    // The conversion runs on the worker pool. Isolated, this thread cannot
    // pick up an outer task while it waits, one that might ask for this same
    // pixmap and block on the lock this thread holds.
    Result<Pixmap> built = Pixmap();
    tbb::this_task_arena::isolate([&] { built = raster::rgba_to_pixmap(in.image); });
    in.pixmap.emplace(built ? std::move(*built) : Pixmap());
    in.builds.fetch_add(1, std::memory_order_relaxed);
    in.ready.store(&*in.pixmap, std::memory_order_release);
    return *in.pixmap;
}

std::uint32_t ImageRef::pixmap_build_count() const {
    return m_inner->builds.load(std::memory_order_relaxed);
}

}  // namespace qy::core
