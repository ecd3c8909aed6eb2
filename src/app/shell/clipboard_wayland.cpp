// The Wayland clipboard through wl-clipboard's programs: wl-copy keeps
// serving what it was given after it returns, wl-paste prints the current
// content. Both are started with an argument vector, the data on their
// standard streams. A copied picture is encoded and handed to wl-copy on a
// thread of the service, so the caller never waits for the PNG; a newer
// copy replaces one still waiting, and reads wait for the copy in progress
// so a paste right after a copy gets what was copied.

#include "core/basics/child_process.hpp"
#include "app/shell/clipboard.hpp"
#include "app/shell/clipboard_p.hpp"

#include "core/basics/log.hpp"
#include "core/basics/utf8.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace qy::app::shell {

namespace child_process = core::child_process;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// wl-copy returns once it has read its input; wl-paste once the owner has
// answered. A hung owner must not hang the program.
constexpr auto k_time_limit = 10s;

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
    }
    return false;
}

class WaylandClipboard final : public ClipboardService {
public:
    WaylandClipboard() : m_writer([this] { write_images(); }) {}

    // A picture still waiting or being encoded is put on the clipboard
    // before the program goes: wl-copy serves it after we exit.
    ~WaylandClipboard() override {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_writer.join();
    }

    Result<std::optional<core::RgbaImage>> image() override {
        wait_for_copies();
        auto png = QY_TRY(paste("image/png", k_max_image_transfer));
        if (!png) return std::optional<core::RgbaImage>();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
        return std::optional<core::RgbaImage>(
            QY_TRY(decode_clipboard_png(std::span(bytes, png->size()))));
    }

    Result<std::optional<std::string>> text() override {
        wait_for_copies();
        auto text = QY_TRY(paste("text", k_max_text_transfer));
        if (!text) return std::optional<std::string>();
        return std::optional<std::string>(lossy_utf8(*text));
    }

    Result<void> set_text(std::string text) override {
        {
            // A picture not yet handed to wl-copy must not land after the text.
            std::lock_guard lock(m_mutex);
            ++m_generation;
            m_next.reset();
        }
        m_changed.notify_all();
        std::lock_guard copying(m_copying);
        return copy("text/plain;charset=utf-8", std::move(text));
    }

    Result<void> set_image(core::ImageRef picture) override {
        if (picture.image().empty()) return fail("image has no pixels");
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return fail("the clipboard is closing");
            m_next = Pending{++m_generation, std::move(picture)};
        }
        m_changed.notify_all();
        return ok();
    }

private:
    static Result<void> copy(const char* type, std::string data) {
        child_process::RunOptions options;
        options.input = std::move(data);
        options.time_limit = k_time_limit;
        auto done = child_process::run({"wl-copy", "--type", type}, options);
        if (!done) return fail("wl-copy could not be started: {}", done.error().to_string());
        if (!done->success()) return fail("wl-copy failed: {}", lossy_utf8(trimmed(done->err)));
        return ok();
    }

    // Nothing when the clipboard holds no content of the type.
    static Result<std::optional<std::string>> paste(const char* type, std::size_t max_bytes) {
        child_process::RunOptions options;
        options.time_limit = k_time_limit;
        options.max_output = max_bytes;
        auto done = child_process::run({"wl-paste", "--no-newline", "--type", type}, options);
        if (!done) return fail("wl-paste could not be started: {}", done.error().to_string());
        if (!done->success()) return std::optional<std::string>();
        return std::optional<std::string>(std::move(done->out));
    }

    static std::string trimmed(const std::string& s) {
        const auto b = s.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return {};
        return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
    }

    struct Pending {
        std::uint64_t generation = 0;
        core::ImageRef picture;
    };

    // The writer thread: the newest copied picture as a PNG into wl-copy.
    void write_images() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_next; });
            if (!m_next) return;  // stopping, nothing left to write
            Pending pending = std::move(*m_next);
            m_next.reset();
            m_busy = true;
            lock.unlock();
            auto done = write_image(pending);
            pending.picture = {};
            if (!done) log::error(k_clipboard_target, "copy image: {}", done.error().to_string());
            lock.lock();
            m_busy = false;
            m_changed.notify_all();
        }
    }

    Result<void> write_image(const Pending& pending) {
        auto png = QY_TRY(clipboard_png(pending.picture));
        std::string data(png.begin(), png.end());
        png = {};
        // Under the copy lock a newer copy either has not been made yet (it
        // then lands after this one) or has replaced this one.
        std::lock_guard copying(m_copying);
        {
            std::lock_guard lock(m_mutex);
            if (pending.generation != m_generation) return ok();
        }
        return copy("image/png", std::move(data));
    }

    // Until no picture waits to be handed to wl-copy.
    void wait_for_copies() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_next && !m_busy; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Pending> m_next;    // guarded by m_mutex
    std::uint64_t m_generation = 0;   // guarded by m_mutex; one per copy
    bool m_busy = false;              // guarded by m_mutex: a picture is being written
    bool m_stop = false;              // guarded by m_mutex
    std::mutex m_copying;             // one wl-copy at a time, in the order of the copies
    std::thread m_writer;
};

}  // namespace

Result<std::unique_ptr<ClipboardService>> open_wayland_clipboard() {
    if (!on_path("wl-copy") || !on_path("wl-paste"))
        return fail("wl-copy and wl-paste (package wl-clipboard) are not installed");
    return std::unique_ptr<ClipboardService>(std::make_unique<WaylandClipboard>());
}

}  // namespace qy::app::shell
