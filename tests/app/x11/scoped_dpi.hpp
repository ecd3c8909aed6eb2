#pragma once
// The desktop's scale for a test: Xft.dpi in the root window's resource
// database, which GLFW reads when a program (or this one) starts. Removed
// again on destruction.

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace qy::app::test {

struct ScopedXftDpi {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    explicit ScopedXftDpi(int dpi) {
        const std::string text = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER,
                            XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(text.size()),
                            text.data());
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~ScopedXftDpi() {
        xcb_delete_property(c, root, XCB_ATOM_RESOURCE_MANAGER);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        xcb_disconnect(c);
    }
    ScopedXftDpi(const ScopedXftDpi&) = delete;
    ScopedXftDpi& operator=(const ScopedXftDpi&) = delete;
};

}  // namespace qy::app::test
