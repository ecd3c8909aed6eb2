/*
 * Scales each dash pattern by the line width, except a dot's drawn length, which stays 0.01: width
 * 4 makes Dash {12, 8} and Dot {0.01, 8}.
 */
#include "core/model/style.hpp"

namespace qy::core {

std::vector<float> dash_intervals(DashStyle style, float width) {
    // Written so NaN also takes 1.
    const float w = width > 1.0f ? width : 1.0f;
    switch (style) {
        case DashStyle::Solid:
            return {};
        case DashStyle::Dash:
            return {3 * w, 2 * w};
        case DashStyle::Dot:
            return {0.01f, 2 * w};
        case DashStyle::DashDot:
            return {3 * w, 1.5f * w, 0.01f, 1.5f * w};
        case DashStyle::LongDash:
            return {6 * w, 2.5f * w};
    }
    return {};
}

}  // namespace qy::core
