#pragma once
// The identity of one open tab (an image, a video or a placeholder still
// being read): given when the tab opens, never reused in a run, and kept
// when a placeholder becomes its image. Workers' answers, dialogs and file
// requests name their tab by it, since tabs move as others open or close.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qy::app::vocabulary {

struct TabId {
    std::uint64_t value = 0;  // 0: no tab

    // A new identity, distinct from every one given before (thread-safe).
    static TabId fresh() {
        static std::atomic<std::uint64_t> next{1};
        return TabId{next.fetch_add(1, std::memory_order_relaxed)};
    }
    explicit operator bool() const { return value != 0; }
    auto operator<=>(const TabId&) const = default;
};

}  // namespace qy::app::vocabulary

template <>
struct std::hash<qy::app::vocabulary::TabId> {
    std::size_t operator()(qy::app::vocabulary::TabId id) const noexcept {
        return std::hash<std::uint64_t>{}(id.value);
    }
};
