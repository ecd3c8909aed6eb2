#pragma once
// State kept for one ImGui context, which is one window of the frame layer:
// created on first use and destroyed together with the context, so nothing
// outlives its window and a new context never finds an old one's state.

#include <memory>
#include <utility>

struct ImGuiContext;

namespace qy::app::frame {

namespace detail {

struct StateSlot {
    virtual ~StateSlot() = default;
};

template <class T>
struct TypedSlot final : StateSlot {
    T value{};
};

// One address per type, the same in every translation unit.
template <class T>
inline constexpr char k_state_key = 0;

// The context's slot for `key`, or null; `make` fills an empty slot.
StateSlot* find_state(ImGuiContext* context, const void* key);
StateSlot& insert_state(ImGuiContext* context, const void* key, std::unique_ptr<StateSlot> slot);
ImGuiContext* current_context();

}  // namespace detail

// The context's instance of T (value-initialised on first use). GUI thread
// only, like ImGui itself.
template <class T>
T& ui_state(ImGuiContext* context) {
    const void* key = &detail::k_state_key<T>;
    detail::StateSlot* slot = detail::find_state(context, key);
    if (!slot) slot = &detail::insert_state(context, key, std::make_unique<detail::TypedSlot<T>>());
    return static_cast<detail::TypedSlot<T>*>(slot)->value;
}

// The instance of T of the current ImGui context (which must exist).
template <class T>
T& ui_state() {
    return ui_state<T>(detail::current_context());
}

}  // namespace qy::app::frame
