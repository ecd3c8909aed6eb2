#pragma once
// qy::json: the JSON form of every record the program keeps or exchanges.
// A type declares its form once (describe.hpp); to_json() writes it, pretty
// for files or compact for keys and messages, and from_json() reads it back
// straight from the text in one pass, with messages of the form
// "missing field `id` at line 3 column 1".
//
// Example:
//
//   enum class Sides { Top, Bottom, Both };
//   template <> struct qy::json::Describe<Sides> {
//       static constexpr auto desc =
//           qy::json::enumeration<Sides>("Sides", {"top", "bottom", "both"});
//   };
//
//   struct Label {
//       std::string text;                 // required
//       float size = 12.0f;               // missing key: 12.0
//       Sides sides = Sides::Both;        // missing key: both
//       std::optional<std::string> font;  // written as null when empty
//   };
//   template <> struct qy::json::Describe<Label> {
//       static constexpr auto desc = qy::json::record<Label>(
//           "Label", qy::json::req("text", &Label::text), qy::json::def("size", &Label::size),
//           qy::json::def("sides", &Label::sides), qy::json::opt("font", &Label::font));
//   };
//
//   // Tagged by "mode": {"mode":"solid","color":"#FF0000"} or {"mode":"gaussian"}.
//   struct Gaussian {};                     // no data: an empty struct
//   struct Solid { std::string color; };    // described as a record like Label
//   using BlurMode = std::variant<Gaussian, Solid>;
//   template <> struct qy::json::Describe<BlurMode> {
//       static constexpr auto desc =
//           qy::json::tagged<BlurMode>("BlurMode", "mode", {"gaussian", "solid"});
//   };
//
//   std::string text = qy::json::to_json(label);              // pretty
//   std::string key = qy::json::to_json(label, qy::json::Form::Compact);
//   qy::Result<Label> back = qy::json::from_json<Label>(text);
//
// Fields are written in declaration order, every one of them; reading takes
// keys in any order, skips unknown keys, refuses a repeated known key and
// reports the first missing required key in declaration order. Records are
// also read from arrays in declaration order. Plain enums read a code or
// {"code": null}. Externally tagged variants (external()) are a bare name for
// an alternative without data and {"Name": value} otherwise. A leaf type
// with its own text form specialises Codec<T> (codec.hpp, StringCodec).

#include <string>
#include <string_view>

#include "core/basics/error.hpp"
#include "core/json/codec.hpp"
#include "core/json/describe.hpp"
#include "core/json/writer.hpp"

namespace qy::json {

template <class T>
std::string to_json(const T& value, Form form = Form::Pretty) {
    Writer w(form);
    Codec<T>::write(w, value);
    return std::move(w).text();
}

namespace detail {
// "{message} at line {l} column {c}" for an error at byte `offset`.
Error positioned_error(std::string_view text, const ReadError& err);
}  // namespace detail

// Reads one value of type T that must fill the whole text (white space may
// follow). On failure `out` is left as it was.
template <class T>
Result<void> read_json(std::string_view text, T& out) {
    ReadError err;
    Text src(text, err);
    T tmp = detail::initial_value<T>();
    if (!Codec<T>::read(src, tmp) || !src.finish()) {
        src.place();
        return detail::positioned_error(text, err);
    }
    out = std::move(tmp);
    return ok();
}

template <class T>
Result<T> from_json(std::string_view text) {
    T tmp = detail::initial_value<T>();
    QY_TRY(read_json(text, tmp));
    return tmp;
}

}  // namespace qy::json
