/*
 * Turns the compile-time description Describe<T>::desc into code that reads and writes T, with the
 * Codec at the end choosing among four forms: record, plain enumeration, internally tagged and
 * externally tagged. Fields and alternatives differ in type, so a function is instantiated for
 * each index and kept in a table; a name found at run time becomes an index into that table. An
 * internally tagged value is read in two passes: its body is buffered until the tag is known, then
 * read again through a Buffer. The same templates serve text and buffered sources, with
 * Src::buffered picking the branch where the two differ.
 */
#pragma once
// The codecs of described types (describe.hpp): records, plain enumerations
// and tagged enumerations, each from its description.

#include "core/json/codec_containers.hpp"
#include "core/json/describe.hpp"

#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace qy::json {

namespace detail {

// "struct variant Effect::RoundCorners" takes the CamelCase of a tag code.
std::string camel_case(std::string_view code);
// For a plain record, type is its own name and variant is empty; for the body of a tagged value
// they are the enumeration's name and the alternative's code. The count is the number of fields
// declared.
std::string length_expected(std::string_view type, std::string_view variant, std::size_t count);
std::string unknown_variant(std::string_view name, const std::string_view* names,
                            std::size_t count);

// Linear search giving the index of the first match, or N when there is none. Callers must test
// for N before using the result as an index.
template <class T, std::size_t N>
std::size_t find_code(const std::array<T, N>& codes, std::string_view s) {
    for (std::size_t i = 0; i < N; ++i)
        if (codes[i] == s) return i;
    return N;
}

// [SECTION] Records

template <class T>
constexpr auto& record_desc() {
    return Describe<T>::desc;
}

// Writes keys and values but no braces, so the caller can put other members in the same object, as
// write_tagged_alt does with the tag. The comma fold keeps declaration order, and no field is left
// out: an empty optional is written as null.
template <class T>
void write_fields(Writer& w, const T& v) {
    std::apply(
        [&](const auto&... f) {
            ((w.key(f.key),
              Codec<typename std::remove_cvref_t<decltype(f)>::Member>::write(w, v.*(f.member))),
             ...);
        },
        record_desc<T>().fields);
}

template <class T, class Src, std::size_t I>
bool read_field(Src& src, T& out) {
    constexpr auto f = std::get<I>(record_desc<T>().fields);
    using M = typename decltype(f)::Member;
    return Codec<M>::read(src, out.*(f.member));
}

// Settles a field the input left out: an optional one is emptied, one with a default maker gets a
// new default, and any other keeps what initial_value gave it. read_record reports a missing
// required field before it would get here.
template <class T, std::size_t I>
void apply_missing(T& out) {
    constexpr auto f = std::get<I>(record_desc<T>().fields);
    if constexpr (f.presence == Presence::optional) {
        static_assert(IsOptional<typename decltype(f)::Member>::value,
                      "opt() needs a std::optional member");
        (out.*(f.member)).reset();
    } else if constexpr (f.make_default != nullptr) {
        out.*(f.member) = f.make_default();
    }
}

// Parallel arrays indexed by a field's position in the description. They are expanded from the
// same index sequence, so entry i of each one concerns the same field. The table depends on Src
// because the readers take the source type.
template <class T, class Src>
struct RecordTables {
    static constexpr std::size_t N = std::remove_cvref_t<decltype(record_desc<T>())>::size;
    using Reader = bool (*)(Src&, T&);
    using Missing = void (*)(T&);

    template <std::size_t... I>
    static constexpr std::array<std::string_view, N> make_keys(std::index_sequence<I...>) {
        return {std::get<I>(record_desc<T>().fields).key...};
    }
    template <std::size_t... I>
    static constexpr std::array<Presence, N> make_presence(std::index_sequence<I...>) {
        return {std::get<I>(record_desc<T>().fields).presence...};
    }
    template <std::size_t... I>
    static constexpr std::array<Reader, N> make_readers(std::index_sequence<I...>) {
        return {&read_field<T, Src, I>...};
    }
    template <std::size_t... I>
    static constexpr std::array<Missing, N> make_missing(std::index_sequence<I...>) {
        return {&apply_missing<T, I>...};
    }

    static constexpr auto keys = make_keys(std::make_index_sequence<N>{});
    static constexpr auto presence = make_presence(std::make_index_sequence<N>{});
    static constexpr auto readers = make_readers(std::make_index_sequence<N>{});
    static constexpr auto missing = make_missing(std::make_index_sequence<N>{});

