/*
 * Builds a slide show from still images. The first image fixes the frame size and the running end
 * times fix how many frames each image holds. Each picture is then fitted and pushed to the sink
 * as a key picture, and its remaining frames follow as copies of that picture or as ordinary
 * encodes. Finishing the sink yields the writer that stores the movie.
 */
#include "capture/video/edit/images_to_video.hpp"

#include "capture/video/edit/encode_sink.hpp"
#include "capture/video/edit/files.hpp"
#include "capture/video/edit/repeat_picture.hpp"
#include "core/basics/numeric.hpp"
#include "core/basics/parallel.hpp"
#include "core/basics/resample.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qy::capture::video::edit {

SlideTiming slide_timing(std::uint32_t fps) {
    SlideTiming t;
    t.fps = fps == 0 ? 1 : std::min<std::uint32_t>(fps, 60);
    // Keeps the frame duration a whole number of ticks: 30 fps gives 90,000 and 3000, while 7 fps
    // does not divide evenly and gives 7000 and 1000.
    t.timescale = 90'000 % t.fps == 0 ? 90'000 : t.fps * 1000;
    t.frame_duration = t.timescale / t.fps;
    return t;
}

std::vector<std::uint64_t> frames_per_image(std::span<const Duration> durations, std::uint32_t fps) {
    const std::uint32_t f = slide_timing(fps).fps;
    std::vector<std::uint64_t> out;
    out.reserve(durations.size());
    double end = 0;
    std::uint64_t emitted = 0;
    for (const Duration& d : durations) {
        end += d.seconds();
        // Rounding the running end keeps errors from adding up: three images of 0.13 s at 10 fps
        // end at 1.3, 2.6 and 3.9, so at frames 1, 3 and 4, and get 1, 2 and 1 frames.
        std::uint64_t target = saturate_round<std::uint64_t>(end * f);
        // The forced frame is taken from the images after it, since their targets still follow the
        // running time. The guard keeps emitted + 1 from wrapping to 0.
        if (emitted < UINT64_MAX) target = std::max(target, emitted + 1);
        out.push_back(target - emitted);
        emitted = target;
    }
    return out;
}

Result<FittedFrame> slide_frame(const core::RgbaImage& image, std::uint32_t width,
                                std::uint32_t height) {
    // The size comparisons must come first: the subtractions are unsigned and would wrap for a
    // larger image.
    const bool near = image.width() <= width && image.height() <= height &&
                      width - image.width() <= 1 && height - image.height() <= 1 && !image.empty();
    if (near) return fit_frame(image, width, height);

    // The cap of 1.0 rules out enlarging. A 4000 × 3000 image on 1920 × 1080 gets min(0.48, 0.36),
    // so it becomes 1440 × 1080 with 240 columns free on each side.
    double k = 1.0;
    if (!image.empty())
        k = std::min({static_cast<double>(width) / image.width(),
                      static_cast<double>(height) / image.height(), 1.0});
    // A very flat or narrow image could round to 0 in one direction, so at least one pixel is
    // kept.
    const auto w = std::clamp<std::uint32_t>(saturate_round<std::uint32_t>(image.width() * k), 1, width);
    const auto h = std::clamp<std::uint32_t>(saturate_round<std::uint32_t>(image.height() * k), 1, height);
    core::RgbaImage scaled;
    const core::RgbaImage* picture = &image;
    if (w != image.width() || h != image.height()) {
        scaled = QY_TRY(core::resample::resize(image, w, h, core::resample::Filter::Lanczos3));
        picture = &scaled;
    }
    core::RgbaImage frame = QY_TRY(core::RgbaImage::create(width, height));
    const std::uint32_t x0 = (width - w) / 2;
    const std::uint32_t y0 = (height - h) / 2;
    // Each call writes only its own rows of the frame and just reads the picture, so bands can run
    // side by side.
    core::parallel_rows(height, [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t y = from; y < to; ++y) {
            std::uint8_t* out = frame.row(y);
            for (std::uint32_t x = 0; x < width; ++x) out[4 * x + 3] = 255;
            if (y < y0 || y >= y0 + h) continue;
            const std::uint8_t* in = picture->row(y - y0);
            std::uint8_t* dst = out + 4 * std::size_t{x0};
            for (std::uint32_t x = 0; x < w; ++x, in += 4, dst += 4) {
                const unsigned a = in[3];
                // Blends onto black, with 127 added to round to nearest: 200 at alpha 128 gives
                // 25,727 / 255, so 100.
                for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((in[c] * a + 127) / 255);
            }
        }
    });
    return FittedFrame(std::move(frame));
}

Result<void> images_to_video(std::span<const ShownImage> images, std::uint32_t fps,
                             const std::filesystem::path& output) {
    if (images.empty()) return fail("no images given");
    const FrameSize size = encoded_size(images.front().image.width(), images.front().image.height());
    const SlideTiming timing = slide_timing(fps);
    std::vector<Duration> durations;
    durations.reserve(images.size());
    for (const ShownImage& shown : images) durations.push_back(shown.duration);
    const std::vector<std::uint64_t> counts = frames_per_image(durations, timing.fps);

    EncodeSink sink =
        QY_TRY(EncodeSink::create(output, size.width, size.height, timing.fps, timing.timescale));
    // Each image is encoded once, as a key picture; the frames that hold it
    // copy that picture (a few bytes each) unless the stream allows no copy.
    std::optional<RepeatPictures> repeats;
    bool repeats_tried = false;
    for (std::size_t i = 0; i < images.size(); ++i) {
        // The fitted frame may borrow the image's pixels, so the image must stay alive and
        // unchanged while the frame is pushed.
        const FittedFrame frame = QY_TRY(slide_frame(images[i].image, size.width, size.height));
        QY_TRY(sink.push(frame.image(), timing.frame_duration, true));
        const EncodedSample* key = sink.produced();
        // Tried once, after the first sample appears. If either parameter set is absent then,
        // there is no second attempt and held frames are encoded normally.
        if (!repeats_tried && key) {
            const auto& sps = sink.encoder().sps();
            const auto& pps = sink.encoder().pps();
            if (sps && pps) repeats = RepeatPictures::create(*sps, *pps);
            repeats_tried = true;
        }
        // Copies must refer to this image's own key picture, so follow runs for each image before
        // next is asked for any.
        const bool copy = repeats && key && key->key && repeats->follow(key->bytes);
        // Starts at 1 because the key picture above already counts as the image's first frame.
        for (std::uint64_t n = 1; n < counts[i]; ++n) {
            if (copy)
                QY_TRY(sink.push_encoded(repeats->next(), timing.frame_duration));
            else
                QY_TRY(sink.push(frame.image(), timing.frame_duration, false));
        }
    }
    mp4::Mp4Writer writer = QY_TRY(std::move(sink).finish());
    return writer.write_file(output, container_for(output));
}

}  // namespace qy::capture::video::edit
