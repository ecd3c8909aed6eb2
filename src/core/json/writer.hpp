#pragma once
// The JSON text writer: pretty (two-space indent, for files) or compact (no
// white space, for keys and messages). The token sequence is the same in
// both forms, so compact text is pretty text minus white space outside
// strings. Writing never fails.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qy::json {

enum class Form : std::uint8_t { Pretty, Compact };

class Writer {
public:
    explicit Writer(Form form, std::size_t reserve = 256);

    void begin_object();
    // Writes a member key; the member's value must follow.
    void key(std::string_view k);
    void end_object();
    void begin_array();
    void end_array();

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    // Shortest round-trip text with a point or exponent. A non-finite value
    // is written as the nearest finite one (NaN as 0.0), because no reader
    // takes null for a number.
    void f32(float v);
    void f64(double v);
    // UTF-8 text; invalid byte sequences are written as U+FFFD.
    void string(std::string_view s);

    const std::string& text() const& { return m_out; }
    std::string text() && { return std::move(m_out); }

private:
    void before_value();
    void newline_indent();

    std::string m_out;
    Form m_form;
    // One entry per open container: whether it is still empty.
    std::vector<bool> m_empty;
    bool m_after_key = false;
};

// The number texts of the writer, also used in messages.
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);
// A JSON string literal with the writer's escapes.
void append_quoted(std::string& out, std::string_view s);
// Whether s is well-formed UTF-8.
bool valid_utf8(std::string_view s);

}  // namespace qy::json
