/*
 * Selects, sorts and counts the library's items. A query's text is lower-cased and split into
 * words once; each item then meets the cheaper filters first and the search through its joined
 * texts only if it passes them. Words, searched texts, tags and sort names share the same
 * lower-casing, so both sides of a comparison are folded alike, and pure ASCII text takes a
 * shortcut past ICU. Query results and the pinned list are pointers to the library's own items,
 * not copies, so they must not outlive them.
 */
#include "core/library/query.hpp"

#include "core/library/local_time.hpp"
#include "core/library/store.hpp"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <numeric>
#include <tuple>

// [SECTION] Text
// [SECTION] Filters
// [SECTION] Query and listings

namespace qy::core::library {

// [SECTION] Text

namespace {

bool is_ascii(std::string_view s) {
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // count them as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const UCaseMap* root_case_map() {
    // The root locale: the full default mappings (final sigma included),
    // independent of the user's language. Never freed: queries may run late.
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        // The outcome is kept for the life of the process. After a failed open, lower_case returns
        // non-ASCII text unchanged.
        return U_SUCCESS(status) ? m : nullptr;
    }();
    return map;
}

// Meant for ASCII on both sides: there lower-casing keeps the length, so texts of different sizes
// cannot be equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

}  // namespace

std::string lower_case(std::string_view text) {
    std::string out(text);
    // ASCII lower-cases to ASCII under the full mapping too, without context.
    if (is_ascii(text)) {
        for (char& c : out) c = ascii_lower(c);
        return out;
    }
    const UCaseMap* map = root_case_map();
    if (!map || text.size() > INT32_MAX / 3) return out;
    // Lower-casing can lengthen UTF-8: U+023A takes two bytes, its lower case U+2C65 three. The
    // spare room avoids a first call just to measure.
    out.resize(text.size() * 3 + 4);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()),
                                           text.data(), static_cast<int32_t>(text.size()), &status);
    // `out` has been resized and perhaps partly written by now, so the fallback copies `text`
    // afresh.
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// "Foo  Bar" becomes "foo  bar"; the space at byte 3 closes the word begun at 0, and the word
// begun at 5 is closed by the end of the text. Empty or blank text gives no words, which
// words_match takes as a match.
std::vector<std::string> search_words(std::string_view text) {
    const std::string lower = lower_case(text);
    std::vector<std::string> words;
    const auto* s = reinterpret_cast<const std::uint8_t*>(lower.data());
    const auto len = static_cast<std::int32_t>(std::min<std::size_t>(lower.size(), INT32_MAX));
    std::int32_t i = 0, word_start = -1;
    while (i < len) {
        // U8_NEXT moves `i` past the character, so its first byte is kept here; a word ends at
        // that byte, before the space.
        const std::int32_t at = i;
        UChar32 c = 0;
        U8_NEXT(s, i, len, c);
        // U8_NEXT yields a negative `c` for a malformed sequence, which then counts as part of a
        // word.
        const bool space = c >= 0 && u_isUWhiteSpace(c);
        if (space && word_start >= 0) {
            words.emplace_back(lower, word_start, at - word_start);
            word_start = -1;
        } else if (!space && word_start < 0) {
            word_start = at;
        }
    }
    if (word_start >= 0) words.emplace_back(lower, word_start, len - word_start);
    return words;
}

namespace {

// The spaces between fields stop a word from matching across two of them: app "Note" and title
// "pad" are not found by "notepad". App and title are added on their own because display_name
// omits them when a custom name is set.
void append_search_text(std::string& out, const LibraryItem& item) {
    out += item.display_name();
    out.push_back(' ');
    if (item.app_name) out += *item.app_name;
    out.push_back(' ');
    if (item.window_title) out += *item.window_title;
    out.push_back(' ');
    if (item.url) out += *item.url;
    out.push_back(' ');
    for (std::size_t i = 0; i < item.tags.size(); ++i) {
        if (i) out.push_back(' ');
        out += item.tags[i];
    }
    out.push_back(' ');
    out += label(item.capture_type);
}

}  // namespace

std::string search_text(const LibraryItem& item) {
    std::string raw;
    append_search_text(raw, item);
    return lower_case(raw);
}

