#pragma once
// The two places a codec reads from: `Text`, the JSON text read straight in
// one pass (no tree), and `Buffer`, a buffered `Value` (only the bodies of
// tagged records). Both offer the same calls, so one codec template reads
// from either. A call that fails has recorded the first error in the shared
// `ReadError` and returns false (or -1).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qy::json {

// What the next value is, without consuming it.
enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object, Eof, Invalid };

namespace detail {
struct KindTable {
    Kind k[256];
};
constexpr KindTable make_kind_table() {
    KindTable t{};
    for (auto& k : t.k) k = Kind::Invalid;
    t.k[static_cast<unsigned char>('n')] = Kind::Null;
    t.k[static_cast<unsigned char>('t')] = Kind::Boolean;
    t.k[static_cast<unsigned char>('f')] = Kind::Boolean;
    t.k[static_cast<unsigned char>('-')] = Kind::Number;
    for (int c = '0'; c <= '9'; ++c) t.k[c] = Kind::Number;
    t.k[static_cast<unsigned char>('"')] = Kind::String;
    t.k[static_cast<unsigned char>('[')] = Kind::Array;
    t.k[static_cast<unsigned char>('{')] = Kind::Object;
    return t;
}
inline constexpr KindTable k_kind_table = make_kind_table();
}  // namespace detail

struct ReadError {
    static constexpr std::size_t k_unplaced = static_cast<std::size_t>(-1);
    std::string message;
    // Byte offset whose line and column end the message; unplaced errors get
    // theirs from the text reader when they come back to it.
    std::size_t offset = k_unplaced;
};

class Text {
public:
    static constexpr bool buffered = false;
    // Nesting beyond this many levels fails ("recursion limit exceeded").
    static constexpr int k_max_depth = 127;

    struct Cursor {
        bool first = true;
    };

    Text(std::string_view text, ReadError& err)
        : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_err(&err) {}

    Kind peek() {
        skip_ws();
        if (m_p == m_end) return Kind::Eof;
        return detail::k_kind_table.k[static_cast<unsigned char>(*m_p)];
    }

    // Consumes the null that peek() announced.
    bool null();
    bool boolean(bool& out, std::string_view expected);
    bool number(Number& out, std::string_view expected);
    // The view lives until the next read.
    bool string(std::string_view& out, std::string_view expected);
    bool skip();
    bool buffer(Value& out);

    // "invalid type: {what}, expected {expected}" for the next value, which
    // is read to describe it.
    bool invalid_type(std::string_view expected);
    // A codec's own error, placed where the reader stands.
    bool fail(std::string message);
    // An error placed once the enclosing container is closed.
    bool fail_later(std::string message);

    // Objects: after peek() == object.
    bool enter_object(Cursor& c);
    // 1: a key (in `key`), 0: the end, -1: error.
    int next_key(Cursor& c, std::string_view& key);
    // Moves to the member's value after its key (false on error); child()
    // is then the source to read it from.
    bool member(Cursor& c);
    Text& child(Cursor&) { return *this; }
    // Closes the object; when ok is false, places a pending error after it.
    bool leave_object(Cursor& c, bool ok);

    bool enter_array(Cursor& c);
    int next_item(Cursor& c);
    bool leave_array(Cursor& c, bool ok);
    // After `used` elements were read into fixed places: anything more fails.
    bool leave_array_exact(Cursor& c, std::size_t used);

    // Closing brace of a single-key enum object ({"name": value}).
    bool leave_enum_object();
    // The reader's own message for something that is no value here ("expected
    // value", or "EOF while parsing a value" at the end).
    bool not_a_value();

    // Places a pending error where the reader stands.
    void place() {
        if (m_err->offset == ReadError::k_unplaced) m_err->offset = offset();
    }
    std::size_t offset() const { return static_cast<std::size_t>(m_p - m_begin); }
    // After the top-level value: only white space may follow.
    bool finish();
    ReadError& error() { return *m_err; }

private:
    void skip_ws() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    bool syntax(const char* message);       // at the last consumed byte
    bool peek_syntax(const char* message);  // at the next byte
    bool ident(const char* rest);
    bool parse_string(std::string_view& out);
    bool parse_escape();
    bool hex4(unsigned& out);
    bool parse_number(Number& out);
    bool scan_number(bool& is_float);
    bool enter(char open);
    bool colon();
    bool skip_string();

    const char* m_begin;
    const char* m_p;
    const char* m_end;
    ReadError* m_err;
    int m_depth = 0;
    std::string m_scratch;
};

class Buffer {
public:
    static constexpr bool buffered = true;

    struct Cursor {
        std::size_t i = 0;
        bool in_object = false;
    };

    Buffer(const Value& v, ReadError& err) : m_v(&v), m_err(&err) {}

    Kind peek() const;
    bool null() { return true; }
    bool boolean(bool& out, std::string_view expected);
    bool number(Number& out, std::string_view expected);
    bool string(std::string_view& out, std::string_view expected);
    bool skip() { return true; }
    bool buffer(Value& out) {
        out = *m_v;
        return true;
    }
    bool invalid_type(std::string_view expected);
    bool fail(std::string message);
    bool fail_later(std::string message) { return fail(std::move(message)); }

    bool enter_object(Cursor& c);
    int next_key(Cursor& c, std::string_view& key);
    bool member(Cursor&) { return true; }
    Buffer child(Cursor& c) const;
    bool leave_object(Cursor&, bool ok) { return ok; }

    bool enter_array(Cursor& c);
    int next_item(Cursor& c);
    bool leave_array(Cursor&, bool ok) { return ok; }
    bool leave_array_exact(Cursor& c, std::size_t used);

    const Value& value() const { return *m_v; }
    ReadError& error() { return *m_err; }

private:
    const Value* m_v;
    ReadError* m_err;
};

// How a buffered value is named in messages ("map", "sequence", ...).
std::string describe(const Value& v);
// A string as messages quote it: string "a\"b".
std::string describe_string(std::string_view s);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, std::size_t count);

}  // namespace qy::json
