/*
 * Drives the frame layer's windows from a test along two routes. Synthetic events go straight into
 * a window's own queue and take effect when the frame is next pumped, by settle() or draw(). Real
 * input goes out through XTest on a separate XCB connection and comes back to the program over
 * GLFW's connection, so x_read() has to wait on both, in that order, before it pumps. Properties
 * are read over the XCB connection too, while screenshots come from the frame itself. The PNG
 * functions at the end stand apart and need no window.
 */
#include "app/frame/test_harness.hpp"

#include "app/frame/window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <png.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstring>

// GLFW's native access, declared here because its header pulls in Xlib
// extension headers the build does not otherwise need.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);
// Xlib's Display is a typedef of struct _XDisplay, so this matches the library's function without
// Xlib's header.
extern "C" struct _XDisplay* glfwGetX11Display(void);
extern "C" int XSync(struct _XDisplay* display, int discard);

namespace qy::app::frame {
namespace {

// GLFW key codes for the keys tests press, so ImGui widgets see them too.
int glfw_code(Key key) {
    // The three ranges are mapped by offset, so A to Z, Num0 to Num9 and F1 to F12 must each stay
    // consecutive in Key, as they are in GLFW: Key::C lies 2 after Key::A and gives GLFW_KEY_A +
    // 2, which is GLFW_KEY_C.
    const int k = static_cast<int>(key);
    if (k >= static_cast<int>(Key::A) && k <= static_cast<int>(Key::Z))
        return GLFW_KEY_A + (k - static_cast<int>(Key::A));
    if (k >= static_cast<int>(Key::Num0) && k <= static_cast<int>(Key::Num9))
        return GLFW_KEY_0 + (k - static_cast<int>(Key::Num0));
    if (k >= static_cast<int>(Key::F1) && k <= static_cast<int>(Key::F12))
        return GLFW_KEY_F1 + (k - static_cast<int>(Key::F1));
    switch (key) {
        case Key::Escape:
            return GLFW_KEY_ESCAPE;
        case Key::Enter:
            return GLFW_KEY_ENTER;
        case Key::Tab:
            return GLFW_KEY_TAB;
        case Key::Backspace:
            return GLFW_KEY_BACKSPACE;
        case Key::Delete:
            return GLFW_KEY_DELETE;
        case Key::Left:
            return GLFW_KEY_LEFT;
        case Key::Right:
            return GLFW_KEY_RIGHT;
        case Key::Up:
            return GLFW_KEY_UP;
        case Key::Down:
            return GLFW_KEY_DOWN;
        case Key::Space:
            return GLFW_KEY_SPACE;
        case Key::Minus:
            return GLFW_KEY_MINUS;
        // GLFW names keys by their place on a US keyboard, where plus is the shifted equals key,
        // so both share one code.
        case Key::Equals:
        case Key::Plus:
            return GLFW_KEY_EQUAL;
        case Key::Comma:
            return GLFW_KEY_COMMA;
        default:
            // The value of GLFW_KEY_UNKNOWN.
            return -1;
    }
}

}  // namespace

Result<std::unique_ptr<Harness>> Harness::create(FrameOptions options) {
    // The constructor is private, so make_unique cannot reach it. With the pointer owning the
    // harness from the start, each early return below runs the destructor and closes what was
    // opened.
    std::unique_ptr<Harness> h(new Harness());
    h->m_frame = QY_TRY(Frame::create(std::move(options)));
    int screen = 0;
    h->m_xcb = xcb_connect(nullptr, &screen);
    // xcb_connect does not return null on failure but a connection in an error state, which still
    // has to be disconnected; the destructor does that.
    if (xcb_connection_has_error(h->m_xcb)) return fail("cannot connect to the X server for XTest");
    // The display name can select a screen other than the first, so the iterator steps on to it.
    // Its root window is what x_move() coordinates are relative to.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(h->m_xcb));
    for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
    h->m_root = it.data->root;
    // A key held down longer than the server's repeat delay repeats: on a
    // loaded machine a press and its release can be a second apart, and the
    // program would see the key twice.
    const std::uint32_t repeat_off = XCB_AUTO_REPEAT_MODE_OFF;
    xcb_change_keyboard_control(h->m_xcb, XCB_KB_AUTO_REPEAT_MODE, &repeat_off);
    // Sends the request and waits for it, so that repeat is off before a test presses its first
    // key.
    QY_TRY(h->x_handled());
    return h;
}

Harness::~Harness() {
    m_frame.reset();
    // Null when Frame::create() failed, since the connection is made after it.
    if (m_xcb) xcb_disconnect(m_xcb);
}

Result<WindowId> Harness::open(const WindowOptions& options, AppFactory factory) {
    return m_frame->open_window(options, std::move(factory));
}

// The id must name a window the frame still has; app(), imgui() and the input methods rely on this
// check too.
Window& Harness::window(WindowId id) {
    Window* w = m_frame->window(id);
    QY_ASSERT(w);
    return *w;
}

App& Harness::app(WindowId id) { return *window(id).app(); }
ImGuiContext* Harness::imgui(WindowId id) { return window(id).imgui(); }

void Harness::draw(int n) {
    for (int i = 0; i < n; ++i) m_frame->pump(Frame::Redraw::All);
}

int Harness::settle(int max_passes) {
    int drew = 0;
    for (int i = 0; i < max_passes; ++i) {
        // Whether a pass drew is read from the frame counter, as pump() is not asked. If two
        // passes draw and the third does not, the result is 2. The limit ends the loop for a
        // window that keeps asking to be redrawn, so a result equal to max_passes does not show
        // that things are quiet.
        const auto before = m_frame->stats().frames;
        m_frame->pump(Frame::Redraw::Due);
        if (m_frame->stats().frames == before) break;
        ++drew;
    }
    return drew;
}

// Only queues the event, as press() and release() do: a test that calls them directly has to
// settle() or draw() before it looks at the outcome.
void Harness::move(WindowId id, float x, float y) {
    Event e;
    e.kind = Event::Kind::PointerMoved;
    e.x = x, e.y = y;
    window(id).push_event(std::move(e));
}

void Harness::press(WindowId id, float x, float y, PointerButton b) {
    Event e;
    e.kind = Event::Kind::PointerButton;
    e.button = b;
    e.pressed = true;
    e.x = x, e.y = y;
    window(id).push_event(std::move(e));
}

void Harness::release(WindowId id, float x, float y, PointerButton b) {
    Event e;
    e.kind = Event::Kind::PointerButton;
    e.button = b;
    e.pressed = false;
    e.x = x, e.y = y;
    window(id).push_event(std::move(e));
}

void Harness::click(WindowId id, float x, float y, PointerButton b) {
    move(id, x, y);
    // Lets the window handle the move first, so that what lies under the pointer is up to date
    // when the button goes down.
    settle();
    press(id, x, y, b);
    release(id, x, y, b);
    settle();
}

void Harness::double_click(WindowId id, float x, float y) {
    // What a test checks is what a double-click does, not how quick it must
    // be: the window's double-click time is stretched for these two clicks.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    // GetIO() works on the current context, and each context has its own double-click time, so the
    // window's context is made current for the change and the earlier one put back before anything
    // is pumped.
    ImGui::SetCurrentContext(imgui(id));
    ImGuiIO& io = ImGui::GetIO();
    const float kept = io.MouseDoubleClickTime;
    io.MouseDoubleClickTime = 5.0f;
    ImGui::SetCurrentContext(previous);
    move(id, x, y);
    settle();
    // ImGui also wants the two clicks close together in space, so both land on the same point with
    // no move between them.
    for (int i = 0; i < 2; ++i) {
        press(id, x, y);
        release(id, x, y);
        settle();
    }
    // Read again, because the frames drawn since may have left another context current.
    previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(imgui(id));
    ImGui::GetIO().MouseDoubleClickTime = kept;
    ImGui::SetCurrentContext(previous);
}

bool Harness::click_item(WindowId id, std::string_view label) {
    auto item = find(id, label);
    if (!item) return false;
    click(id, item->box.x + item->box.w / 2, item->box.y + item->box.h / 2);
    return true;
}

void Harness::key(WindowId id, Key key, Modifiers mods, bool pressed) {
    Event e;
    e.kind = Event::Kind::Key;
    e.key = key;
    // The event carries the key both as Key and as GLFW's code; a key that glfw_code() does not
    // map goes in with -1.
    e.code = glfw_code(key);
    e.modifiers = mods;
    e.pressed = pressed;
    window(id).push_event(std::move(e));
}

void Harness::tap(WindowId id, Key k, Modifiers mods) {
    key(id, k, mods, true);
    key(id, k, mods, false);
    settle();
}

void Harness::type(WindowId id, std::string_view utf8) {
    // One event a character, as GLFW delivers them.
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: 0x41 is a character of one byte, 0xC3 starts one of two,
        // 0xE2 of three and 0xF0 of four. The text must be valid UTF-8, since a stray continuation
        // byte would be taken for a lead byte. A character cut off at the end yields just the
        // bytes there are.
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        Event e;
        e.kind = Event::Kind::Text;
        e.text = std::string(utf8.substr(i, len));
        window(id).push_event(std::move(e));
        i += len;
    }
    settle();
}