// [SECTION] Filters

bool date_matches(const DateFilter& filter, const LocalDateTime& created,
                  const LocalDateTime& now) {
    switch (filter.kind) {
        case DateFilter::Any:
            return true;
        case DateFilter::Today:
            // Each day number is taken in the date's own offset, so an item made at 23:30 on 4
            // March where it was captured belongs to 4 March, whatever offset `now` carries.
            return local_fields(created).days == local_fields(now).days;
        case DateFilter::Yesterday:
            return local_fields(created).days == local_fields(now).days - 1;
        case DateFilter::ThisWeek: {
            LocalDateTime from = now;
            from.unix_seconds -= std::int64_t{local_fields(now).weekday} * 86400;
            return !instant_less(created, from);
        }
        case DateFilter::ThisMonth: {
            const LocalFields c = local_fields(created), n = local_fields(now);
            // The year is compared too, or March of last year would match this March.
            return c.year == n.year && c.month == n.month;
        }
        case DateFilter::ThisYear:
            return local_fields(created).year == local_fields(now).year;
        case DateFilter::Month: {
            const LocalFields c = local_fields(created);
            return c.year == filter.year && c.month == filter.month;
        }
    }
    return false;
}

namespace {

// Each word must occur somewhere, in whatever order and also inside a longer word: "cap" finds
// "capture". `scratch` is overwritten for each item and passed in so that its memory is reused.
bool words_match(const LibraryItem& item, const std::vector<std::string>& words,
                 std::string& scratch) {
    if (words.empty()) return true;
    scratch.clear();
    append_search_text(scratch, item);
    auto found_in = [&](const std::string& hay) {
        return std::all_of(words.begin(), words.end(),
                           [&](const std::string& w) { return hay.find(w) != std::string::npos; });
    };
    // Only text with non-ASCII bytes pays for a new string; ASCII text is lowered in place.
    if (!is_ascii(scratch)) return found_in(lower_case(scratch));
    for (char& c : scratch) c = ascii_lower(c);
    return found_in(scratch);
}

bool filters_match(const LibraryItem& item, const Query& q, const LocalDateTime& now) {
    // A query sees either the trash or the rest, never both together.
    if (item.in_trash() != q.trash) return false;
    if (q.kind && item.kind != *q.kind) return false;
    if (q.capture_type && item.capture_type != *q.capture_type) return false;
    if (q.flagged_only && !item.flagged) return false;
    // Exact and case-sensitive, as are the keys that apps() returns, so such a key can be used
    // here directly. The website test fits websites() in the same way.
    if (q.app && (!item.app_name || *item.app_name != *q.app)) return false;
    if (q.website) {
        const auto site = item.website();
        if (!site || *site != *q.website) return false;
    }
    // Tags are told apart by their full lower case, as the tag counts
    // group them, so "Über" and "über" are one tag.
    auto same_tag = [&](const std::string& t) {
        // The shortcut needs ASCII on both sides, since a non-ASCII character can have an ASCII
        // lower case: the Kelvin sign U+212A becomes "k". q.tag is dereferenced here, so the
        // lambda may run only after the q.tag test below.
        if (is_ascii(t) && is_ascii(*q.tag)) return ascii_iequal(t, *q.tag);
        return lower_case(t) == lower_case(*q.tag);
    };
    if (q.tag && std::none_of(item.tags.begin(), item.tags.end(), same_tag))
        return false;
    return date_matches(q.date, item.created, now);
}

}  // namespace

// `words` must be search_words(q.text), made by the caller so that many items can share one split;
// q.text itself is not read here.
bool item_matches(const LibraryItem& item, const Query& q, const std::vector<std::string>& words,
                  const LocalDateTime& now) {
    std::string scratch;
    return filters_match(item, q, now) && words_match(item, words, scratch);
}

// [SECTION] Query and listings

std::vector<const LibraryItem*> Library::query(const Query& q, SortOrder order) const {
    // The clock is read once, so one query judges every item against the same moment.
    return query(q, order, LocalDateTime::now());
}