    // Gives N for a key that names no field, which read_record takes as a member to skip.
    static std::size_t find(std::string_view key) {
        for (std::size_t i = 0; i < N; ++i)
            if (keys[i] == key) return i;
        return N;
    }
};

// Reads a record from an object (any key order) or an array (declaration
// order). `variant` is set when the record is the body of a tagged value.
template <class T, class Src>
bool read_record(Src& src, T& out, std::string_view owner = {}, std::string_view variant = {}) {
    using Tab = RecordTables<T, Src>;
    constexpr std::size_t N = Tab::N;
    const Kind kind = src.peek();
    if (kind == Kind::Object) {
        typename Src::Cursor c;
        if (!src.enter_object(c)) return false;
        // Starting afresh keeps old contents of out from showing through in fields the input
        // omits.
        out = initial_value<T>();
        // Bit i is set once field i has been met; after fields 0 and 2 it is 0b101. One 64-bit
        // word has room for 64 fields at most.
        std::uint64_t seen = 0;
        std::string_view key;
        int r;
        while ((r = src.next_key(c, key)) == 1) {
            const std::size_t i = Tab::find(key);
            if (i == N) {
                // An unknown key is not an error, but its value still has to be consumed so that
                // the cursor reaches the next key.
                if (!src.member(c)) return false;
                decltype(auto) ch = src.child(c);
                if (!ch.skip()) return false;
                continue;
            }
            // Checked before the reader runs, so a second value for the same field never
            // overwrites the first.
            if (seen & (std::uint64_t{1} << i)) {
                src.fail_later(fmt::format("duplicate field `{}`", Tab::keys[i]));
                return src.leave_object(c, false);
            }
            seen |= std::uint64_t{1} << i;
            if (!src.member(c)) return false;
            decltype(auto) ch = src.child(c);
            if (!Tab::readers[i](ch, out)) return src.leave_object(c, false);
        }
        if (r < 0) return false;
        // Keys may come in any order, so gaps can be judged only after the last one. The first
        // missing required field in declaration order is the one reported.
        for (std::size_t i = 0; i < N; ++i) {
            if (seen & (std::uint64_t{1} << i)) continue;
            if (Tab::presence[i] == Presence::required) {
                src.fail_later(fmt::format("missing field `{}`", Tab::keys[i]));
                return src.leave_object(c, false);
            }
            Tab::missing[i](out);
        }
        return src.leave_object(c, true);
    }
    if (kind == Kind::Array) {
        typename Src::Cursor c;
        if (!src.enter_array(c)) return false;
        out = initial_value<T>();
        std::size_t i = 0;
        // Here position alone decides the field: element i goes to reader i. The loop ends early
        // when the array runs out.
        for (; i < N; ++i) {
            const int r = src.next_item(c);
            if (r < 0) return false;
            if (r == 0) break;
            decltype(auto) ch = src.child(c);
            if (!Tab::readers[i](ch, out)) return src.leave_array(c, false);
        }
        if (i == N) return src.leave_array_exact(c, N);
        // i now stands at the first field without an element. With four fields and a two-element
        // array, fields 2 and 3 are checked, so trailing fields may be left out as long as none of
        // them is required.
        for (; i < N; ++i) {
            if (Tab::presence[i] == Presence::required) {
                src.fail_later(fmt::format(
                    "invalid length {}, expected {}", i,
                    length_expected(variant.empty() ? record_desc<T>().name : owner, variant, N)));
                return src.leave_array(c, false);
            }
            Tab::missing[i](out);
        }
        return src.leave_array(c, true);
    }
    return src.invalid_type(fmt::format("struct {}", record_desc<T>().name));
}

// [SECTION] Plain enumerations

template <class E, class Src>
bool read_enum(Src& src, E& out) {
    // Accepts the code as a string, or an object whose single key is the code and whose value
    // carries nothing. The index found is cast straight to E, so the enumerators must be numbered
    // from 0 in the order of codes. out is set only on success.
    constexpr auto& d = Describe<E>::desc;
    constexpr std::size_t N = d.codes.size();
    const Kind kind = src.peek();
    std::string_view s;
    if (kind == Kind::String) {
        if (!src.string(s, "variant identifier")) return false;
        const std::size_t i = find_code(d.codes, s);
        if (i == N) return src.fail(unknown_variant(s, d.codes.data(), N));
        out = static_cast<E>(i);
        return true;
    }
    if constexpr (Src::buffered) {
        if (kind != Kind::Object) return src.invalid_type("string or map");
        // A buffered object can be inspected whole, so the member count is checked first. The text
        // branch below instead reads the key as a string and goes forward step by step.
        const auto& members = src.value().members();
        if (members.size() != 1)
            return src.fail("invalid value: map, expected map with a single key");
        const std::size_t i = find_code(d.codes, members[0].first);
        if (i == N) return src.fail(unknown_variant(members[0].first, d.codes.data(), N));
        const Value& inner = members[0].second;
        // Null and {} both count as no content here. The temporary Buffer is given the same error
        // object as src, so the complaint about the inner value reaches the caller.
        if (inner.kind() != Value::Kind::Null &&
            !(inner.kind() == Value::Kind::Object && inner.members().empty()))
            return Buffer(inner, src.error()).invalid_type("unit");
        out = static_cast<E>(i);
        return true;
    } else {
        if (kind != Kind::Object) return src.not_a_value();
        typename Src::Cursor c;
        if (!src.enter_object(c)) return false;
        if (!src.string(s, "variant identifier")) return false;
        const std::size_t i = find_code(d.codes, s);
        // The code is judged before its value is read, so an unknown code is reported ahead of a
        // wrong value.
        if (i == N) return src.fail(unknown_variant(s, d.codes.data(), N));
        if (!src.member(c)) return false;
        if (src.peek() == Kind::Null) {
            if (!src.null()) return false;
        } else {
            return src.invalid_type("unit");
        }
        // The closing step can still fail, so out is assigned after it.
        if (!src.leave_enum_object()) return false;
        out = static_cast<E>(i);
        return true;
    }
}

// [SECTION] Internally tagged enumerations

template <class V>
using Alt = VariantOf<V>;

// Reads the tag's value: a string naming an alternative, or inside a
// buffered body also its index.
template <class Src, std::size_t N>
bool read_tag(Src& src, const std::array<std::string_view, N>& codes, std::size_t& tag) {
    if constexpr (Src::buffered) {
        if (src.peek() == Kind::Number) {
            const Number& n = src.value().number();
            // Only a number held as U64 can be an index; the other number types are refused as the
            // wrong type.
            if (n.type != Number::Type::U64) return src.invalid_type("variant identifier");
            // With two codes, 0 and 1 are taken, while 2 fails with "expected variant index 0 <= i
            // < 2".
            if (n.u >= N)
                return src.fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {}",
                                            describe(n), N));
            tag = static_cast<std::size_t>(n.u);
            return true;
        }
    }
    std::string_view s;
    if (!src.string(s, "variant identifier")) return false;
    tag = find_code(codes, s);
    // On this failure tag is left at N, which is past the end of the alternatives, so the caller
    // must stop rather than use it.
    if (tag == N) return src.fail(unknown_variant(s, codes.data(), N));
    return true;
}

