#pragma once
// Numeric helpers every module shares: saturating float-to-integer
// conversion (a plain static_cast of an out-of-range float is undefined) and
// a total order for sorting floats.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qy {

// Converts a float to an integer type, truncating toward zero: NaN gives 0,
// values beyond the type's range (including the infinities) give its limit.
template <typename I, typename F>
constexpr I saturate_cast(F value) {
    static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
    if (value != value) return 0;
    constexpr long double lo = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr long double hi = static_cast<long double>(std::numeric_limits<I>::max());
    const long double v = static_cast<long double>(value);
    if (v <= lo) return std::numeric_limits<I>::min();
    if (v >= hi) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// As saturate_cast, rounding to the nearest integer (halves away from zero).
template <typename I, typename F>
I saturate_round(F value) {
    return saturate_cast<I>(std::round(value));
}

// As saturate_cast, rounding down / up.
template <typename I, typename F>
I saturate_floor(F value) {
    return saturate_cast<I>(std::floor(value));
}
template <typename I, typename F>
I saturate_ceil(F value) {
    return saturate_cast<I>(std::ceil(value));
}

// A strict weak order over all floats, NaN included (after +inf), so that
// std::sort over floats is defined.
template <typename F>
bool total_less(F a, F b) {
    const bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return !an && bn;
    return a < b;
}

// The lesser / greater of two floats where a NaN gives way to the other, so
// a bounding box never turns NaN because one corner is.
template <typename F>
F min_number(F a, F b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}
template <typename F>
F max_number(F a, F b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}

// Clamps, sending NaN to lo.
template <typename F>
F clamp_nan(F v, F lo, F hi) {
    if (!(v >= lo)) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace qy
