#pragma once
// The X11 pointer query: one process-wide connection, opened on first use
// and reopened after any failure, serialised by its own mutex (it is polled
// from several threads many times a second).

#include <cstdint>
#include <optional>

namespace qy::capture::platform::x11 {

struct PointerState {
    std::int32_t root_x = 0;  // physical root-window pixels
    std::int32_t root_y = 0;
    std::uint16_t mask = 0;   // X11 key-and-button mask
};

// QueryPointer on the default screen's root; none without an X server or on
// any failed request (the connection is then dropped and the next call
// connects again).
std::optional<PointerState> query_pointer();

// Closes the stored connection (after a display change, and in tests that
// switch DISPLAY); the next query connects anew.
void drop_pointer_connection();

}  // namespace qy::capture::platform::x11