template <class V, std::size_t I>
bool read_tagged_body(Buffer& body, V& out) {
    using A = std::variant_alternative_t<I, Alt<V>>;
    // The alternative is built on the side and moved into out only after its body has been read,
    // so a bad body leaves out as it was.
    A a{};
    if constexpr (is_unit<A>) {
        // A unit alternative has no fields to fill. Extra members of an object body are ignored,
        // but extra array elements are an error: one element after the tag gives "invalid length
        // 1, expected 0 elements in sequence".
        if (body.peek() == Kind::Array && !body.value().items().empty())
            return body.fail(fmt::format("invalid length {}, expected 0 elements in sequence",
                                         body.value().items().size()));
    } else {
        // The enumeration's name and the alternative's code go along only for the message about an
        // array that is too short.
        if (!read_record(body, a, Describe<V>::desc.name, Describe<V>::desc.codes[I])) return false;
    }
    static_cast<Alt<V>&>(out).template emplace<I>(std::move(a));
    return true;
}

// Picks the reader for the alternative numbered tag. The table is indexed without a check, so tag
// must already be below N, which a successful read_tag ensures.
template <class V>
bool read_body(ReadError& err, const Value& body, std::size_t tag, V& out) {
    constexpr std::size_t N = std::variant_size_v<Alt<V>>;
    using Fn = bool (*)(Buffer&, V&);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&read_tagged_body<V, I>...};
    }
    (std::make_index_sequence<N>{});
    Buffer b(body, err);
    return table[tag](b, out);
}

