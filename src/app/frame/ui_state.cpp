/*
 * Ties keyed state objects to an ImGui context, so each context has its own set and they are
 * destroyed with it. The store hangs on a shutdown hook in the context, which serves both to find
 * it and to free it; it is made on the first insert.
 */
#include "app/frame/ui_state.hpp"

#include "core/basics/error.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace qy::app::frame::detail {
namespace {

// Marks the hook that carries a context's state store.
constexpr ImGuiID k_owner = 0x51595354;  // "QYST"

struct Store {
    // Slots are held by pointer, so references from insert_state() stay valid when the vector
    // grows.
    std::vector<std::pair<const void*, std::unique_ptr<StateSlot>>> slots;
};

void destroy_store(ImGuiContext*, ImGuiContextHook* hook) {
    delete static_cast<Store*>(hook->UserData);
    hook->UserData = nullptr;
}

enum class Lookup : std::uint8_t { Find, Create };

Store* store_of(ImGuiContext* context, Lookup lookup) {
    for (ImGuiContextHook& hook : context->Hooks)
        if (hook.Owner == k_owner && hook.Type == ImGuiContextHookType_Shutdown)
            return static_cast<Store*>(hook.UserData);
    if (lookup == Lookup::Find) return nullptr;
    // The toolkit calls the shutdown hook while it destroys the context.
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_Shutdown;
    hook.Owner = k_owner;
    hook.Callback = destroy_store;
    auto* store = new Store();
    hook.UserData = store;
    // ImGui stores a copy of the hook, so the local one may go out of scope.
    ImGui::AddContextHook(context, &hook);
    return store;
}

}  // namespace

StateSlot* find_state(ImGuiContext* context, const void* key) {
    QY_ASSERT(context);
    Store* store = store_of(context, Lookup::Find);
    if (!store) return nullptr;
    for (auto& [k, slot] : store->slots)
        if (k == key) return slot.get();
    return nullptr;
}

StateSlot& insert_state(ImGuiContext* context, const void* key, std::unique_ptr<StateSlot> slot) {
    QY_ASSERT(context);
    Store* store = store_of(context, Lookup::Create);
    // Does not look for an existing key, and find_state() returns the first match, so callers must
    // look up before inserting.
    store->slots.emplace_back(key, std::move(slot));
    return *store->slots.back().second;
}

ImGuiContext* current_context() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    QY_ASSERT(context);
    return context;
}

}  // namespace qy::app::frame::detail
