#pragma once
// The buffered JSON value: what the reader keeps of a tagged record's body
// while it looks for the tag. Members stay in text order, repeats included,
// and integers stay apart from floats, so reading from a buffer gives the
// same answers as reading the text straight.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qy::json {

// A JSON number as read: a non-negative integer, a negative integer, or a
// float (anything with a fraction or exponent, or an integer beyond 64 bits).
struct Number {
    enum class Type : std::uint8_t { U64, I64, F64 };
    Type type = Type::U64;
    union {
        std::uint64_t u = 0;
        std::int64_t i;
        double f;
    };

    static Number from_u64(std::uint64_t v) {
        Number n;
        n.type = Type::U64;
        n.u = v;
        return n;
    }
    static Number from_i64(std::int64_t v) {
        Number n;
        n.type = Type::I64;
        n.i = v;
        return n;
    }
    static Number from_f64(double v) {
        Number n;
        n.type = Type::F64;
        n.f = v;
        return n;
    }
};

// "integer `5`", "floating point `7.5`": how messages name a number found.
std::string describe(const Number& n);

class Value {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };
    using Member = std::pair<std::string, Value>;

    Value() = default;
    static Value make_bool(bool b) {
        Value v;
        v.m_kind = Kind::Boolean;
        v.m_bool = b;
        return v;
    }
    static Value make_number(Number n) {
        Value v;
        v.m_kind = Kind::Number;
        v.m_number = n;
        return v;
    }
    static Value make_string(std::string s) {
        Value v;
        v.m_kind = Kind::String;
        v.m_string = std::move(s);
        return v;
    }
    static Value make_array(std::vector<Value> items) {
        Value v;
        v.m_kind = Kind::Array;
        v.m_items = std::move(items);
        return v;
    }
    static Value make_object(std::vector<Member> members) {
        Value v;
        v.m_kind = Kind::Object;
        v.m_members = std::move(members);
        return v;
    }

    Kind kind() const { return m_kind; }
    bool boolean() const { return m_bool; }
    const Number& number() const { return m_number; }
    const std::string& string() const { return m_string; }
    const std::vector<Value>& items() const { return m_items; }
    const std::vector<Member>& members() const { return m_members; }
    std::vector<Value>& items() { return m_items; }
    std::vector<Member>& members() { return m_members; }

private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    Number m_number;
    std::string m_string;
    std::vector<Value> m_items;
    std::vector<Member> m_members;
};

}  // namespace qy::json
