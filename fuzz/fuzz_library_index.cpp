// Library indexes from anywhere (a synced or copied library folder): the
// reader never crashes, every item it keeps has a safe id and its own file, and
// what it keeps is written and read back to the same items. Queries and the
// derived texts run over whatever it read.

#include "core/library/index.hpp"
#include "core/library/query.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
void check(bool ok) {
    if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace library = qy::core::library;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const library::IndexRead read = library::read_index(text);
    for (const library::LibraryItem& item : read.items) {
        check(library::is_valid_item_id(item.id));
        check(library::is_item_file(item.id, item.file));
        (void)item.display_name();
        (void)item.website();
        (void)library::search_text(item);
    }
    const library::IndexRead again = library::read_index(library::index_to_json(read.items));
    check(again.complete());
    check(again.items.size() == read.items.size());
    for (std::size_t i = 0; i < read.items.size(); ++i) {
        check(again.items[i] == read.items[i]);
    }
    (void)library::search_words(text.substr(0, 4096));
    return 0;
}
