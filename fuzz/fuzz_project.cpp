// Project files from anywhere (opened by the user, found in the library):
// loading must fail cleanly or give a document that saves and loads back to
// the same document.json.
//
// An input that starts like a ZIP archive is read as one. Any other input is
// a list of entries, packed into a fresh archive with correct checksums, so
// mutations reach the JSON and PNG readers instead of stopping at a CRC:
//   repeated: name length (1 byte), name, method (1 byte: odd = deflate),
//             data length (3 bytes, little-endian), data

#include "core/model/document.hpp"
#include "core/model/document_json.hpp"
#include "core/formats/project.hpp"
#include "core/formats/zip.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

namespace project = qy::core::project;
namespace zip = qy::core::zip;

std::vector<std::uint8_t> repack(std::span<const std::uint8_t> in) {
    zip::Writer writer;
    std::size_t pos = 0;
    while (pos < in.size()) {
        const std::size_t name_len = in[pos++];
        if (in.size() - pos < name_len + 4) break;
        const std::string name(reinterpret_cast<const char*>(in.data() + pos), name_len);
        pos += name_len;
        const auto method = (in[pos++] & 1) ? zip::Method::Deflate : zip::Method::Stored;
        std::size_t len = in[pos] | std::size_t{in[pos + 1]} << 8 | std::size_t{in[pos + 2]} << 16;
        pos += 3;
        if (len > in.size() - pos) len = in.size() - pos;
        if (!writer.add(name, in.subspan(pos, len), method)) break;
        pos += len;
    }
    auto bytes = writer.finish();
    return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    std::vector<std::uint8_t> packed;
    if (!(size >= 2 && data[0] == 'P' && data[1] == 'K')) {
        packed = repack(input);
        input = packed;
    }
    auto doc = project::from_bytes(input);
    if (!doc) return 0;
    if (doc->revision() != 1 || doc->saved_revision() != 1 || !doc->dirty().is_full()) std::abort();
    for (const qy::core::ImageRef* r : doc->image_refs())
        if (!project::is_safe_asset_id(r->id())) return 0;  // rewritten under fresh ids
    auto bytes = project::to_bytes(*doc);
    if (!bytes) std::abort();
    auto again = project::from_bytes(*bytes);
    if (!again) std::abort();
    if (qy::core::document_to_json(*again) != qy::core::document_to_json(*doc)) std::abort();
    return 0;
}
