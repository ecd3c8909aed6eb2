#pragma once
// The PulseAudio test server (the one scripts/test.sh starts, named by
// PULSE_SERVER): whether it answers, and a pipe source fed a tone that
// stands for a microphone for as long as it lives.

#include "capture/audio_tone.hpp"
#include "capture/video/audio/host.hpp"
#include "support/run_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace qy::capture::test {

inline std::string run_output(const std::string& command) { return qy::test::shell_output(command); }

// Why the server cannot be used, or empty when it can.
inline std::string pulse_unavailable() {
    const char* server = std::getenv("PULSE_SERVER");
    if (!server || !*server) return "no PulseAudio test server (PULSE_SERVER unset)";
    auto host = video::audio::pulse_host();
    if (!host) return "PulseAudio does not answer: " + host.error().to_string();
    return {};
}

// A pipe source "qy_mic_{pid}" described as "QyTestMic", whose fifo lies in
// `folder`, fed a tone of `hz` until destroyed.
class PipeMicrophone {
public:
    PipeMicrophone(const std::filesystem::path& folder, double hz, std::uint32_t rate,
                   std::uint16_t channels) {
        const std::filesystem::path fifo = folder / "mic.fifo";  // the module makes it
        m_module = run_output(fmt::format(
            "pactl load-module module-pipe-source source_name=qy_mic_{} file={} format=s16le "
            "rate={} channels={} source_properties=device.description=QyTestMic",
            getpid(), fifo.string(), rate, channels));
        while (!m_module.empty() && std::isspace(static_cast<unsigned char>(m_module.back())))
            m_module.pop_back();
        if (m_module.empty()) return;
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return;
        m_feeder = std::thread([this, fd, hz, rate, channels] {
            // The source takes whatever the fifo holds at once, so the tone
            // is written at the pace of a real microphone (50 ms ahead).
            const auto begun = std::chrono::steady_clock::now();
            std::size_t at = 0;
            std::vector<std::int16_t> block;
            std::size_t sent = 0;  // bytes of `block` written
            while (!m_stop.load()) {
                const double due =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
                if (sent == block.size() * 2 && double(at) > (due + 0.05) * rate) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the test double's pacing: a real-time tone
                    continue;
                }
                if (sent == block.size() * 2) {
                    block = tone(hz, rate, channels, rate / 100, at);
                    at += rate / 100;
                    sent = 0;
                }
                pollfd p{fd, POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                const ssize_t w = write(fd, reinterpret_cast<const char*>(block.data()) + sent,
                                        block.size() * 2 - sent);
                if (w < 0) break;
                sent += static_cast<std::size_t>(w);
            }
            close(fd);
        });
    }
    PipeMicrophone(const PipeMicrophone&) = delete;
    PipeMicrophone& operator=(const PipeMicrophone&) = delete;
    ~PipeMicrophone() {
        stop_feeding();
        if (!m_module.empty()) (void)std::system(("pactl unload-module " + m_module).c_str());
    }

    // Whether the module loaded and is being fed.
    bool running() const { return m_feeder.joinable(); }
    void stop_feeding() {
        m_stop.store(true);
        if (m_feeder.joinable()) m_feeder.join();
    }

private:
    std::string m_module;
    std::thread m_feeder;
    std::atomic<bool> m_stop{false};
};

}  // namespace qy::capture::test
