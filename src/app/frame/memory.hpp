#pragma once
// Persisted UI memory: small named values (panel sizes, open sections) kept
// between runs next to the toolkit's own window state.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qy::app::frame {

class UiMemory {
public:
    std::optional<std::string> get(std::string_view key) const;
    // Keys may not contain '=' or line breaks, values no line breaks; such
    // characters are replaced by spaces.
    void set(std::string_view key, std::string_view value);
    float get_float(std::string_view key, float fallback) const;
    void set_float(std::string_view key, float value);
    void erase(std::string_view key);

    const std::map<std::string, std::string, std::less<>>& values() const { return m_values; }
    // One "key=value" line a value; reading skips lines without '='.
    std::string to_text() const;
    void read_line(std::string_view line);
    bool changed() const { return m_changed; }
    void mark_saved() { m_changed = false; }

private:
    std::map<std::string, std::string, std::less<>> m_values;
    bool m_changed = false;
};

}  // namespace qy::app::frame
