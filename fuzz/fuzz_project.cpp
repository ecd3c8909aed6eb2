// Project files from anywhere (opened by the user, found in the library):
// loading must fail cleanly or give a document that saves and loads back to
// the same document.json.

#include "core/document.hpp"
#include "core/document_json.hpp"
#include "core/project.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace project = qy::core::project;
    auto doc = project::from_bytes(std::span<const std::uint8_t>(data, size));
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
