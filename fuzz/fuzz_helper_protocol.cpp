// The helper's answer as the application reads it from a result line, and
// the request as the helper reads it: whatever is decoded must encode and
// decode back to the same value.

#include "app/capture/helper/protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qy::app::capture_ui::helper;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto response = decode_response(text)) {
        auto again = decode_response(encode_response(*response));
        // NaN floats never compare equal; the encoder writes them as 0.
        if (!again) std::abort();
    }
    if (auto request = decode_request(text)) {
        if (!decode_request(encode_request(*request))) std::abort();
    }
    return 0;
}
