/*
 * Each codec here hands its elements to the element type's own codec, so containers nest to
 * whatever depth the types spell out. The sequence and map readers check the kind with peek before
 * touching the output, enter with a cursor, and ask for one element at a time: next_item or
 * next_key gives 1 for another element, 0 at the end and a negative number on failure. The element
 * is then read from the source that child returns. Arrays and pairs share detail::read_fixed for
 * this walk. Values are filled in place, so a failed read can leave the output partly changed.
 */
#pragma once
// The codecs of the standard containers: optional (null for nothing),
// vector, text-keyed map, and fixed-size array and pair.

#include "core/json/codec_scalars.hpp"

#include <fmt/format.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qy::json {

// Null stands for the empty optional, so an optional holding another, empty optional is also
// written as null and reads back as empty on the outside.
template <class U>
struct Codec<std::optional<U>> {
    static void write(Writer& w, const std::optional<U>& v) {
        if (v)
            Codec<U>::write(w, *v);
        else
            w.null();
    }
    template <class Src>
    static bool read(Src& src, std::optional<U>& out) {
        if (src.peek() == Kind::Null) {
            if (!src.null()) return false;
            out.reset();
            return true;
        }
        // The inner codec needs an object to fill. A value already present is read over in place,
        // and the optional stays engaged even if that read fails.
        if (!out) out.emplace();
        return Codec<U>::read(src, *out);
    }
};

template <class U, class A>
struct Codec<std::vector<U, A>> {
    static void write(Writer& w, const std::vector<U, A>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<U>::write(w, e);
        w.end_array();
    }
    template <class Src>
    static bool read(Src& src, std::vector<U, A>& out) {
        if (src.peek() != Kind::Array) return src.invalid_type("a sequence");
        typename Src::Cursor c;
        if (!src.enter_array(c)) return false;
        // Cleared only once the array is entered, so a value of the wrong kind leaves the old
        // elements alone.
        out.clear();
        int r;
        while ((r = src.next_item(c)) == 1) {
            // The element is built first and read in place, so U must be default-constructible. If
            // the third element fails, out holds three, the last perhaps half read.
            out.emplace_back();
            decltype(auto) ch = src.child(c);
            if (!Codec<U>::read(ch, out.back())) return src.leave_array(c, false);
        }
        if (r < 0) return false;
        return src.leave_array(c, true);
    }
};

// Maps keyed by text (the settings' per-tool maps). A repeated key keeps the
// last value.
template <class U, class C, class A>
struct Codec<std::map<std::string, U, C, A>> {
    using Map = std::map<std::string, U, C, A>;
    static void write(Writer& w, const Map& m) {
        w.begin_object();
        for (const auto& [k, v] : m) {
            w.key(k);
            Codec<U>::write(w, v);
        }
        w.end_object();
    }
    template <class Src>
    static bool read(Src& src, Map& out) {
        if (src.peek() != Kind::Object) return src.invalid_type("a map");
        typename Src::Cursor c;
        if (!src.enter_object(c)) return false;
        out.clear();
        std::string_view key;
        int r;
        while ((r = src.next_key(c, key)) == 1) {
            U& slot = out[std::string(key)];
            // For a repeated key, operator[] returns the entry already filled. Resetting it makes
            // the later value start from a fresh U rather than mix with the earlier one.
            slot = U{};
            if (!src.member(c)) return false;
            decltype(auto) ch = src.child(c);
            if (!Codec<U>::read(ch, slot)) return src.leave_object(c, false);
        }
        if (r < 0) return false;
        return src.leave_object(c, true);
    }
};

namespace detail {

// Fixed-size arrays and pairs: JSON arrays of exactly that many values.
template <class Src, class... Readers>
bool read_fixed(Src& src, std::string_view expecting, std::size_t n, Readers&&... readers) {
    if (src.peek() != Kind::Array) return src.invalid_type(expecting);
    typename Src::Cursor c;
    if (!src.enter_array(c)) return false;
    std::size_t i = 0;
    bool ok = true;
    // Runs one reader on the next element. Once ok is false the remaining calls do nothing, which
    // is how the fold below stops early.
    auto one = [&](auto& reader) {
        if (!ok) return;
        const int r = src.next_item(c);
        if (r < 0) {
            ok = false;
            return;
        }
        if (r == 0) {
            // i counts the values read so far: [1, 2] read as three values gives "invalid length
            // 2, expected an array of length 3".
            src.fail_later(fmt::format("invalid length {}, expected {}", i, expecting));
            ok = src.leave_array(c, false);
            return;
        }
        decltype(auto) ch = src.child(c);
        if (!reader(ch)) {
            ok = src.leave_array(c, false);
            return;
        }
        ++i;
    };
    (one(readers), ...);
    if (!ok) return false;
    return src.leave_array_exact(c, n);
}

}  // namespace detail

template <class U, std::size_t N>
struct Codec<std::array<U, N>> {
    static void write(Writer& w, const std::array<U, N>& v) {
        w.begin_array();
        for (const auto& e : v) Codec<U>::write(w, e);
        w.end_array();
    }
    template <class Src>
    static bool read(Src& src, std::array<U, N>& out) {
        const std::string expecting = fmt::format("an array of length {}", N);
        return [&]<std::size_t... I>(std::index_sequence<I...>) {
            return detail::read_fixed(src, expecting, N,
                                      [&](auto& ch) { return Codec<U>::read(ch, out[I]); }...);
        }
        (std::make_index_sequence<N>{});
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static void write(Writer& w, const std::pair<A, B>& v) {
        w.begin_array();
        Codec<A>::write(w, v.first);
        Codec<B>::write(w, v.second);
        w.end_array();
    }
    template <class Src>
    static bool read(Src& src, std::pair<A, B>& out) {
        return detail::read_fixed(
            src, "a tuple of size 2", 2, [&](auto& ch) { return Codec<A>::read(ch, out.first); },
            [&](auto& ch) { return Codec<B>::read(ch, out.second); });
    }
};

}  // namespace qy::json
