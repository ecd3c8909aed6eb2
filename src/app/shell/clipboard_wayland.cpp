// The Wayland clipboard through wl-clipboard's programs: wl-copy keeps
// serving what it was given after it returns, wl-paste prints the current
// content. Both are started with an argument vector, the data on their
// standard streams.

#include "app/shell/child_process.hpp"
#include "app/shell/clipboard_p.hpp"

#include "core/utf8.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace qy::app::shell {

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
    Result<std::optional<core::RgbaImage>> image() override {
        auto png = QY_TRY(paste("image/png", k_max_image_transfer));
        if (!png) return std::optional<core::RgbaImage>();
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(png->data());
        return std::optional<core::RgbaImage>(
            QY_TRY(decode_clipboard_png(std::span(bytes, png->size()))));
    }

    Result<std::optional<std::string>> text() override {
        auto text = QY_TRY(paste("text", k_max_text_transfer));
        if (!text) return std::optional<std::string>();
        return std::optional<std::string>(lossy_utf8(*text));
    }

    Result<void> set_text(std::string text) override {
        return copy("text/plain;charset=utf-8", std::move(text));
    }

    Result<void> set_image(core::RgbaImage image) override {
        auto png = QY_TRY(encode_clipboard_png(image));
        return copy("image/png", std::string(png.begin(), png.end()));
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
};

}  // namespace

Result<std::unique_ptr<ClipboardService>> open_wayland_clipboard() {
    if (!on_path("wl-copy") || !on_path("wl-paste"))
        return fail("wl-copy and wl-paste (package wl-clipboard) are not installed");
    return std::unique_ptr<ClipboardService>(std::make_unique<WaylandClipboard>());
}

}  // namespace qy::app::shell
