#pragma once
// document.json: the stored form of a Document — base, objects, effects,
// canvas colour, metadata and next id. Pixels are not in it; every image is
// its id, read back as a 1 × 1 placeholder for the project reader to fill.

#include "core/model/document.hpp"
#include "core/basics/error.hpp"

#include <string>
#include <string_view>

namespace qy::core {

// Pretty JSON, two-space indent, no line break after the closing brace.
std::string document_to_json(const Document& doc);

// Reads the whole text as one document record. The result has revision and
// saved revision 0, a Clean region and no history; errors carry the JSON
// reader's message and position.
Result<Document> document_from_json(std::string_view text);

}  // namespace qy::core