template <class V, class Src>
bool read_tagged(Src& src, V& out) {
    constexpr auto& d = Describe<V>::desc;
    const Kind kind = src.peek();
    // The largest size_t means no tag seen yet. It can't clash with a real index, and it also
    // serves to detect a second tag.
    std::size_t tag = static_cast<std::size_t>(-1);
    if (kind == Kind::Object) {
        typename Src::Cursor c;
        if (!src.enter_object(c)) return false;
        std::vector<Value::Member> rest;
        std::string_view key;
        int r;
        while ((r = src.next_key(c, key)) == 1) {
            if (key == d.tag) {
                if (tag != static_cast<std::size_t>(-1)) {
                    src.fail_later(fmt::format("duplicate field `{}`", d.tag));
                    return src.leave_object(c, false);
                }
                if (!src.member(c)) return false;
                decltype(auto) ch = src.child(c);
                if (!read_tag(ch, d.codes, tag)) return src.leave_object(c, false);
                continue;
            }
            // The tag may come after other members, and until it is known their types are not, so
            // each one is stored as a Value under a copy of its key.
            rest.emplace_back(std::string(key), Value());
            if (!src.member(c)) return false;
            decltype(auto) ch = src.child(c);
            if (!ch.buffer(rest.back().second)) return false;
        }
        if (r < 0) return false;
        if (tag == static_cast<std::size_t>(-1)) {
            src.fail_later(fmt::format("missing field `{}`", d.tag));
            return src.leave_object(c, false);
        }
        // The outer object is closed before the body is interpreted, as everything still needed
        // from it has been buffered.
        if (!src.leave_object(c, true)) return false;
        return read_body(src.error(), Value::make_object(std::move(rest)), tag, out);
    }
    if (kind == Kind::Array) {
        typename Src::Cursor c;
        if (!src.enter_array(c)) return false;
        // In array form the first element has to be the tag, so an empty array is reported as a
        // missing tag.
        int r = src.next_item(c);
        if (r < 0) return false;
        if (r == 0) {
            src.fail_later(fmt::format("missing field `{}`", d.tag));
            return src.leave_array(c, false);
        }
        {
            decltype(auto) ch = src.child(c);
            if (!read_tag(ch, d.codes, tag)) return src.leave_array(c, false);
        }
        std::vector<Value> rest;
        // What follows the tag becomes an array of its own, so field 0 of the record matches the
        // second element of the input: a code followed by 5 and 6 leaves [5, 6] as the body.
        while ((r = src.next_item(c)) == 1) {
            rest.emplace_back();
            decltype(auto) ch = src.child(c);
            if (!ch.buffer(rest.back())) return false;
        }
        if (r < 0) return false;
        if (!src.leave_array(c, true)) return false;
        return read_body(src.error(), Value::make_array(std::move(rest)), tag, out);
    }
    return src.invalid_type(fmt::format("internally tagged enum {}", d.name));
}

// The tag goes first and the fields follow in the same object. On reading, a key equal to the tag
// is taken as the tag, so no field may use that name.
template <class V, std::size_t I>
void write_tagged_alt(Writer& w, const V& v) {
    using A = std::variant_alternative_t<I, Alt<V>>;
    constexpr auto& d = Describe<V>::desc;
    w.begin_object();
    w.key(d.tag);
    w.string(d.codes[I]);
    if constexpr (!is_unit<A>) write_fields(w, std::get<I>(static_cast<const Alt<V>&>(v)));
    w.end_object();
}

// Dispatches on the active alternative, whose index also selects its code, so codes must follow
// the order of the variant. A valueless variant has no valid index and must not be passed in.
template <class V>
void write_tagged(Writer& w, const V& v) {
    constexpr std::size_t N = std::variant_size_v<Alt<V>>;
    using Fn = void (*)(Writer&, const V&);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&write_tagged_alt<V, I>...};
    }
    (std::make_index_sequence<N>{});
    table[static_cast<const Alt<V>&>(v).index()](w, v);
}

// [SECTION] Externally tagged enumerations

template <class V, std::size_t I, class Src>
bool read_external_alt(Src& src, V& out, bool bare) {
    using A = std::variant_alternative_t<I, Alt<V>>;
    A a{};
    if constexpr (is_unit<A>) {
        // bare means the name came as a plain string, so there is no value left to read. Otherwise
        // src stands at the value beside the name, which for a unit alternative has to be empty.
        if (!bare) {
            if constexpr (Src::buffered) {
                const Value& v = src.value();
                // A buffered unit may be null or {}, whereas the text branch takes null alone.
                if (v.kind() != Value::Kind::Null &&
                    !(v.kind() == Value::Kind::Object && v.members().empty()))
                    return src.invalid_type("unit");
            } else {
                if (src.peek() != Kind::Null) return src.invalid_type("unit");
                if (!src.null()) return false;
            }
        }
    } else {
        // An alternative with content can't be given by its name alone; it needs the object form
        // with a value.
        if (bare) return src.fail_later("invalid type: unit variant, expected newtype variant");
        if (!Codec<A>::read(src, a)) return false;
    }
    static_cast<Alt<V>&>(out).template emplace<I>(std::move(a));
    return true;
}

