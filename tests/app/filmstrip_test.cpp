// The filmstrip: which frames its 24 thumbnails show, their sizes, gaps for
// frames that cannot be decoded, and a worker that outlives its strip.

#include "app/video/filmstrip.hpp"
#include "app/video/video_doc.hpp"
#include "capture/video/mp4/parser.hpp"
#include "video_fixtures.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace qy::app::video_tab::test {
namespace {

// The frame number each slot shows, -1 for an empty slot.
std::vector<std::int64_t> numbers_in(const FilmstripSlots& slots) {
    std::vector<std::int64_t> out;
    // Slots keep their order, so index i of the result is slot i; number_of reads the frame number
    // back from the picture's colour.
    for (const auto& image : slots.images) out.push_back(image ? number_of(*image) : -1);
    return out;
}

// Each slot shows the frame at the middle of its share of the video. The expected lists agree with
// (2i + 1) * frames / 48 rounded down: for 240 frames slot 0 gives 240 / 48 = 5, and for 10 frames
// slot 2 gives 50 / 48 = 1. No frames or a single one gives 0 throughout.
TEST(FilmstripFrames, EvenlySpacedAlongTheVideo) {
    std::vector<std::uint64_t> of240, of10, of0, of1;
    for (std::size_t i = 0; i < k_filmstrip_slots; ++i) {
        of240.push_back(filmstrip_frame(i, 240));
        of10.push_back(filmstrip_frame(i, 10));
        of0.push_back(filmstrip_frame(i, 0));
        of1.push_back(filmstrip_frame(i, 1));
    }
    std::vector<std::uint64_t> tens;
    for (std::uint64_t i = 0; i < 24; ++i) tens.push_back(10 * i + 5);
    EXPECT_EQ(of240, tens);
    EXPECT_EQ(of10, (std::vector<std::uint64_t>{0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4,
                                                5, 5, 6, 6, 6, 7, 7, 8, 8, 8, 9, 9}));
    EXPECT_EQ(of0, std::vector<std::uint64_t>(24, 0));
    EXPECT_EQ(of1, std::vector<std::uint64_t>(24, 0));
}

TEST(FilmstripFrames, ThumbnailsAre72PixelsHigh) {
    // The width is w * 72 / h: 1920x1080 gives 128, 1080x1920 gives 40.5 and so 40, and a small
    // 64x48 is enlarged to 96. 100x10000 would come to 0.72, so the width is held at 1 or more.
    const struct {
        std::uint32_t w, h, tw;
    } cases[] = {{1920, 1080, 128}, {1080, 1920, 40}, {100, 10000, 1}, {64, 48, 96}, {0, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(thumbnail_size(c.w, c.h), std::pair(c.tw, k_thumb_height)) << c.w << "x" << c.h;
    // An upright strip shrinks to one column that keeps its colour.
    core::RgbaImage tall = QY_MUST(core::RgbaImage::create(100, 10000));
    tall.fill(code_of(7));
    const core::RgbaImage thumb = QY_MUST(filmstrip_thumbnail(tall));
    EXPECT_EQ(thumb.width(), 1u);
    EXPECT_EQ(thumb.height(), 72u);
    EXPECT_EQ(number_of(thumb), 7);
}

TEST(FilmstripWorker, FillsEverySlotFromTheVideo) {
    const struct {
        const char* name;
        std::uint32_t frames, w, h;
        // Left empty for 240 frames, where the loop below fills in 10 * i + 5.
        std::vector<std::int64_t> shown;
        std::uint32_t thumb_width;
    } cases[] = {
        {"strip-240.mp4", 240, 64, 48, {}, 96},
        {"strip-10.mp4", 10, 64, 48, {0, 0, 1, 1, 1, 2, 2, 3, 3, 3, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 8, 9, 9}, 96},
        {"strip-wide.mp4", 1, 1920, 1080, std::vector<std::int64_t>(24, 0), 128},
        {"strip-tall.mp4", 1, 1080, 1920, std::vector<std::int64_t>(24, 0), 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> shown = c.shown;
        if (shown.empty())
            for (std::int64_t i = 0; i < 24; ++i) shown.push_back(10 * i + 5);
        const fs::path movie = numbered_movie(c.name, c.frames, 30, c.w, c.h);
        FilmstripSlots slots;
        WakeCounter wakes;
        // Called directly rather than through Filmstrip::start, so the slots are complete on
        // return and need no waiting. Ten frames still cause 24 wakes, because a repeated frame
        // counts once per slot.
        fill_filmstrip(movie, c.frames, slots, wakes.wake());
        EXPECT_EQ(numbers_in(slots), shown);
        EXPECT_EQ(wakes.count(), 24) << "one wake per thumbnail";
        for (const auto& image : slots.images) {
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width(), c.thumb_width);
            EXPECT_EQ(image->height(), 72u);
        }
    }
}

TEST(FilmstripWorker, AnUndecodableFrameLeavesItsSlotEmpty) {
    Scratch scratch;
    const fs::path movie = scratch / "broken.mp4";
    // With 24 frames for 24 slots, slot i shows frame i, so the damage to frame 5 must empty slot
    // 5 alone. Working on a copy leaves the fixture's file as it was.
    fs::copy_file(numbered_movie("strip-keys.mp4", 24, 30, 64, 48, true), movie);
    // Frame 5's NAL length now runs past its sample.
    const qy::capture::test::OpenFile file(movie);
    const auto parsed = QY_MUST(qy::capture::video::mp4::parse_movie(file.fd()));
    const std::uint64_t offset = parsed.video->samples.at(5).offset;
    const int fd = ::open(movie.c_str(), O_WRONLY);
    // The sample starts with its NAL length as four big-endian bytes; these make it 2147483647.
    // They are replaced in place, so the file's size and the other samples' offsets hold.
    const std::uint8_t huge[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(::pwrite(fd, huge, 4, static_cast<off_t>(offset)), 4);
    ::close(fd);

    FilmstripSlots slots;
    WakeCounter wakes;
    fill_filmstrip(movie, 24, slots, wakes.wake());
    std::vector<std::int64_t> shown;
    for (std::int64_t i = 0; i < 24; ++i) shown.push_back(i == 5 ? -1 : i);
    EXPECT_EQ(numbers_in(slots), shown);
    // The empty slot causes no wake, hence 23 and not 24.
    EXPECT_EQ(wakes.count(), 23);
}

TEST(FilmstripWorker, AVideoThatCannotBeOpenedGivesNothing) {
    Scratch scratch;
    std::ofstream(scratch / "junk.mp4") << "junk";
    FilmstripSlots slots;
    WakeCounter wakes;
    fill_filmstrip(scratch / "junk.mp4", 10, slots, wakes.wake());
    EXPECT_EQ(numbers_in(slots), std::vector<std::int64_t>(24, -1));
    EXPECT_EQ(wakes.count(), 0);
}

TEST(FilmstripWorker, TheViewTakesEachThumbnailOnce) {
    WakeCounter wakes;
    Filmstrip strip = Filmstrip::start(numbered_movie("strip-240.mp4", 240, 30, 64, 48), 240, wakes.wake());
    // The thumbnails come from a worker, so taking them before the last wake could return fewer
    // than 24.
    ASSERT_TRUE(wakes.wait_for(24));
    const auto taken = strip.take();
    ASSERT_EQ(taken.size(), 24u);
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].first, i);
        EXPECT_EQ(number_of(taken[i].second), static_cast<std::int64_t>(10 * i + 5));
    }
    // The first call handed the pictures over, so nothing is left for a second.
    EXPECT_TRUE(strip.take().empty());
}

TEST(FilmstripWorker, DroppingTheDocumentMidRunIsClean) {
    // Declared outside the block so that it outlives the document, since the worker goes on waking
    // it after the strip is gone.
    WakeCounter wakes;
    {
        VideoDoc doc = VideoDoc::open(numbered_movie("strip-drop.mp4", 90, 30, 640, 360), std::nullopt);
        ASSERT_TRUE(doc.info);
        doc.filmstrip = Filmstrip::start(doc.path, doc.info->frame_count, wakes.wake());
    }  // the tab closes while the worker runs
    // The worker carries on into slots only it still holds, and ends.
    EXPECT_TRUE(wakes.wait_for(24));
}

}  // namespace
}  // namespace qy::app::video_tab::test
