#pragma once
// What the recorder tests share: a clock the test moves, a scratch folder,
// small frames, and a pipeline whose encoder thread the test feeds itself
// in place of a capture thread.

#include "capture/video/recorder/options.hpp"
#include "capture/video/recorder/pipeline.hpp"
#include "core/basics/pixels.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qy::capture::video::recorder::test {

namespace fs = std::filesystem;

// Time that moves only when the test says so.
class FakeTime {
public:
    TimeSource source() const {
        return [base = m_base, offset = m_offset] {
            return base + std::chrono::nanoseconds(offset->load());
        };
    }
    // Moves to `seconds` after the fake clock's start.
    void set(double seconds) { m_offset->store(static_cast<std::int64_t>(seconds * 1e9)); }
    void advance(std::chrono::nanoseconds d) { m_offset->fetch_add(d.count()); }
    // Seconds since the fake clock's start.
    double now() const { return static_cast<double>(m_offset->load()) / 1e9; }
    Instant at(double seconds) const {
        return m_base + std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
    }

private:
    Instant m_base = SteadyClock::now();
    std::shared_ptr<std::atomic<std::int64_t>> m_offset =
        std::make_shared<std::atomic<std::int64_t>>(0);
};

inline double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "qy-recorder-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) m_path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const fs::path& path() const { return m_path; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(m_path))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path m_path;
};

// A w × h frame whose colours move with `idx`, so consecutive frames differ.
inline core::RgbaImage frame(std::uint32_t w, std::uint32_t h, std::uint64_t idx) {
    core::RgbaImage img = QY_MUST(core::RgbaImage::create(w, h));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            img.set_pixel(x, y,
                          core::Rgba8{static_cast<std::uint8_t>(x * 5 + idx * 17),
                                      static_cast<std::uint8_t>(y * 7 + idx * 3), 120, 255});
    return img;
}

inline Msg frame_msg(std::uint32_t w, std::uint32_t h, std::uint64_t idx) {
    return Msg{Msg::Frame{ScreenFrame(frame(w, h, idx)), idx}};
}

// A pipeline with the real encoder thread writing `output`, and the frame
// channel's sender for the test.
struct FedPipeline {
    Pipeline pipeline;
    FrameSender frames;
};

inline FedPipeline fed_pipeline(const fs::path& output, std::uint32_t fps, TimeSource now,
                                SampleWrite write = {}) {
    auto [tx, rx] = make_frame_channel();
    Pipeline p;
    p.shared = Shared::create(std::move(now));
    const std::uint32_t rate = frame_rate(fps);
    p.encoder = QY_MUST(spawn_encoder(
        EncoderJob{std::move(rx), output, rate, movie_timescale(rate), std::move(write), {}, {}, {}, {}}));
    return {std::move(p), std::move(tx)};
}

// An environment whose encoder thread tells `written` the duration of every
// sample it writes, so a test can follow a recording it started.
inline PipelineEnv counting_encoder(std::function<void(std::uint32_t duration)> written) {
    PipelineEnv env;
    env.spawn_encoder = [written = std::move(written)](EncoderJob job) {
        job.write = [written](mp4::Mp4Writer& writer, std::span<const std::uint8_t> bytes,
                              std::uint32_t duration, bool key) {
            written(duration);
            return writer.write_video_sample(bytes, duration, key);
        };
        return spawn_encoder(std::move(job));
    };
    return env;
}

}  // namespace qy::capture::video::recorder::test
