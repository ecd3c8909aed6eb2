/*
 * Holds named strings in a sorted map and converts them to and from "key=value" lines. Changes
 * made through set, set_float and erase raise the changed flag until mark_saved clears it, while
 * read_line leaves it alone, so loading stored values does not ask for a save.
 */
#include "app/frame/memory.hpp"

#include <charconv>
#include <cstdio>

namespace qy::app::frame {
namespace {

// A key may hold no '=', which parts the key from the value on its line.
enum class Part : std::uint8_t { Key, Value };

std::string clean(std::string_view text, Part part) {
    std::string out(text);
    for (char& c : out)
        if (c == '\n' || c == '\r' || (part == Part::Key && c == '=')) c = ' ';
    return out;
}

}  // namespace

std::optional<std::string> UiMemory::get(std::string_view key) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

void UiMemory::set(std::string_view key, std::string_view value) {
    std::string k = clean(key, Part::Key);
    std::string v = clean(value, Part::Value);
    auto it = m_values.find(k);
    // Compared after cleaning, so storing the same value again does not raise the flag.
    if (it != m_values.end() && it->second == v) return;
    m_values.insert_or_assign(std::move(k), std::move(v));
    m_changed = true;
}

float UiMemory::get_float(std::string_view key, float fallback) const {
    auto it = m_values.find(key);
    if (it == m_values.end()) return fallback;
    float value = 0;
    const std::string& s = it->second;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole string must be a number: "12px" stops at 'p' and gives the fallback.
    if (ec != std::errc() || ptr != s.data() + s.size()) return fallback;
    return value;
}

void UiMemory::set_float(std::string_view key, float value) {
    char buf[32];
    // Writes the shortest text that reads back as the same float, whatever the locale.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    if (ec != std::errc()) return;
    set(key, std::string_view(buf, static_cast<std::size_t>(ptr - buf)));
}

void UiMemory::erase(std::string_view key) {
    auto it = m_values.find(key);
    if (it == m_values.end()) return;
    m_values.erase(it);
    m_changed = true;
}

std::string UiMemory::to_text() const {
    std::string out;
    for (const auto& [k, v] : m_values) {
        out += k;
        out += '=';
        out += v;
        out += '\n';
    }
    return out;
}

void UiMemory::read_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". A later line with the
    // same key replaces the earlier one.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return;
    m_values.insert_or_assign(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
}

}  // namespace qy::app::frame
