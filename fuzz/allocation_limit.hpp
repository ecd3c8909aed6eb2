#pragma once
// For fuzz targets of parsers that must not allocate more than their input
// supports, whatever its counts claim: while a limit is set, any single
// allocation larger than it aborts (under AddressSanitizer, whose allocator
// reports every allocation; elsewhere nothing is watched).

#include <cstddef>
#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define QY_WATCH_ALLOCATIONS 1
#endif
#endif

namespace qy::fuzz {

inline std::size_t g_allocation_limit = 0;
inline bool g_allocation_watch = false;

#ifdef QY_WATCH_ALLOCATIONS
inline void on_malloc(const volatile void*, std::size_t size) {
    if (g_allocation_watch && size > g_allocation_limit) std::abort();
}
inline void on_free(const volatile void*) {}
inline const bool g_allocation_hooked = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free) != 0;
#endif

// Watches allocations while it lives.
class AllocationLimit {
public:
    explicit AllocationLimit(std::size_t limit) {
#ifdef QY_WATCH_ALLOCATIONS
        // Referenced so that the hooks are installed at start-up: an inline
        // variable nobody uses may never be emitted.
        (void)g_allocation_hooked;
#endif
        g_allocation_limit = limit;
        g_allocation_watch = true;
    }
    ~AllocationLimit() { g_allocation_watch = false; }
    AllocationLimit(const AllocationLimit&) = delete;
    AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace qy::fuzz
