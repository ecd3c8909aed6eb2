/*
 * Opens an xcb connection to the default display and wraps the request and reply pairs the X11
 * code repeats. Atom and property reads send a request, wait for its reply, free the error and
 * give an empty result when no reply came. get_property is the base of text_property and
 * cardinal_list, which add decoding and type checks. No state is kept here; the caller owns the
 * connection.
 */
#include "capture/platform/x11/connection.hpp"

#include "core/export/filenames.hpp"

#include <X11/Xauth.h>

#include <cstring>

namespace qy::capture::platform::x11 {

std::optional<Connection> connect_default() {
    int screen_number = 0;
    // xcb_connect reports failure through the returned object's error state, and that object still
    // needs disconnecting, which the owning pointer does on the early return.
    ConnectionPtr conn(xcb_connect(nullptr, &screen_number));
    if (!conn || xcb_connection_has_error(conn.get())) return std::nullopt;
    if (screen_number < 0) return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.get()));
    // Each step moves one screen on, so number 2 takes two steps. rem is 0 past the last screen,
    // which the next check turns into none.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) return std::nullopt;
    Connection out;
    out.screen = it.data;
    out.root = it.data->root;
    out.conn = std::move(conn);
    return out;
}

void settle_authority_name() { (void)XauFileName(); }

namespace {

std::optional<xcb_atom_t> intern(xcb_connection_t* c, std::string_view name, bool only_if_exists) {
    auto cookie = xcb_intern_atom(c, only_if_exists ? 1 : 0, static_cast<std::uint16_t>(name.size()),
                                  name.data());
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, &err));
    std::free(err);
    // With only_if_exists the server answers an unknown name with None and no error, so None is
    // tested apart from a missing reply.
    if (!reply || reply->atom == XCB_ATOM_NONE) return std::nullopt;
    return reply->atom;
}

}  // namespace

std::optional<xcb_atom_t> atom(xcb_connection_t* c, std::string_view name) {
    return intern(c, name, true);
}

std::optional<xcb_atom_t> make_atom(xcb_connection_t* c, std::string_view name) {
    return intern(c, name, false);
}

std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                     xcb_atom_t type, std::uint32_t length_units) {
    auto cookie = xcb_get_property(c, 0, w, property, type, 0, length_units);
    xcb_generic_error_t* err = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &err));
    std::free(err);
    if (!reply) return std::nullopt;
    Property p;
    p.type = reply->type;
    p.format = reply->format;
    // The length is in bytes whatever the format: three format-32 items give 12. An absent
    // property still gets a reply, so the caller sees an empty Property, not none.
    const int len = xcb_get_property_value_length(reply.get());
    if (len > 0) {
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        p.bytes.assign(data, data + len);
    }
    return p;
}

std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w,
                                         xcb_atom_t property) {
    auto p = get_property(c, w, property, XCB_GET_PROPERTY_TYPE_ANY, 1024);
    if (!p || p->bytes.empty()) return std::nullopt;
    return core::export_::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(p->bytes.data()), p->bytes.size()));
}

std::vector<std::uint32_t> cardinal_list(xcb_connection_t* c, xcb_window_t w,
                                         xcb_atom_t property, xcb_atom_t type,
                                         std::uint32_t max_values) {
    std::vector<std::uint32_t> out;
    auto p = get_property(c, w, property, type, max_values);
    // On a type mismatch the server replies with the real type and no bytes, so a reply alone
    // proves nothing.
    if (!p || p->format != 32 || p->type != type) return out;
    out.resize(p->bytes.size() / 4);
    // xcb hands format-32 values over in the client's byte order.
    if (!out.empty()) std::memcpy(out.data(), p->bytes.data(), out.size() * 4);
    return out;
}

std::string wm_class_name(std::string_view value) {
    const auto first = value.find('\0');
    // In "term\0Term\0" the first NUL is at 4, and the rest is cut at its next NUL. Without a
    // second NUL the whole rest is the class.
    if (first == std::string_view::npos) return {};
    const auto rest = value.substr(first + 1);
    return std::string(rest.substr(0, rest.find('\0')));
}

std::string strip_trailing_nuls(std::string s) {
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

}  // namespace qy::capture::platform::x11
