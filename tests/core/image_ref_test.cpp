/*
 * Checks that an ImageRef ties an id to a shared pixel buffer and builds a premultiplied Pixmap
 * from it on the first pixmap() call. Copies share both the pixels and the cell that holds the
 * built pixmap, so the tests compare addresses and build counts, not just contents. The last two
 * tests make the first call from several threads or pool tasks at once and require a single build
 * whose address all callers receive.
 */
#include "core/model/image_ref.hpp"

#include "core/basics/parallel.hpp"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <barrier>
#include <set>
#include <thread>
#include <vector>

namespace {

using qy::core::ImageRef;
using qy::core::Pixmap;
using qy::core::Rgba8;
using qy::core::RgbaImage;

// Alpha varies from pixel to pixel, so premultiplying changes the colours. Sums above 255 wrap: at
// (255,255) alpha is 510 - 256 = 254.
RgbaImage gradient(std::uint32_t w, std::uint32_t h) {
    RgbaImage img = QY_MUST(RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200,
                           static_cast<std::uint8_t>(x + y)});
    return img;
}

bool is_lower_hex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ImageRef, FreshIdsAreVersion4Uuids) {
    const ImageRef a = ImageRef::make(gradient(3, 2));
    const ImageRef b = ImageRef::make(gradient(3, 2));
    EXPECT_NE(a.id(), b.id());
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = qy::core::fresh_image_id();
        SCOPED_TRACE(id);
        ASSERT_EQ(id.size(), 32u);
        EXPECT_TRUE(is_lower_hex(id));
        // With the dashes left out, digit 12 is the UUID version and digit 16 starts the variant,
        // whose top two bits are 10: 8, 9, a or b.
        EXPECT_EQ(id[12], '4');
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(ImageRef, Placeholder) {
    const ImageRef p = ImageRef::placeholder("abc");
    EXPECT_EQ(p.id(), "abc");
    EXPECT_EQ(p.width(), 1u);
    EXPECT_EQ(p.height(), 1u);
    EXPECT_EQ(p.image().bytes(), (std::vector<std::uint8_t>{0, 0, 0, 0}));
    const Pixmap& pm = p.pixmap();
    EXPECT_EQ(pm.width(), 1u);
    EXPECT_EQ(pm.height(), 1u);
    EXPECT_EQ(pm.pixel(0, 0), Rgba8{});
}

TEST(ImageRef, EqualityIsIdAndSharedPixels) {
    const ImageRef a = ImageRef::with_id("same", gradient(4, 4));
    const ImageRef b = ImageRef::with_id("same", gradient(4, 4));
    EXPECT_NE(a, b);  // equal pixels and ids, separate buffers
    const ImageRef copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(copy.id(), a.id());
    EXPECT_EQ(&copy.image(), &a.image());
    EXPECT_NE(ImageRef::placeholder("same"), a);

    // Building through the copy fills the cell both share.
    const Pixmap& built = copy.pixmap();
    EXPECT_EQ(&a.pixmap(), &built);
    EXPECT_EQ(a.pixmap_build_count(), 1u);
    // b has the same id and equal pixels, yet its count stays 0: the built pixmap belongs to the
    // shared cell and is not looked up by id.
    EXPECT_EQ(b.pixmap_build_count(), 0u);
}

TEST(ImageRef, PixmapIsPremultiplied) {
    RgbaImage img = QY_MUST(RgbaImage::create(2, 1));
    img.set_pixel(0, 0, {200, 100, 50, 128});
    img.set_pixel(1, 0, {9, 8, 7, 255});
    const ImageRef r = ImageRef::make(std::move(img));
    // 200 * 128 / 255 is 100.4, stored as 100; 100 and 50 become 50 and 25 in the same way. An
    // opaque pixel keeps its values.
    EXPECT_EQ(r.pixmap().pixel(0, 0), (Rgba8{100, 50, 25, 128}));
    EXPECT_EQ(r.pixmap().pixel(1, 0), (Rgba8{9, 8, 7, 255}));
}

TEST(ImageRef, EmptyImageGivesTransparentPixmap) {
    // The zero width is raised to 1 while the height stays 5, so a caller still gets a pixmap with
    // pixels in it.
    const ImageRef r = ImageRef::make(QY_MUST(RgbaImage::create(0, 5)));
    const Pixmap& pm = r.pixmap();
    EXPECT_EQ(pm.width(), 1u);
    EXPECT_EQ(pm.height(), 5u);
    for (std::uint32_t y = 0; y < 5; ++y) EXPECT_EQ(pm.pixel(0, y), Rgba8{});
}

TEST(ImageRef, EightThreadsAtOnceConvertOnce) {
    for (int round = 0; round < 20; ++round) {
        // Each round needs a new reference, because a cell that is already built leaves nothing to
        // race for.
        const ImageRef r = ImageRef::make(gradient(256, 256));
        constexpr int k_threads = 8;
        std::barrier start(k_threads);
        std::vector<const Pixmap*> got(k_threads);
        std::vector<std::thread> threads;
        for (int t = 0; t < k_threads; ++t) {
            // Each thread holds its own copy of the reference, but the copies share one cell. The
            // barrier releases them together, and each writes only its own slot of got, which
            // therefore needs no lock.
            threads.emplace_back([&, t, copy = r] {
                start.arrive_and_wait();
                got[t] = &copy.pixmap();
            });
        }
        for (auto& t : threads) t.join();
        for (const Pixmap* p : got) EXPECT_EQ(p, got[0]);
        EXPECT_EQ(r.pixmap_build_count(), 1u);
        // The source pixel is (255, 255, 200, 254), and 200 * 254 / 255 is 199.2, stored as 199.
        EXPECT_EQ(got[0]->pixel(255, 255), (Rgba8{254, 254, 199, 254}));
    }
}

TEST(ImageRef, FirstDrawInsidePoolWorkDoesNotDeadlock) {
    // Several pool tasks draw the same not-yet-built image; the build's own
    // parallel loop must not let a waiting worker re-enter the build.
    for (int round = 0; round < 10; ++round) {
        const ImageRef r = ImageRef::make(gradient(512, 512));
        std::atomic<int> same{0};
        const Pixmap* first = nullptr;
        std::atomic<const Pixmap*> seen{nullptr};
        tbb::parallel_for(0, 64, [&](int) {
            const Pixmap* p = &r.pixmap();
            const Pixmap* expected = nullptr;
            // The first task to get here stores its pointer and is not counted. For the others the
            // exchange fails and loads the stored pointer into expected, so equal pointers from 64
            // tasks count 63. The strong form is needed: a spurious failure would leave expected
            // null and lose a count.
            if (!seen.compare_exchange_strong(expected, p) && expected == p) ++same;
        });
        first = seen.load();
        EXPECT_EQ(&r.pixmap(), first);
        EXPECT_EQ(same.load(), 63);
        EXPECT_EQ(r.pixmap_build_count(), 1u);
    }
}

}  // namespace
