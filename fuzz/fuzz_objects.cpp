// Object lists from untrusted project and settings files: reading must fail
// cleanly or give objects whose text reads back to the same text, and every
// geometric question about them must be answerable without faults.

#include "core/json/json.hpp"
#include "core/object/json.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using qy::core::Object;

    // Step labels are typed by users: any text must be handled.
    for (int s = 0; s < 5; ++s) {
        const auto seq = static_cast<qy::core::StepSequence>(s);
        if (auto v = qy::core::parse(seq, text)) {
            if (*v == 0) std::abort();
            (void)qy::core::format_capped(seq, *v, qy::core::k_step_label_max_chars);
        }
    }

    auto objects = qy::json::from_json<std::vector<Object>>(text);
    if (!objects) return 0;
    const std::string once = qy::json::to_json(*objects, qy::json::Form::compact);
    auto again = qy::json::from_json<std::vector<Object>>(once);
    if (!again) std::abort();
    if (qy::json::to_json(*again, qy::json::Form::compact) != once) std::abort();

    for (Object& o : *objects) {
        (void)o.visual_bounds();
        (void)o.kind.primary_color();
        const qy::core::Rect b = o.kind.bounds();
        (void)o.hit_test(b.x + b.w * 0.5f, b.y + b.h * 0.5f, 4.0f);
        if (auto* step = std::get_if<qy::core::StepObj>(&o.kind))
            (void)qy::core::format_capped(step->sequence, step->value,
                                          qy::core::k_step_label_max_chars);
        o.kind.translate(1.5f, -2.0f);
        o.kind.set_rect(qy::core::Rect{0, 0, 10, 10});
    }
    return 0;
}
