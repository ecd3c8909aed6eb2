#pragma once
// The index file library.json: one pretty-printed JSON array of item
// records in the store's order. The reader takes records one by one, so one
// bad or unsafe record costs only itself.

#include "core/library/item.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::library {

// The whole index as written: two-space indent, every key of every record
// (absent values as null), "[]" for an empty list, no final newline.
std::string index_to_json(const std::vector<LibraryItem>& items);

struct SkippedRecord {
    std::size_t index = 0;  // position in the file's array
    std::string reason;     // the reader's message, or why the record is unsafe
};

struct IndexRead {
    std::vector<LibraryItem> items;
    // Records left out: unreadable ones ("missing field `height` at line 9
    // column 3"), and readable ones whose id or file could leave the root.
    std::vector<SkippedRecord> skipped;
    // Set when the text is not one JSON array of values: the parser's
    // message. `items` then holds the whole records before the fault.
    std::optional<std::string> error;

    bool complete() const { return !error && skipped.empty(); }
};

// Reads the index text. Items keep the file's order; their `file` is the
// normalised form. Never fails as a whole for a bad record alone.
IndexRead read_index(std::string_view text);

}  // namespace qy::core::library
