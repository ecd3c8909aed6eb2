#pragma once
// A screen-like clip for the video rows, and ffmpeg's libx264 fed the same
// frames through a pipe: the peer of our encoding rows.

#include "core/basics/error.hpp"
#include "core/basics/pixels.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qy::bench {

using qy::core::RgbaImage;

// A desktop: a flat background, a side panel, title bars and a document
// window whose text scrolls up by 3 rows a frame, and a pointer moving
// across. Frame i is built from a tall page without arithmetic per pixel,
// so making it costs about one copy of the frame.
class ScreenClip {
public:
    ScreenClip(std::uint32_t w, std::uint32_t h, std::uint32_t frames)
        : m_w(w), m_h(h), m_doc_x(w / 5), m_doc_y(h / 10), m_doc_w(w * 3 / 5), m_doc_h(h * 8 / 10) {
        m_desktop = QY_MUST(RgbaImage::create(w, h));
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool panel = x < w / 8;
                const bool bar =
                    y >= m_doc_y - 30 && y < m_doc_y && x >= m_doc_x && x < m_doc_x + m_doc_w;
                const std::uint8_t c = panel ? 44 : 0;
                std::uint8_t* p = m_desktop.row(y) + std::size_t{x} * 4;
                p[0] = bar ? 60 : static_cast<std::uint8_t>(30 + c + y * 40 / h);
                p[1] = bar ? 90 : static_cast<std::uint8_t>(70 + c + y * 30 / h);
                p[2] = bar ? 160 : static_cast<std::uint8_t>(120 + c);
                p[3] = 255;
                if (panel && (y / 48) % 2 == 0 && (y % 48) > 12 && (y % 48) < 36 && x > 16 &&
                    x < w / 8 - 16)
                    p[0] = p[1] = p[2] = 200;
            }
        // The document: lines of word-like marks on white, with a heading
        // every 12 lines, tall enough to scroll the whole clip.
        const std::uint32_t page_rows = m_doc_h + 3 * frames;
        m_page = QY_MUST(RgbaImage::create(m_doc_w, page_rows));
        std::uint32_t seed = 12345;
        for (std::uint32_t y = 0; y < page_rows; ++y) {
            const std::uint32_t line = y / 22, in_line = y % 22;
            seed = seed * 1103515245u + 12345u;
            for (std::uint32_t x = 0; x < m_doc_w; ++x) {
                std::uint8_t* p = m_page.row(y) + std::size_t{x} * 4;
                const std::uint32_t word = (x + line * 37) / 53;
                const bool ink = in_line > 4 && in_line < 17 && x > 24 && x < m_doc_w - 24 &&
                                 ((x + line * 37) % 53) < 44 &&
                                 ((word * 2654435761u) >> 7) % 7 != 0 && ((x * 7 + y * 3) % 5) != 0;
                const bool heading = line % 12 == 0;
                const std::uint8_t v = ink ? (heading ? 20 : 50) : 255;
                p[0] = heading && ink ? 30 : v;
                p[1] = heading && ink ? 60 : v;
                p[2] = heading && ink ? 140 : v;
                p[3] = 255;
            }
        }
    }

    std::uint32_t width() const { return m_w; }
    std::uint32_t height() const { return m_h; }

    void frame(std::uint32_t i, std::uint8_t* out) const {
        std::memcpy(out, m_desktop.data(), m_desktop.bytes().size());
        const std::size_t stride = std::size_t{m_w} * 4;
        for (std::uint32_t y = 0; y < m_doc_h; ++y)
            std::memcpy(out + (m_doc_y + y) * stride + std::size_t{m_doc_x} * 4,
                        m_page.row(y + 3 * i), std::size_t{m_doc_w} * 4);
        // A 12 × 18 pointer on a diagonal path.
        const std::uint32_t px = (200 + 7 * i) % (m_w - 20), py = (150 + 4 * i) % (m_h - 20);
        for (std::uint32_t y = 0; y < 18; ++y)
            for (std::uint32_t x = 0; x <= y * 12 / 18; ++x) {
                std::uint8_t* p = out + (py + y) * stride + std::size_t{px + x} * 4;
                const bool edge = x == 0 || x == y * 12 / 18 || y == 17;
                p[0] = p[1] = p[2] = edge ? 0 : 255;
            }
    }

private:
    std::uint32_t m_w, m_h;
    std::uint32_t m_doc_x, m_doc_y, m_doc_w, m_doc_h;
    RgbaImage m_desktop;
    RgbaImage m_page;
};

// Runs ffmpeg's libx264 (preset ultrafast, `threads` or its own choice when
// null) over the clip's first `frames` frames, written to its standard
// input from another thread, into `output` ("-f null -" when empty). An
// empty text on success, else what failed.
inline std::string run_x264(const ScreenClip& clip, std::uint32_t frames, const char* threads,
                            const std::string& output = {}) {
    const std::uint32_t w = clip.width(), h = clip.height();
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string count = std::to_string(frames);
    std::vector<std::string> args = {"ffmpeg",   "-nostdin", "-v",      "error",   "-f",
                                     "rawvideo", "-pix_fmt", "rgba",    "-s",      size,
                                     "-r",       "30",       "-i",      "pipe:0",  "-frames:v",
                                     count,      "-c:v",     "libx264", "-preset", "ultrafast"};
    if (threads) args.insert(args.end(), {"-threads", threads});
    if (output.empty())
        args.insert(args.end(), {"-f", "null", "-"});
    else
        args.insert(args.end(), {"-y", output});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return "ffmpeg not found";
    }
    std::thread writer([&] {
        std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);
        for (std::uint32_t i = 0; i < frames; ++i) {
            clip.frame(i, frame.data());
            for (std::size_t done = 0; done < frame.size();) {
                const ssize_t n = write(fds[1], frame.data() + done, frame.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        }
    });
    writer.join();
    close(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ffmpeg failed";
    return {};
}

}  // namespace qy::bench
