#pragma once
// What the Library view and the sidebar ask of the library: Query (nine
// filters), DateFilter with its calendar rules and SortOrder. The store's
// query and listings (store.hpp) walk the items with these.

#include "core/model/capture_metadata.hpp"
#include "core/library/item.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qy::core::library {

struct DateFilter {
    enum Kind : std::uint8_t { Any, Today, Yesterday, ThisWeek, ThisMonth, ThisYear, Month };

    DateFilter(Kind k = Any) : kind(k) {}  // NOLINT: DateFilter::Today reads as a filter
    // Only items created in this local month (1 = January).
    static DateFilter in_month(std::int32_t year, std::uint32_t month) {
        DateFilter f(Month);
        f.year = year;
        f.month = month;
        return f;
    }

    Kind kind = Any;
    std::int32_t year = 0;    // Month only
    std::uint32_t month = 0;  // Month only

    bool operator==(const DateFilter&) const = default;
};

enum class SortOrder : std::uint8_t { NewestFirst, OldestFirst, Name, Size };

struct Query {
    std::string text;                      // search words; empty: no text filter
    std::optional<std::string> app;        // exact app_name
    std::optional<std::string> website;    // exact website
    std::optional<std::string> tag;        // a tag equal in full lower case
    bool flagged_only = false;
    bool trash = false;                    // false: outside the trash; true: in it
    std::optional<ItemKind> kind;
    std::optional<CaptureType> capture_type;
    DateFilter date;

    bool operator==(const Query&) const = default;
};

struct MonthCount {
    std::int64_t year = 0;
    unsigned month = 1;
    std::size_t count = 0;

    bool operator==(const MonthCount&) const = default;
};

// Whether an item created at `created` passes the filter at `now`, each
// taken in its own offset. ThisWeek reaches back n × 24 hours from now, n
// being today's weekday (Monday = 1 … Sunday = 7).
bool date_matches(const DateFilter& filter, const LocalDateTime& created,
                  const LocalDateTime& now);

// Whether the item passes every filter of the query (the text words already
// split and lower-cased by search_words).
bool item_matches(const LibraryItem& item, const Query& q, const std::vector<std::string>& words,
                  const LocalDateTime& now);

// The full Unicode lower case of UTF-8 text (ill-formed bytes kept as they are).
std::string lower_case(std::string_view text);
// The lower-cased needle split at Unicode white space, without empty words.
std::vector<std::string> search_words(std::string_view text);
// What a text search looks in: display name, app, title, url, tags and the
// capture label joined with spaces, lower-cased.
std::string search_text(const LibraryItem& item);

}  // namespace qy::core::library
