// The X test binaries connect from several threads, as the program does; the
// authority file's name is settled before any of them starts, as the
// program's own start settles it.

#include "capture/platform/x11/connection.hpp"

namespace {

const bool k_settled = [] {
    qy::capture::platform::x11::settle_authority_name();
    return true;
}();

}  // namespace