// Calls the reader for alternative i. As with read_body the index is not checked here, and
// read_external has already turned away unknown names.
template <class V, class Src>
bool read_external_named(Src& src, V& out, std::size_t i, bool bare) {
    constexpr std::size_t N = std::variant_size_v<Alt<V>>;
    using Fn = bool (*)(Src&, V&, bool);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&read_external_alt<V, I, Src>...};
    }
    (std::make_index_sequence<N>{});
    return table[i](src, out, bare);
}

// Two shapes are read: a plain string for a unit alternative, and an object with one member, the
// name as key and the content as value. Nothing needs buffering, because the name always comes
// before the content.
template <class V, class Src>
bool read_external(Src& src, V& out) {
    constexpr auto& d = Describe<V>::desc;
    constexpr std::size_t N = d.names.size();
    const Kind kind = src.peek();
    std::string_view s;
    if (kind == Kind::String) {
        if (!src.string(s, "variant identifier")) return false;
        const std::size_t i = find_code(d.names, s);
        if (i == N) return src.fail(unknown_variant(s, d.names.data(), N));
        return read_external_named(src, out, i, true);
    }
    if constexpr (Src::buffered) {
        if (kind != Kind::Object) return src.invalid_type("string or map");
        const auto& members = src.value().members();
        if (members.size() != 1)
            return src.fail("invalid value: map, expected map with a single key");
        const std::size_t i = find_code(d.names, members[0].first);
        if (i == N) return src.fail(unknown_variant(members[0].first, d.names.data(), N));
        // The content gets a Buffer of its own that shares src's error object, so a failure deep
        // inside is still reported through src.
        Buffer inner(members[0].second, src.error());
        return read_external_named(inner, out, i, false);
    } else {
        if (kind != Kind::Object) return src.not_a_value();
        typename Src::Cursor c;
        if (!src.enter_object(c)) return false;
        if (!src.string(s, "variant identifier")) return false;
        const std::size_t i = find_code(d.names, s);
        if (i == N) return src.fail(unknown_variant(s, d.names.data(), N));
        // The name has been resolved to an index by now, so the view s is no longer needed when
        // the source moves on to the value.
        if (!src.member(c)) return false;
        if (!read_external_named(src, out, i, false)) return false;
        return src.leave_enum_object();
    }
}

// Mirrors read_external: a unit alternative becomes just its name, and one with content becomes an
// object holding the single pair of name and content.
template <class V, std::size_t I>
void write_external_alt(Writer& w, const V& v) {
    using A = std::variant_alternative_t<I, Alt<V>>;
    constexpr auto& d = Describe<V>::desc;
    if constexpr (is_unit<A>) {
        w.string(d.names[I]);
    } else {
        w.begin_object();
        w.key(d.names[I]);
        Codec<A>::write(w, std::get<I>(static_cast<const Alt<V>&>(v)));
        w.end_object();
    }
}

// The active index selects both the writer and the name, so names must be in variant order and v
// must hold an alternative.
template <class V>
void write_external(Writer& w, const V& v) {
    constexpr std::size_t N = std::variant_size_v<Alt<V>>;
    using Fn = void (*)(Writer&, const V&);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Fn, N>{&write_external_alt<V, I>...};
    }
    (std::make_index_sequence<N>{});
    table[static_cast<const Alt<V>&>(v).index()](w, v);
}

}  // namespace detail

// Described types: records, plain enumerations, tagged enumerations.
template <class T>
struct Codec<T, std::enable_if_t<(detail::desc_kind<T>() > 0)>> {
    static void write(Writer& w, const T& v) {
        if constexpr (detail::is_record<T>) {
            w.begin_object();
            detail::write_fields(w, v);
            w.end_object();
        } else if constexpr (detail::is_enum<T>) {
            // The enumerator's number is used as an index with no range check, so v must be one of
            // the described values.
            w.string(Describe<T>::desc.codes[static_cast<std::size_t>(v)]);
        } else if constexpr (detail::is_tagged<T>) {
            detail::write_tagged(w, v);
        } else {
            detail::write_external(w, v);
        }
    }
    // Must choose by the same tests, in the same order, as write, so that a type is read in the
    // form it is written. The external form is what remains when the other three don't apply.
    template <class Src>
    static bool read(Src& src, T& out) {
        if constexpr (detail::is_record<T>)
            return detail::read_record(src, out);
        else if constexpr (detail::is_enum<T>)
            return detail::read_enum(src, out);
        else if constexpr (detail::is_tagged<T>)
            return detail::read_tagged(src, out);
        else
            return detail::read_external(src, out);
    }
};

}  // namespace qy::json