// Nothing is pumped here, so the caller settles when the drop should take effect.
void Harness::drop(WindowId id, std::vector<std::string> paths) {
    for (auto& p : paths) window(id).push_drop(std::move(p));
}

void Harness::request_close(WindowId id) { window(id).request_close(); }

namespace {

// Gives back the raw bytes, and in `format` the bits per item (8, 16 or 32), or 0 when the
// property is not set. A property that is not set is an empty result, not an error.
Result<std::vector<std::uint8_t>> read_property(xcb_connection_t* c, std::uint32_t window,
                                                const char* name, std::uint8_t& format) {
    auto* atom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    if (!atom) return fail("cannot look up the atom {}", name);
    // XCB replies are allocated with malloc and belong to the caller, so the id is copied out
    // before the reply is freed.
    const xcb_atom_t a = atom->atom;
    free(atom);
    std::vector<std::uint8_t> out;
    format = 0;
    // The lookup asks for existing atoms only. A name the server has never seen gives no atom, so
    // no window can have that property.
    if (a == XCB_ATOM_NONE) return out;
    // The length limit counts units of four bytes, so 1 << 24 allows 64 MiB. The 0 after the
    // connection leaves the property in place.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 24), nullptr);
    if (!reply) return fail("cannot read the property {}", name);
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
    const int len = xcb_get_property_value_length(reply);
    format = reply->format;
    // The data lies inside the reply, so it is copied before the free. The length is already in
    // bytes: two 32-bit items give 8.
    out.assign(data, data + len);
    free(reply);
    return out;
}

}  // namespace

