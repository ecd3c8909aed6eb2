#include "app/shell/diagnostics.hpp"

#include "app/shell/settings.hpp"
#include "core/basics/log.hpp"
#include "core/basics/quoted.hpp"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <typeinfo>

namespace qy::app::shell {

namespace fs = std::filesystem;

// [SECTION] Crash reporting state
// [SECTION] Signal-safe record writing
// [SECTION] Terminate handler
// [SECTION] Start line
// [SECTION] init

// [SECTION] Crash reporting state

namespace {

constexpr std::array k_fatal_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int k_max_frames = 64;

// Set by the first crash report, so a terminate that then aborts, or a
// second thread crashing, does not report twice.
std::atomic<bool> g_panicking{false};
bool g_error_enabled = false;
bool g_color = false;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];

// [SECTION] Signal-safe record writing

// Appends text into a fixed buffer; what does not fit is cut.
struct Buffer {
    char data[512];
    std::size_t size = 0;

    void put(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && size < sizeof data; ++i) data[size++] = s[i];
    }
    void put(const char* s) { put(s, std::strlen(s)); }
    void put_unsigned(unsigned long long v, unsigned base = 10) {
        char digits[24];
        std::size_t n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v % base];
            v /= base;
        } while (v > 0);
        while (n > 0) put(&digits[--n], 1);
    }
};

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

void put_record_head(Buffer& b) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char stamp[24];
    b.put("[");
    b.put(stamp, log::format_utc(now.tv_sec, stamp));
    b.put(g_color ? " \x1b[31mERROR\x1b[0m " : " ERROR ");
    b.put(k_target.data(), k_target.size());
    b.put("] process ");
    b.put_unsigned(static_cast<unsigned long long>(::getpid()));
    b.put(" panicked: ");
}

// Writes the frames, one continuation line each, to one descriptor.
void write_frames(int fd, void* const* frames, int count) {
    for (int i = 0; i < count; ++i) {
        (void)!::write(fd, "    ", 4);
        backtrace_symbols_fd(&frames[i], 1, fd);
    }
}

void report_signal(int sig, const siginfo_t* info) {
    Buffer b;
    put_record_head(b);
    b.put("signal ");
    b.put_unsigned(static_cast<unsigned>(sig));
    b.put(" (");
    b.put(signal_name(sig));
    b.put(")");
    if (sig != SIGABRT && info) {
        b.put(" at address 0x");
        b.put_unsigned(reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    b.put("\n");
    // The file first, then standard error, as every record goes. The line
    // goes out before the stack is walked: unwinding a corrupted stack may
    // fault again, and a second fault here ends the process at once.
    const int file = log::file_fd();
    if (file >= 0) (void)!::write(file, b.data, b.size);
    (void)!::write(STDERR_FILENO, b.data, b.size);
    void* frames[k_max_frames];
    const int count = backtrace(frames, k_max_frames);
    if (file >= 0) write_frames(file, frames, count);
    write_frames(STDERR_FILENO, frames, count);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (!g_panicking.exchange(true) && g_error_enabled) report_signal(sig, info);

    // Then whatever handled the signal before us (a sanitizer's report, or
    // the default action: core dump or termination).
    struct sigaction previous = g_previous_actions[sig];
    ::sigaction(sig, &previous, nullptr);
    errno = saved_errno;
    if ((previous.sa_flags & SA_SIGINFO) && previous.sa_sigaction) {
        previous.sa_sigaction(sig, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL) {
        previous.sa_handler(sig);
        return;
    }
    // Blocked while this handler runs; delivered with the default action on
    // return. A fault re-executes and meets the default action as well.
    ::raise(sig);
}

// [SECTION] Terminate handler

std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string current_exception_text() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type) return "terminate called without an active exception";
    std::string text = "uncaught exception of type " + demangle(type->name());
    try {
        throw;
    } catch (const std::exception& e) {
        text += ": ";
        text += e.what();
    } catch (...) {
    }
    return text;
}

// "binary(_ZN3foo3barEv+0x1a) [0x4011d6]" with the symbol demangled.
std::string readable_frame(const char* symbol) {
    std::string line = symbol;
    const auto open = line.find('(');
    const auto plus = line.find('+', open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    return line.substr(0, open + 1) + demangle(mangled.c_str()) + line.substr(plus);
}

std::string backtrace_text() {
    void* frames[k_max_frames];
    const int count = backtrace(frames, k_max_frames);
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count),
                                                         &std::free);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += '\n';
        text += symbols ? readable_frame(symbols.get()[i]) : fmt::format("{}", frames[i]);
    }
    return text;
}

void on_terminate() {
    if (!g_panicking.exchange(true) && log::enabled(log::Level::Error, k_target))
        log::error(k_target, "process {} panicked: {}\n{}", ::getpid(), current_exception_text(),
                   backtrace_text());
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

void install_crash_handlers() {
    g_error_enabled = log::enabled(log::Level::Error, k_target);
    // backtrace() loads its unwinder on first use, which must not happen
    // inside a signal handler.
    void* warm[1];
    (void)backtrace(warm, 1);

    // Its own stack, so a stack overflow can still be reported.
    static std::array<char, 64 * 1024> alt_stack;
    stack_t ss{};
    ss.ss_sp = alt_stack.data();
    ss.ss_size = alt_stack.size();
    (void)::sigaltstack(&ss, nullptr);

    for (int sig : k_fatal_signals) {
        struct sigaction action {};
        action.sa_sigaction = &on_fatal_signal;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, &g_previous_actions[sig]);
    }
    g_previous_terminate = std::set_terminate(&on_terminate);
}

}  // namespace

// [SECTION] Start line

std::string quoted_path(std::string_view bytes) { return quoted_for_log(bytes); }

std::string executable_outcome() {
    std::string buffer(4096, '\0');
    while (true) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            const int err = errno;
            return fmt::format("Err({} (os error {}))", std::strerror(err), err);
        }
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return "Ok(" + quoted_path(buffer) + ")";
        }
        buffer.resize(buffer.size() * 2);
    }
}

fs::path log_path(const fs::path& config_dir) { return config_dir / "quillotype.log"; }

// [SECTION] init

void init() {
    log::SinkConfig config;
    const char* filter = std::getenv(k_filter_variable.data());
    config.filter = log::Filter::parse(filter ? std::string_view(filter) : k_default_filter);

    const char* style_env = std::getenv(k_style_variable.data());
    const std::string_view style = style_env ? style_env : "";

    const fs::path folder = settings::config_dir();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) {
        config.file_fd =
            ::open(log_path(folder).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    }
    if (style == "always")
        config.color = true;
    else if (style == "never")
        config.color = false;
    else
        // Automatic: plain text whenever a file is written; colour for a
        // terminal only when records go to standard error alone.
        config.color = config.file_fd < 0 && ::isatty(STDERR_FILENO);
    g_color = config.color;
    log::install(std::move(config));

    install_crash_handlers();

    log::info(k_target, "starting process {}: {}", ::getpid(), executable_outcome());
}

}  // namespace qy::app::shell
