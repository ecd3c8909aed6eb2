#pragma once
// The 8K capture the clipboard rows share: a screen of panels, lines of
// small glyph-like marks and a noisy photo, alone or with 200 arrows,
// boxes, texts and step markers spread over it; and the X server they copy
// to (a private Xvfb unless QY_BENCH_DISPLAY or DISPLAY names one).

#include "core/model/document.hpp"
#include "core/basics/pixels.hpp"
#include "core/model/tools.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

extern char** environ;

namespace qy::bench {

class PrivateDisplay {
public:
    PrivateDisplay() {
        if (const char* d = std::getenv("QY_BENCH_DISPLAY"); d && *d) ::setenv("DISPLAY", d, 1);
        if (const char* d = std::getenv("DISPLAY"); d && *d) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        // -noreset: a server left without clients resets and refuses
        // connections meanwhile, which the next row's clipboard would hit.
        const char* argv[] = {"Xvfb", "-noreset", "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x720x24", "-nolisten", "tcp", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawnp(&m_xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~PrivateDisplay() {
        if (m_xvfb > 0) {
            ::kill(m_xvfb, SIGTERM);
            ::waitpid(m_xvfb, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

private:
    pid_t m_xvfb = 0;
};

// Sets DISPLAY for the rest of the run; the server lives until exit.
inline void use_display() { static PrivateDisplay display; }

inline const core::RgbaImage& screen_8k() {
    static const core::RgbaImage image = [] {
        const std::uint32_t w = 7680, h = 4320;
        auto img = core::RgbaImage::create(w, h).value();
        std::mt19937 rng(5);
        for (std::uint32_t y = 0; y < h; ++y) {
            std::uint8_t* row = img.row(y);
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t v = 245;
                if (x < 600) v = 40;
                if ((y % 28) >= 8 && (y % 28) < 22 && (x % 900) < 760 && (x * 7 + y * 3) % 11 < 3)
                    v = x < 600 ? 220 : 30;
                std::uint8_t r = v, g = v, b = v;
                if (x > 4800 && y > 2000) {
                    r = static_cast<std::uint8_t>((x / 9 + y / 13) % 200 + (rng() & 15));
                    g = static_cast<std::uint8_t>((x / 17) % 180 + (rng() & 15));
                    b = static_cast<std::uint8_t>((y / 11) % 160 + (rng() & 15));
                }
                row[4 * x] = r;
                row[4 * x + 1] = g;
                row[4 * x + 2] = b;
                row[4 * x + 3] = 255;
            }
        }
        return img;
    }();
    return image;
}

inline const core::Document& capture_8k_200() {
    static const core::Document doc = [] {
        auto d = core::Document::create(screen_8k());
        const core::Tool kinds[] = {core::Tool::Arrow, core::Tool::Shape, core::Tool::Text,
                                    core::Tool::Step};
        for (int i = 0; i < 200; ++i) {
            auto o = core::tools::default_proto(kinds[i % 4]).value();
            const float x = 200.0f + static_cast<float>((i * 577) % 7000);
            const float y = 150.0f + static_cast<float>((i * 331) % 3900);
            if (auto* t = std::get_if<core::TextObj>(&o.kind)) t->text = "Note " + std::to_string(i);
            o.kind.set_rect({x, y, 260, 120});
            d.add_object(std::move(o));
        }
        return d;
    }();
    return doc;
}

}  // namespace qy::bench
