// Leak checking is off for the window tests: Mesa's software GL driver
// leaves a few small blocks behind at exit, allocated through its generated
// dispatch stubs, which no suppression can name. Address and undefined-
// behaviour checks stay on; the non-window suites keep leak checking.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QY_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QY_ASAN)
#include <sanitizer/lsan_interface.h>

namespace {
struct NoLeakCheck {
    NoLeakCheck() { __lsan_disable(); }
} no_leak_check;
}  // namespace
#endif
