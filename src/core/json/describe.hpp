#pragma once
// How a type declares its JSON form. A type T gets it by specialising
// qy::json::Describe<T> with a `static constexpr auto desc` made by one of
// record(), enumeration(), tagged() or external(); see json.hpp for an
// example of each.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace qy::json {

template <class T>
struct Describe;

namespace detail {

// Converts to anything: counts how many initialisers an aggregate takes,
// which is how many members it has. Never called.
struct AnyMember {
    template <class U>
    operator U&() const&& noexcept {
        U* never = nullptr;
        return *never;
    }
};
template <class T, std::size_t... I>
constexpr bool takes_initialisers(std::index_sequence<I...>) {
    return requires { T{(void(I), AnyMember{})...}; };
}
template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
    if constexpr (N < 64 && takes_initialisers<T>(std::make_index_sequence<N + 1>{}))
        return member_count<T, N + 1>();
    else
        return N;
}

// Whether V is one of E's named enumerators: the compiler spells a named
// one as "E::name" and any other value as "(E)3" in the function's name.
template <auto V>
constexpr bool is_named_enumerator() {
    const std::string_view f = __PRETTY_FUNCTION__;
    const std::size_t at = f.rfind("V = ");
    return at != std::string_view::npos && at + 4 < f.size() && f[at + 4] != '(';
}
// Whether the enumerators of E are exactly 0..N-1.
template <class E, std::size_t N>
constexpr bool enumerators_are_first() {
    using U = std::underlying_type_t<E>;
    if constexpr (N == 0) {
        return true;
    } else {
        if (!is_named_enumerator<static_cast<E>(static_cast<U>(N - 1))>()) return false;
        if constexpr (N - 1 < std::numeric_limits<U>::max())
            return !is_named_enumerator<static_cast<E>(static_cast<U>(N))>();
        return true;
    }
}

// The number of alternatives of a std::variant or a class derived from one.
template <class... Ts>
constexpr std::size_t alternatives_of(const std::variant<Ts...>*) {
    return sizeof...(Ts);
}
template <class V>
constexpr std::size_t alternative_count() {
    return alternatives_of(static_cast<const V*>(nullptr));
}

}  // namespace detail

enum class Presence : std::uint8_t {
    required,   // missing key: "missing field `{key}`"
    defaulted,  // missing key: the default (the record's initial value, or make_default())
    optional,   // missing key or null: no value (the member is a std::optional)
};

template <class T, class M>
struct Field {
    using Record = T;
    using Member = M;
    std::string_view key;
    M T::*member;
    Presence presence;
    M (*make_default)() = nullptr;
};

// A field that must be present.
template <class T, class M>
constexpr Field<T, M> req(std::string_view key, M T::*member) {
    return {key, member, Presence::required, nullptr};
}
// A field that keeps the record's initial value when missing, or takes
// make_default() when one is given.
template <class T, class M>
constexpr Field<T, M> def(std::string_view key, M T::*member,
                          std::type_identity_t<M> (*make_default)() = nullptr) {
    return {key, member, Presence::defaulted, make_default};
}
// A std::optional member: written as null when empty; missing or null reads
// as empty.
template <class T, class M>
constexpr Field<T, M> opt(std::string_view key, M T::*member) {
    return {key, member, Presence::optional, nullptr};
}

// A record: fields in declaration order, which is the written order and the
// order of the array form. `name` appears in messages ("struct {name}").
template <class T, class... F>
struct RecordDesc {
    using Type = T;
    std::string_view name;
    std::tuple<F...> fields;
    static constexpr std::size_t size = sizeof...(F);
};
template <class T, class... F>
constexpr RecordDesc<T, F...> record(std::string_view name, F... fields) {
    static_assert(sizeof...(F) <= 64, "a record has at most 64 fields");
    // A member added to a plain record must be given its key (or the record
    // is not plain data any more).
    if constexpr (std::is_aggregate_v<T>)
        static_assert(sizeof...(F) == detail::member_count<T>(),
                      "the description names fewer or more fields than the record has members");
    return {name, std::tuple<F...>(fields...)};
}

