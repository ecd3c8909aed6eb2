// Background work: nice level and an isolated worker arena.

#include "app/model/background.hpp"

#include <tbb/task_arena.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace qy::app::model {
namespace {

// Ten steps nicer: a busy worker gets about a tenth of a core the GUI and
// the GL rasteriser want.
constexpr int k_nicer_by = 10;

}  // namespace

void run_in_background(int threads, const std::function<void()>& work) {
    // On Linux the nice value is per thread; failing to lower it only costs
    // smoothness.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, tid, std::min(now + k_nicer_by, 19));
    // One slot is this thread's own, so with 1 no pool worker joins.
    tbb::task_arena arena(std::max(threads, 1), 1);
    arena.execute([&] { work(); });
}

int background_threads() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
}

}  // namespace qy::app::model
