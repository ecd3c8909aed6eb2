#pragma once
// Step badge labels: a value written in one of the five sequences, and a
// typed label read back into a value.

#include "core/model/object/enums.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qy::core {

// The label of `value` in `sequence`; 0 is labelled as 1. Never fails. The
// Roman sequences have no upper limit (every thousand adds an "M"), so a
// huge value gives a long label: code that lays labels out uses
// format_capped instead.
std::string format(StepSequence sequence, std::uint32_t value);

// The first `max_chars` characters of format(sequence, value), built without
// building the whole label (a value near 2^32 is 4.3 million "M"s in Roman).
std::string format_capped(StepSequence sequence, std::uint32_t value, std::size_t max_chars);

// Labels longer than this are cut before they are laid out.
inline constexpr std::size_t k_step_label_max_chars = 32;

// The value a typed label stands for, or none when the text is not a valid
// label of `sequence` (white space around it is ignored). Never yields 0.
// Numbers take 1..9999, the letter sequences 1..4294967295 and the Roman
// sequences the canonical numerals of 1..3999, in either case.
std::optional<std::uint32_t> parse(StepSequence sequence, std::string_view text);

// Upper-case Roman numeral, with no upper limit; empty for 0.
std::string roman(std::uint32_t n);

// Upper-case bijective base-26 letters (1 = A, 27 = AA); empty for 0.
std::string letters(std::uint32_t n);

}  // namespace qy::core
