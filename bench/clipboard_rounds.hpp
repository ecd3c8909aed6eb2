#pragma once
// What the clipboard rows share: the timing loop, and a probe that asks the
// clipboard's owner which formats it offers, from a connection of its own in
// this process (no program to start inside the timed span).

#include "core/basics/child_process.hpp"
#include "capture/platform/x11/connection.hpp"

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace qy::bench {

// Page faults of the whole process so far (every thread's).
inline long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

inline std::size_t byte_count(std::size_t bytes) { return bytes; }
inline std::size_t byte_count(const std::vector<std::uint8_t>& bytes) { return bytes.size(); }

// Runs `round` once untimed, so first-use costs (worker threads and their
// buffers, glyph caches) stay out of the figure, then once per iteration,
// timing each. `round` gives the bytes it moved, as a count or the bytes
// themselves (freed outside the timing); none stops the row with `error`.
// Returns the count of the last round.
template <typename Round>
std::size_t time_rounds(benchmark::State& state, const char* error, Round&& round) {
    using Clock = std::chrono::steady_clock;
    if (byte_count(round()) == 0) {
        state.SkipWithError(error);
        return 0;
    }
    std::size_t bytes = 0;
    long faults = 0;
    for (auto _ : state) {
        const long faults_before = minor_faults();
        const auto start = Clock::now();
        const auto made = round();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        faults += minor_faults() - faults_before;
        bytes = byte_count(made);
        if (bytes == 0) {
            state.SkipWithError(error);
            return 0;
        }
    }
    // Fresh pages cost the big rows more than anything the load does not
    // change: the count tells a slow run of a busy machine from real work.
    state.counters["page_faults"] =
        static_cast<double>(faults) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    return bytes;
}

// The bytes another program (xclip) reads from the clipboard as `target`.
inline std::size_t xclip_out_size(const char* target) {
    auto done = core::child_process::run({"xclip", "-selection", "clipboard", "-t", target, "-o"});
    return done && done->success() ? done->out.size() : 0;
}

// Asks for the clipboard's TARGETS. Our owner holds every request back
// until its PNG is made, so an answer listing image/png means the PNG is
// there to be served and the clipboard is ours.
class ClipboardProbe {
public:
    ClipboardProbe() {
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c)) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_window = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        m_clipboard = atom("CLIPBOARD");
        m_targets = atom("TARGETS");
        m_png = atom("image/png");
        m_property = atom("QY_BENCH_PROBE");
    }
    ~ClipboardProbe() { xcb_disconnect(m_c); }
    ClipboardProbe(const ClipboardProbe&) = delete;
    ClipboardProbe& operator=(const ClipboardProbe&) = delete;

    // The size of the TARGETS answer when it lists image/png, else 0.
    std::size_t png_offered() {
        if (xcb_connection_has_error(m_c)) return 0;
        xcb_convert_selection(m_c, m_window, m_clipboard, m_targets, m_property, XCB_CURRENT_TIME);
        xcb_flush(m_c);
        if (!wait_notify()) return 0;
        auto* reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 1, m_window, m_property, XCB_ATOM_ATOM, 0, 1024), nullptr);
        if (!reply) return 0;
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const std::size_t bytes = static_cast<std::size_t>(xcb_get_property_value_length(reply));
        const bool listed = std::find(atoms, atoms + bytes / 4, m_png) != atoms + bytes / 4;
        std::free(reply);
        return listed ? bytes : 0;
    }

private:
    xcb_atom_t atom(const char* name) {
        return qy::capture::platform::x11::make_atom(m_c, name).value_or(XCB_ATOM_NONE);
    }

    // True when the owner answered with the property set; bounded so a
    // silent owner fails the row instead of hanging it.
    bool wait_notify() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(m_c)) {
                const bool notify = (ev->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
                const bool served =
                    notify && reinterpret_cast<xcb_selection_notify_event_t*>(ev)->property != XCB_ATOM_NONE;
                std::free(ev);
                if (notify) return served;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(m_c)) return false;
            pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = 0;
    xcb_atom_t m_clipboard = 0, m_targets = 0, m_png = 0, m_property = 0;
};

}  // namespace qy::bench
