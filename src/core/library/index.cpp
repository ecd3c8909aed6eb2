#include "core/library/index.hpp"

#include "core/json/json.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace qy::core::library {

std::string index_to_json(const std::vector<LibraryItem>& items) {
    json::Writer w(json::Form::Pretty, items.size() * 640 + 16);
    json::Codec<std::vector<LibraryItem>>::write(w, items);
    return std::move(w).text();
}

namespace {

std::size_t skip_ws(std::string_view text, std::size_t pos) {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t'))
        ++pos;
    return pos;
}

// The engine's own message for a text that is not one array of values.
std::string structure_error(std::string_view text) {
    json::ReadError err;
    json::Text src(text, err);
    const bool ok = src.peek() == json::Kind::Array ? src.skip() && src.finish()
                                                     : src.invalid_type("a sequence");
    if (ok) return "malformed index";  // not reached: the scan below agrees with the engine
    src.place();
    return json::detail::positioned_error(text, err).message();
}

// The message of a failed read at `base` in the whole text.
std::string record_error(std::string_view text, std::size_t base, json::ReadError err) {
    if (err.offset != json::ReadError::k_unplaced) err.offset += base;
    return json::detail::positioned_error(text, err).message();
}

std::string quoted(std::string_view s) {
    std::string out;
    json::append_quoted(out, s);
    return out;
}

// Why a readable record may not be used, or nothing.
std::optional<std::string> unsafe_reason(LibraryItem& item) {
    if (!is_valid_item_id(item.id)) return "unsafe id " + quoted(item.id);
    auto file = normalized_item_file(item.file);
    if (!file || !is_item_file(item.id, *file)) return "unsafe file " + quoted(item.file);
    item.file = std::move(*file);
    return std::nullopt;
}

}  // namespace

IndexRead read_index(std::string_view text) {
    IndexRead out;
    // A text cut short (a full disk, a copy broken off) keeps the whole
    // records before the cut.
    auto broken = [&] {
        out.error = structure_error(text);
        return std::move(out);
    };
    std::unordered_set<std::string> ids;
    std::size_t pos = skip_ws(text, 0);
    if (pos == text.size() || text[pos] != '[') return broken();
    pos = skip_ws(text, pos + 1);
    if (pos < text.size() && text[pos] == ']') {
        ++pos;
    } else {
        for (std::size_t index = 0;; ++index) {
            const std::string_view rest = text.substr(pos);
            json::ReadError err;
            json::Text src(rest, err);
            LibraryItem item;
            if (json::Codec<LibraryItem>::read(src, item)) {
                pos += src.offset();
                if (auto reason = unsafe_reason(item))
                    out.skipped.push_back({index, std::move(*reason)});
                else if (!ids.insert(item.id).second)
                    // Two records of one id would share one file and thumbnail.
                    out.skipped.push_back({index, "duplicate id " + quoted(item.id)});
                else
                    out.items.push_back(std::move(item));
            } else {
                src.place();
                out.skipped.push_back({index, record_error(text, pos, std::move(err))});
                // Step over the bad record; one that is not even a JSON value
                // breaks the whole file.
                json::ReadError skip_err;
                json::Text skipper(rest, skip_err);
                if (!skipper.skip()) return broken();
                pos += skipper.offset();
            }
            pos = skip_ws(text, pos);
            if (pos == text.size()) return broken();
            if (text[pos] == ',') {
                pos = skip_ws(text, pos + 1);
                continue;
            }
            if (text[pos] != ']') return broken();
            ++pos;
            break;
        }
    }
    if (skip_ws(text, pos) != text.size()) return broken();
    return out;
}

}  // namespace qy::core::library
