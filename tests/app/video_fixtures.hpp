#pragma once
// Videos for the video document's tests, made by our own encoder once per
// run: frame i shows its number as a colour (read back with number_of), so a
// thumbnail or a GIF frame tells which source frame it was made from. Also a
// scratch folder per test and a way to wait for a worker's job.

#include "app/model/job.hpp"
#include "capture/trim_fixtures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qy::app::video_tab::test {

namespace fs = std::filesystem;
using qy::capture::video::edit::trim_test::code_of;
using qy::capture::video::edit::trim_test::number_of;

// `frames` numbered frames at `fps`, w × h, every one a key frame when asked
// (so each can be decoded, or broken, on its own).
inline fs::path numbered_movie(const std::string& name, std::uint32_t frames, std::uint32_t fps,
                               std::uint32_t w, std::uint32_t h, bool every_key = false) {
    static std::map<std::string, fs::path> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const fs::path out = qy::capture::test::fixture_dir() / name;
    auto sink = QY_MUST(qy::capture::video::edit::EncodeSink::create(out, w, h, fps, fps * 1000));
    core::RgbaImage frame = QY_MUST(core::RgbaImage::create(w, h));
    for (std::uint32_t i = 0; i < frames; ++i) {
        frame.fill(code_of(i));
        QY_MUST(sink.push(frame, 1000, every_key));
    }
    auto writer = QY_MUST(std::move(sink).finish());
    QY_MUST(writer.write_file(out, capture::video::mp4::Flavour::Mp4));
    made[name] = out;
    return out;
}

// A fresh folder for one test, removed after it.
class Scratch {
public:
    Scratch() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                fmt::format("qy-video-{}-{}-{}", ::getpid(), test->test_suite_name(), test->name());
        for (char& c : m_name = m_dir.filename().string())
            if (c == '/') c = '_';
        m_dir = m_dir.parent_path() / m_name;
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    const fs::path& dir() const { return m_dir; }
    fs::path operator/(const std::string& name) const { return m_dir / name; }

private:
    fs::path m_dir;
    std::string m_name;
};

inline std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Counts wake-ups from any thread and lets the test wait for a number of them.
class WakeCounter {
public:
    std::function<void()> wake() {
        return [state = m_state] {
            std::lock_guard lock(state->mutex);
            ++state->count;
            state->changed.notify_all();
        };
    }
    // True when `n` wake-ups came within `seconds`.
    bool wait_for(int n, double seconds = 120) {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [&] { return m_state->count >= n; });
    }
    int count() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->count;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The VideoSaved results among the jobs sent so far: the path, or "failed: "
// and the message.
inline std::vector<std::string> saved_results(model::JobChannel& channel) {
    std::vector<std::string> out;
    for (auto& job : channel.drain()) {
        const auto* saved = std::get_if<model::job::VideoSaved>(&job);
        if (!saved) continue;
        if (!saved->result)
            out.push_back("failed: " + saved->result.error().to_string());
        else
            out.push_back(*saved->result);
    }
    return out;
}

}  // namespace qy::app::video_tab::test
