#pragma once
// The codecs of JSON's own kinds: booleans, integers of each width, floats
// and strings, and StringCodec for a leaf type written as one string.

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/basics/error.hpp"
#include "core/json/source.hpp"
#include "core/json/writer.hpp"

namespace qy::json {

template <class T, class Enable = void>
struct Codec;

namespace detail {

// [SECTION] Numbers

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    return "integer";
}

template <class I, class Src>
bool read_int(Src& src, I& out) {
    constexpr std::string_view name = int_name<I>();
    Number n;
    if (!src.number(n, name)) return false;
    switch (n.type) {
        case Number::Type::U64:
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) break;
            out = static_cast<I>(n.u);
            return true;
        case Number::Type::I64:
            if constexpr (std::is_signed_v<I>) {
                if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) break;
                out = static_cast<I>(n.i);
                return true;
            }
            break;
        case Number::Type::F64:
            return src.fail(fmt::format("invalid type: {}, expected {}", describe(n), name));
    }
    return src.fail(fmt::format("invalid value: {}, expected {}", describe(n), name));
}

// A number read into a float field, with magnitudes beyond the type's range
// kept at its largest finite value.
template <class F>
F narrow_number(const Number& n) {
    switch (n.type) {
        case Number::Type::U64:
            return static_cast<F>(n.u);
        case Number::Type::I64:
            return static_cast<F>(n.i);
        case Number::Type::F64: {
            constexpr double max = std::numeric_limits<F>::max();
            if (n.f > max) return std::numeric_limits<F>::max();
            if (n.f < -max) return -std::numeric_limits<F>::max();
            return static_cast<F>(n.f);
        }
    }
    return F{};
}

}  // namespace detail

// [SECTION] Codecs of built-in types

template <>
struct Codec<bool> {
    static void write(Writer& w, bool v) { w.boolean(v); }
    template <class Src>
    static bool read(Src& src, bool& out) {
        return src.boolean(out, "a boolean");
    }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static void write(Writer& w, I v) {
        if constexpr (std::is_signed_v<I>)
            w.i64(v);
        else
            w.u64(v);
    }
    template <class Src>
    static bool read(Src& src, I& out) {
        return detail::read_int(src, out);
    }
};

template <>
struct Codec<float> {
    static void write(Writer& w, float v) { w.f32(v); }
    template <class Src>
    static bool read(Src& src, float& out) {
        Number n;
        if (!src.number(n, "f32")) return false;
        out = detail::narrow_number<float>(n);
        return true;
    }
};

template <>
struct Codec<double> {
    static void write(Writer& w, double v) { w.f64(v); }
    template <class Src>
    static bool read(Src& src, double& out) {
        Number n;
        if (!src.number(n, "f64")) return false;
        out = detail::narrow_number<double>(n);
        return true;
    }
};

template <>
struct Codec<std::string> {
    static void write(Writer& w, const std::string& v) { w.string(v); }
    template <class Src>
    static bool read(Src& src, std::string& out) {
        std::string_view s;
        if (!src.string(s, "a string")) return false;
        out.assign(s);
        return true;
    }
};

// Base for a leaf type written as one string. The derived Codec<T> supplies
//   static std::string to_string(const T&);
//   static qy::Result<T> from_string(std::string_view);  // its error text is
//                                                        // the read's message
// and optionally `static constexpr std::string_view expected` for the
// wrong-type message (default "a string").
template <class T>
struct StringCodec {
    static void write(Writer& w, const T& v) { w.string(Codec<T>::to_string(v)); }
    template <class Src>
    static bool read(Src& src, T& out) {
        std::string_view expected = "a string";
        if constexpr (requires { Codec<T>::expected; }) expected = Codec<T>::expected;
        std::string_view s;
        if (!src.string(s, expected)) return false;
        Result<T> r = Codec<T>::from_string(s);
        if (!r) return src.fail(r.error().message());
        out = std::move(*r);
        return true;
    }
};

}  // namespace qy::json