std::vector<const LibraryItem*> Library::query(const Query& q, SortOrder order,
                                               const LocalDateTime& now) const {
    const std::vector<std::string> words = search_words(q.text);
    std::vector<const LibraryItem*> out;
    std::string scratch;
    for (const LibraryItem& item : items)
        if (filters_match(item, q, now) && words_match(item, words, scratch)) out.push_back(&item);

    // Each order uses a stable sort, so items that compare equal stay in the library's own order.
    switch (order) {
        case SortOrder::NewestFirst:
            std::stable_sort(out.begin(), out.end(), [](const LibraryItem* a, const LibraryItem* b) {
                // Newest first comes from swapping the arguments. Negating the older-first test
                // instead would call equal times "less" both ways, which std::stable_sort does not
                // allow.
                return instant_less(b->created, a->created);
            });
            break;
        case SortOrder::OldestFirst:
            std::stable_sort(out.begin(), out.end(), [](const LibraryItem* a, const LibraryItem* b) {
                return instant_less(a->created, b->created);
            });
            break;
        case SortOrder::Name: {
            // Keys once per item, not once per comparison.
            std::vector<std::pair<std::string, const LibraryItem*>> keyed;
            keyed.reserve(out.size());
            for (const LibraryItem* item : out) keyed.emplace_back(lower_case(item->display_name()), item);
            // Compares the bytes of the lower-cased names, not a language's alphabet: "item 10"
            // comes before "item 2", and "z" before "é".
            std::stable_sort(keyed.begin(), keyed.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
            break;
        }
        case SortOrder::Size:
            std::stable_sort(out.begin(), out.end(), [](const LibraryItem* a, const LibraryItem* b) {
                // Orders by pixel area, largest first. The product needs 64 bits: 70000 x 70000 is
                // 4900000000, above the 32-bit limit of 4294967295.
                return std::uint64_t{a->width} * a->height > std::uint64_t{b->width} * b->height;
            });
            break;
    }
    return out;
}

// Names are counted as written, so "Foo" and "foo" are two keys; items in the trash or without an
// app are left out.
std::map<std::string, std::size_t> Library::apps() const {
    std::map<std::string, std::size_t> out;
    for (const LibraryItem& item : items)
        if (!item.in_trash() && item.app_name) ++out[*item.app_name];
    return out;
}

std::map<std::string, std::size_t> Library::websites() const {
    std::map<std::string, std::size_t> out;
    for (const LibraryItem& item : items) {
        if (item.in_trash()) continue;
        if (auto site = item.website()) ++out[std::move(*site)];
    }
    return out;
}

std::map<std::string, std::size_t> Library::tags() const {
    // Lower-case form → the first text met with it.
    std::map<std::string, std::string> first_text;
    std::map<std::string, std::size_t> out;
    for (const LibraryItem& item : items) {
        if (item.in_trash()) continue;
        for (const std::string& tag : item.tags) {
            // try_emplace keeps the text already stored: "Work", "work" and "WORK" all lead to
            // "Work", which ends with a count of 3. The spelling shown thus depends on the order
            // of the items.
            auto [it, added] = first_text.try_emplace(lower_case(tag), tag);
            ++out[it->second];
        }
    }
    return out;
}

std::vector<MonthCount> Library::months() const {
    std::map<std::pair<std::int64_t, unsigned>, std::size_t> counts;
    for (const LibraryItem& item : items) {
        if (item.in_trash()) continue;
        const LocalFields f = local_fields(item.created);
        ++counts[{f.year, f.month}];
    }
    std::vector<MonthCount> out;
    out.reserve(counts.size());
    // The map sorts by year, then month, so walking it backwards lists the latest month first:
    // {2025, 3} before {2024, 12}. Months without items do not appear.
    for (auto it = counts.rbegin(); it != counts.rend(); ++it)
        out.push_back({it->first.first, it->first.second, it->second});
    return out;
}

// Keeps the library's own order; no sort is applied.
std::vector<const LibraryItem*> Library::pinned() const {
    std::vector<const LibraryItem*> out;
    for (const LibraryItem& item : items)
        if (item.pinned && !item.in_trash()) out.push_back(&item);
    return out;
}

}  // namespace qy::core::library
