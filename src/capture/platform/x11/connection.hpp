#pragma once
// Small xcb helpers shared by the X11 code: an owned connection to the default
// display with its root window, owned replies, atoms and text properties.
// Everything that reads from the server returns nothing on any failure: what
// comes from the server is outside input.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::capture::platform::x11 {

struct ConnectionDeleter {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using ConnectionPtr = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct Connection {
    ConnectionPtr conn;
    xcb_screen_t* screen = nullptr;  // owned by conn
    xcb_window_t root = 0;

    xcb_connection_t* get() const { return conn.get(); }
    bool broken() const { return !conn || xcb_connection_has_error(conn.get()) != 0; }
};

// A new connection to the display DISPLAY names and its default screen; none
// when connecting fails or the screen number is beyond the server's screens.
std::optional<Connection> connect_default();

// Call once at start, before any thread: libXau builds the default authority
// file's name in a static buffer with no lock, so the first two connects made
// at once from two threads can write through a buffer the other just freed.
// Building it here leaves later connects only reading it.
void settle_authority_name();

// InternAtom with only-if-exists: none for an error, a failed request or None.
std::optional<xcb_atom_t> atom(xcb_connection_t* c, std::string_view name);
// InternAtom that makes the atom when the server has none of that name yet.
std::optional<xcb_atom_t> make_atom(xcb_connection_t* c, std::string_view name);

// A property's raw value.
struct Property {
    xcb_atom_t type = 0;
    std::uint8_t format = 0;  // 8, 16 or 32
    std::vector<std::uint8_t> bytes;
};
// GetProperty (delete false) of at most `length_units` 32-bit units from
// offset 0; none on an error reply or a failed request.
std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                     xcb_atom_t type, std::uint32_t length_units);

// The property's value (any type, at most 4096 bytes) as UTF-8 with invalid
// sequences replaced; none when empty or unreadable.
std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property);

// The 32-bit values of a format-32 property of the given type (at most
// `max_values`); empty when absent, of another type or format.
std::vector<std::uint32_t> cardinal_list(xcb_connection_t* c, xcb_window_t w,
                                         xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t max_values);

// The class part of a WM_CLASS value ("term\0Term\0" gives "Term"); empty
// when the value holds no NUL.
std::string wm_class_name(std::string_view value);

// Removes trailing NUL characters.
std::string strip_trailing_nuls(std::string s);

}  // namespace qy::capture::platform::x11