Result<std::string> Harness::x_property_text(WindowId id, const char* name) {
    std::uint8_t format = 0;
    // X ids fit in 32 bits, so the cast from GLFW's unsigned long loses nothing.
    const auto bytes = QY_TRY(read_property(
        m_xcb, static_cast<std::uint32_t>(glfwGetX11Window(window(id).glfw())), name, format));
    return std::string(bytes.begin(), bytes.end());
}

Result<std::vector<std::uint32_t>> Harness::x_property32(WindowId id, const char* name) {
    std::uint8_t format = 0;
    const auto bytes = QY_TRY(read_property(
        m_xcb, static_cast<std::uint32_t>(glfwGetX11Window(window(id).glfw())), name, format));
    // XCB hands over 32-bit items as four bytes each, unlike Xlib, which widens them to long. The
    // named property should therefore be one of format 32.
    std::vector<std::uint32_t> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

std::pair<int, int> Harness::screen_position(WindowId id) {
    int x = 0, y = 0;
    glfwGetWindowPos(window(id).glfw(), &x, &y);
    return {x, y};
}

Result<void> Harness::x_handled() {
    xcb_flush(m_xcb);
    // A round trip: the server has handled the fake input once it answers.
    free(xcb_get_input_focus_reply(m_xcb, xcb_get_input_focus(m_xcb), nullptr));
    // The reply is null when the connection is broken, which free() accepts, so the failure is
    // noticed here.
    if (xcb_connection_has_error(m_xcb)) return fail("the XTest connection broke");
    return ok();
}

Result<void> Harness::x_read() {
    // This has to come first: the server keeps no order between two connections, so it could
    // answer GLFW's round trip before it had seen the fake input.
    QY_TRY(x_handled());
    // A round trip on GLFW's own connection: the server answers it only
    // after the events the fake input caused, so they are all queued there
    // now, and one pump routes them.
    XSync(glfwGetX11Display(), 0);
    m_frame->pump(Frame::Redraw::Due);
    settle();
    return ok();
}

Result<void> Harness::x_move(int x, int y) {
    QY_TRY(x_move_unread(x, y));
    return x_read();
}

Result<void> Harness::x_move_unread(int x, int y) {
    // The 0 after the event type makes the coordinates absolute on the root window instead of
    // relative to the pointer. They travel as 16-bit values, so they must lie within -32768 to
    // 32767.
    xcb_test_fake_input(m_xcb, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    return x_handled();
}

Result<void> Harness::x_button_unread(int button, bool down) {
    // A button event carries no position: it lands wherever the pointer is, so a move comes first.
    // X numbers the buttons 1 left, 2 middle, 3 right.
    xcb_test_fake_input(m_xcb, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE,
                        static_cast<std::uint8_t>(button), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    return x_handled();
}

Result<void> Harness::x_click(int x, int y, int button) {
    QY_TRY(x_move(x, y));
    const auto b = static_cast<std::uint8_t>(button);
    xcb_test_fake_input(m_xcb, XCB_BUTTON_PRESS, b, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Reading between press and release lets the program handle the press in a pass of its own.
    QY_TRY(x_read());
    xcb_test_fake_input(m_xcb, XCB_BUTTON_RELEASE, b, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    return x_read();
}

Result<void> Harness::x_button(int button, bool down) {
    QY_TRY(x_button_unread(button, down));
    return x_read();
}

// XTest takes keycodes, not keysyms, so the server's current mapping is searched for a key that
// carries the keysym.
Result<void> Harness::x_key(std::uint32_t keysym, bool down) {
    const xcb_setup_t* setup = xcb_get_setup(m_xcb);
    const std::uint8_t lo = setup->min_keycode, hi = setup->max_keycode;
    auto* reply = xcb_get_keyboard_mapping_reply(
        m_xcb, xcb_get_keyboard_mapping(m_xcb, lo, static_cast<std::uint8_t>(hi - lo + 1)), nullptr);
    if (!reply) return fail("cannot read the keyboard mapping");
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    const int n = xcb_get_keyboard_mapping_keysyms_length(reply);
    std::uint8_t code = 0;
    // The table lists `per` keysyms for each keycode in turn, so i / per counts keycodes from lo:
    // with lo 8 and per 7, index 300 gives 8 + 42 = 50. A match in a shifted column gives the same
    // key, and holding Shift is left to the caller.
    for (int i = 0; i < n && code == 0; ++i)
        if (syms[i] == keysym) code = static_cast<std::uint8_t>(lo + i / per);
    free(reply);
    // X keycodes start at 8, so 0 can stand for not found.
    if (code == 0) return fail("no key produces that keysym");
    xcb_test_fake_input(m_xcb, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    return x_read();
}

Result<core::RgbaImage> Harness::screenshot(WindowId id) {
    // Without a fresh frame the pixels read back would be those of an earlier one.
    m_frame->draw_now(id);
    return m_frame->read_pixels(id);
}

std::optional<ItemRecord> Harness::find(WindowId id, std::string_view label) {
    return find_item(imgui(id), label);
}

Result<void> write_png(const core::RgbaImage& image, const std::filesystem::path& path) {
    png_image png;
    // libpng wants the struct zeroed and its version set before the first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width();
    png.height = image.height();
    png.format = PNG_FORMAT_RGBA;
    // A row stride of 0 means rows packed without padding, four bytes a pixel here.
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.data(), 0, nullptr))
        return fail("writing {}: {}", path.string(), png.message);
    return ok();
}

Result<core::RgbaImage> read_png(const std::filesystem::path& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return fail("reading {}: {}", path.string(), png.message);
    // Set after the header is read, this asks libpng to convert whatever the file holds to RGBA,
    // which is what the buffer below is sized for.
    png.format = PNG_FORMAT_RGBA;
    auto img = core::RgbaImage::create(png.width, png.height);
    if (!img) {
        // An opened image keeps its read state until png_image_finish_read() releases it, on
        // success or failure; leaving before that call means freeing it by hand.
        png_image_free(&png);
        return std::move(img).error();
    }
    if (!png_image_finish_read(&png, nullptr, img->data(), 0, nullptr))
        return fail("reading {}: {}", path.string(), png.message);
    return img;
}

}  // namespace qy::app::frame
