#pragma once
// Child windows a window shows from its own frame (a frame round a region,
// a drawing surface over it), and moving, resizing and raising an open
// window. On X11 and XWayland a child can stay off the taskbar and let the
// pointer through to what lies below.

#include "app/frame/frame.hpp"

#include <functional>
#include <string_view>

namespace qy::app::frame {

struct ChildOptions {
    WindowOptions window;
    bool taskbar = true;             // false: no taskbar or pager entry
    bool mouse_passthrough = false;  // pointer input goes to what lies below
};

// Shows the child `id` of the calling window for this frame: opened on first
// use, moved and resized to the options when they change, and drawn now by
// `contents` with the child's own context. The children a frame of the
// caller does not show are closed after it, and all of them with it. False
// when the window cannot be opened.
bool show_child(Context& ctx, std::string_view id, const ChildOptions& options,
                const std::function<void(Context&)>& contents);

// As show_child with contents that fill the child's whole area with `color`
// (opaque; its alpha is not used). On X11 the child is a window the server
// paints, without a GL or toolkit context, so it opens far sooner;
// elsewhere it is a child drawn as show_child draws one. Recoloured and
// moved in place from frame to frame.
bool show_solid_child(Context& ctx, std::string_view id, const ChildOptions& options, ImU32 color);

// Hides the child `id` now, before the frame ends, and closes it after the
// frame: what another program reads of the screen from now on no longer
// shows it. The next show_child opens it anew.
void hide_child(Context& ctx, std::string_view id);

// The window's outer top-left (window-system units), its inner size (points).
void set_outer_position(Context& ctx, int x, int y);
void set_inner_size(Context& ctx, float width, float height);
// Above its siblings, the keyboard focus left where it is.
void raise(Context& ctx);
// Keeps the window above its child `id` while the child is open (as the
// child's transient, which window managers honour where they refuse a
// raise): a child covering the whole screen leaves the window's controls
// on top. Nothing when there is no such child.
void keep_above_child(Context& ctx, std::string_view id);

}  // namespace qy::app::frame
