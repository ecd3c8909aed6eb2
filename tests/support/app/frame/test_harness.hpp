#pragma once
// Drives windows of the frame layer from tests: draws frames on demand,
// injects input (into a window's own queue, or as real X events through
// XTest), reads the framebuffer back and finds widgets by id or label.

#include "app/frame/frame.hpp"
#include "app/frame/items.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

struct xcb_connection_t;

namespace qy::app::frame {

class Window;

class Harness {
public:
    // Needs a display ($DISPLAY, e.g. Xvfb); fails like the program would.
    static Result<std::unique_ptr<Harness>> create(FrameOptions options = {});
    ~Harness();

    Result<WindowId> open(const WindowOptions& options, AppFactory factory);
    Frame& frame() { return *m_frame; }
    Window& window(WindowId id);
    App& app(WindowId id);
    ImGuiContext* imgui(WindowId id);

    // Draws every window `n` times, needed or not.
    void draw(int n = 1);
    // Handles events and draws what needs drawing until nothing does (or
    // max_frames passes); returns the number of passes that drew.
    int settle(int max_passes = 20);

    // Synthetic input, queued as the window system would queue it.
    void move(WindowId id, float x, float y);
    void press(WindowId id, float x, float y, PointerButton b = PointerButton::Primary);
    void release(WindowId id, float x, float y, PointerButton b = PointerButton::Primary);
    // Move, press, release; then settles.
    void click(WindowId id, float x, float y, PointerButton b = PointerButton::Primary);
    // Two primary clicks that count as a double-click however long the
    // frames between them take (a loaded machine can outlast ImGui's 0.3 s).
    void double_click(WindowId id, float x, float y);
    // Clicks the middle of the widget recorded under `label`; false when
    // there is no such widget.
    bool click_item(WindowId id, std::string_view label);
    void key(WindowId id, Key key, Modifiers mods, bool pressed);
    void tap(WindowId id, Key key, Modifiers mods = {});  // press + release, settled
    void type(WindowId id, std::string_view utf8);
    void drop(WindowId id, std::vector<std::string> paths);
    void request_close(WindowId id);

    // Real X input at screen coordinates through XTest, then events pumped
    // until GLFW has delivered them.
    Result<void> x_move(int x, int y);
    Result<void> x_click(int x, int y, int button = 1);
    // One button or key (by X keysym, e.g. 0xffe1 for the left Shift)
    // going down or up, for drags and held modifiers.
    Result<void> x_button(int button, bool down);
    Result<void> x_key(std::uint32_t keysym, bool down);
    // The same input handled by the server but not yet read by the frame
    // layer, as input arriving while a frame is drawn: a frame drawn with
    // frame().draw_now() sees it only by polling the server. x_read()
    // reads all of it in one pass, as one frame would.
    Result<void> x_move_unread(int x, int y);
    Result<void> x_button_unread(int button, bool down);
    // Waits until the server has handled the input sent so far and the
    // frame layer has every event it caused, then draws what needs drawing.
    Result<void> x_read();
    // A property of the window's X window: as text (UTF-8 or Latin-1), or as
    // 32-bit items; empty when it is not set.
    Result<std::string> x_property_text(WindowId id, const char* name);
    Result<std::vector<std::uint32_t>> x_property32(WindowId id, const char* name);
    // The window's inner top-left on the screen.
    std::pair<int, int> screen_position(WindowId id);

    // Draws a frame and returns it as straight RGBA.
    Result<core::RgbaImage> screenshot(WindowId id);
    std::optional<ItemRecord> find(WindowId id, std::string_view label);

private:
    Harness() = default;
    Result<void> x_handled();

    std::unique_ptr<Frame> m_frame;
    xcb_connection_t* m_xcb = nullptr;
    std::uint32_t m_root = 0;
};

// Writes straight RGBA as a PNG file.
Result<void> write_png(const core::RgbaImage& image, const std::filesystem::path& path);
Result<core::RgbaImage> read_png(const std::filesystem::path& path);

}  // namespace qy::app::frame
