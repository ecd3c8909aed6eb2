#pragma once
// The Catmull-Rom weights every bicubic sampler uses, so samplers that must
// agree to the bit (draw_pixmap and the stamps drawn beside it, the turned
// image) share one formula.

namespace qy::core {

// The weights of the four taps around a fraction t in [0, 1), computed in
// the sampler's own precision T.
template <class T>
constexpr void catmull_rom_weights(T t, T w[4]) {
    const T t2 = t * t, t3 = t2 * t;
    w[0] = T(0.5) * (-t3 + 2 * t2 - t);
    w[1] = T(0.5) * (3 * t3 - 5 * t2 + 2);
    w[2] = T(0.5) * (-3 * t3 + 4 * t2 + t);
    w[3] = T(0.5) * (t3 - t2);
}

}  // namespace qy::core