// A plain enumeration with values 0..N-1 in declaration order, each written
// as its code. The codes are given as they appear in JSON: snake_case for
// most enums, the variant names for the few that keep CamelCase.
template <class E, std::size_t N>
struct EnumDesc {
    using Type = E;
    std::string_view name;
    std::array<std::string_view, N> codes;
};
template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, const std::string_view (&codes)[N]) {
    static_assert(detail::enumerators_are_first<E, N>(),
                  "the code table must hold one code per enumerator, in declaration order");
    EnumDesc<E, N> d{name, {}};
    for (std::size_t i = 0; i < N; ++i) d.codes[i] = codes[i];
    return d;
}

// An internally tagged enumeration: a std::variant (or a class derived from
// one) whose alternatives are records or empty structs. Written as an object
// whose first member is `tag` holding the alternative's code, then the
// alternative's fields. `codes` are the snake_case tag values in alternative
// order; messages name the alternatives in CamelCase ("struct variant
// Effect::RoundCorners with 1 element").
template <class V, std::size_t N>
struct TaggedDesc {
    using Type = V;
    std::string_view name;
    std::string_view tag;
    std::array<std::string_view, N> codes;
};
template <class V, std::size_t N>
constexpr TaggedDesc<V, N> tagged(std::string_view name, std::string_view tag,
                                  const std::string_view (&codes)[N]) {
    static_assert(N == detail::alternative_count<V>(), "one tag code per alternative");
    TaggedDesc<V, N> d{name, tag, {}};
    for (std::size_t i = 0; i < N; ++i) d.codes[i] = codes[i];
    return d;
}

// An externally tagged enumeration: an alternative without data (an empty
// struct with no description) is the bare name as a string; one with data is
// an object whose single key is the name and whose value is the
// alternative's own JSON form.
template <class V, std::size_t N>
struct ExternalDesc {
    using Type = V;
    std::string_view name;
    std::array<std::string_view, N> names;
};
template <class V, std::size_t N>
constexpr ExternalDesc<V, N> external(std::string_view name, const std::string_view (&names)[N]) {
    static_assert(N == detail::alternative_count<V>(), "one name per alternative");
    ExternalDesc<V, N> d{name, {}};
    for (std::size_t i = 0; i < N; ++i) d.names[i] = names[i];
    return d;
}

namespace detail {

template <class T>
concept Described = requires {
    Describe<T>::desc;
};

template <class D>
struct DescKind {
    static constexpr int value = 0;
};
template <class T, class... F>
struct DescKind<RecordDesc<T, F...>> {
    static constexpr int value = 1;
};
template <class E, std::size_t N>
struct DescKind<EnumDesc<E, N>> {
    static constexpr int value = 2;
};
template <class V, std::size_t N>
struct DescKind<TaggedDesc<V, N>> {
    static constexpr int value = 3;
};
template <class V, std::size_t N>
struct DescKind<ExternalDesc<V, N>> {
    static constexpr int value = 4;
};

template <class T>
constexpr int desc_kind() {
    if constexpr (Described<T>)
        return DescKind<std::remove_cvref_t<decltype(Describe<T>::desc)>>::value;
    else
        return 0;
}

template <class T>
inline constexpr bool is_record = desc_kind<T>() == 1;
template <class T>
inline constexpr bool is_enum = desc_kind<T>() == 2;
template <class T>
inline constexpr bool is_tagged = desc_kind<T>() == 3;
template <class T>
inline constexpr bool is_external = desc_kind<T>() == 4;

// An alternative without data: an empty struct that has no description.
template <class T>
inline constexpr bool is_unit = std::is_empty_v<T> && !Described<T>;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The std::variant a tagged type is (or derives from).
template <class... Ts>
std::variant<Ts...> variant_base(const std::variant<Ts...>&);
template <class T>
using VariantOf = decltype(variant_base(std::declval<const T&>()));

template <class T>
T initial_value() {
    if constexpr (requires { Describe<T>::initial(); })
        return Describe<T>::initial();
    else
        return T{};
}

}  // namespace detail
}  // namespace qy::json
