#pragma once
// Error values for everything fallible: qy::Error (a message plus the context
// phrases added on the way out) and qy::Result<T>, with QY_TRY to propagate.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace qy {

class Error {
public:
    Error() = default;

    // The one place every error starts: a breakpoint here finds them all.
    static Error make(std::string message);

    // Adds an outer context phrase ("reading settings.json").
    Error& context(std::string phrase) &;
    Error&& context(std::string phrase) &&;

    // The innermost message, without context.
    const std::string& message() const { return m_message; }
    // Context phrases, outermost first.
    const std::vector<std::string>& contexts() const { return m_contexts; }

    // "outer: inner: message".
    std::string to_string() const;

    bool operator==(const Error&) const = default;

private:
    std::string m_message;
    std::vector<std::string> m_contexts;
};

// Builds an error from a fmt format string.
template <typename... Args>
Error error(fmt::format_string<Args...> format, Args&&... args) {
    return Error::make(fmt::format(format, std::forward<Args>(args)...));
}
Error error(std::string message);

// Tag that lets `return qy::fail(err);` convert into any Result<T>.
struct Failure {
    Error error;
};
inline Failure fail(Error e) { return Failure{std::move(e)}; }
template <typename... Args>
Failure fail(fmt::format_string<Args...> format, Args&&... args) {
    return Failure{error(format, std::forward<Args>(args)...)};
}

// Where a call was written: std::source_location where the compiler has it
// (clang 14, the fuzz compiler, lacks the builtin libstdc++ needs), else the
// same from the builtins both compilers know.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            unsigned line = __builtin_LINE()) {
        return SourceLocation{file, line};
    }
    constexpr const char* file_name() const { return m_file; }
    constexpr unsigned line() const { return m_line; }
    const char* m_file = "";
    unsigned m_line = 0;
};
#endif

[[noreturn]] void panic_with(const char* what, const std::string& message,
                             const char* file, int line);

// A value or an error. Our own type (not std::expected) so the clang fuzz
// build, whose libstdc++ <expected> is unavailable, compiles the same code.
template <typename T>
class [[nodiscard]] Result {
public:
    using value_type = T;

    Result(const T& v) : m_ok(true) { new (&m_value) T(v); }
    Result(T&& v) : m_ok(true) { new (&m_value) T(std::move(v)); }
    template <typename U,
              typename = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                          !std::is_same_v<std::decay_t<U>, Result> &&
                                          !std::is_same_v<std::decay_t<U>, Failure> &&
                                          !std::is_same_v<std::decay_t<U>, Error>>>
    Result(U&& v) : m_ok(true) {
        new (&m_value) T(std::forward<U>(v));
    }
    Result(Failure f) : m_ok(false) { new (&m_error) Error(std::move(f.error)); }
    Result(Error e) : m_ok(false) { new (&m_error) Error(std::move(e)); }

    Result(const Result& o) : m_ok(o.m_ok) {
        if (m_ok)
            new (&m_value) T(o.m_value);
        else
            new (&m_error) Error(o.m_error);
    }
    Result(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T>) : m_ok(o.m_ok) {
        if (m_ok)
            new (&m_value) T(std::move(o.m_value));
        else
            new (&m_error) Error(std::move(o.m_error));
    }
    // Assignments leave the target as it was when a copy throws, and never
    // destroy anything twice.
    Result& operator=(const Result& o) {
        if (this == &o) return *this;
        if (m_ok && o.m_ok) {
            m_value = o.m_value;
        } else if (!m_ok && !o.m_ok) {
            m_error = o.m_error;
        } else if (o.m_ok) {
            T copy(o.m_value);  // may throw: nothing is changed yet
            become_value(std::move(copy));
        } else {
            Error copy(o.m_error);
            become_error(std::move(copy));
        }
        return *this;
    }
    Result& operator=(Result&& o) noexcept(std::is_nothrow_move_constructible_v<T> &&
                                           std::is_nothrow_move_assignable_v<T>) {
        if (this == &o) return *this;
        if (m_ok && o.m_ok)
            m_value = std::move(o.m_value);
        else if (!m_ok && !o.m_ok)
            m_error = std::move(o.m_error);
        else if (o.m_ok)
            become_value(std::move(o.m_value));
        else
            become_error(std::move(o.m_error));
        return *this;
    }
    ~Result() { destroy(); }

    bool has_value() const { return m_ok; }
    explicit operator bool() const { return m_ok; }

    // On an error these abort, naming the caller's file and line.
    T& value(SourceLocation where = SourceLocation::current()) & {
        check_value(where);
        return m_value;
    }
    const T& value(SourceLocation where = SourceLocation::current()) const& {
        check_value(where);
        return m_value;
    }
    T&& value(SourceLocation where = SourceLocation::current()) && {
        check_value(where);
        return std::move(m_value);
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <typename U>
    T value_or(U&& fallback) const& {
        return m_ok ? m_value : static_cast<T>(std::forward<U>(fallback));
    }

    Error& error() & { check_error(); return m_error; }
    const Error& error() const& { check_error(); return m_error; }
    Error&& error() && { check_error(); return std::move(m_error); }

    // Calls f(value) -> Result<U> when there is a value.
    template <typename F>
    auto and_then(F&& f) && -> std::invoke_result_t<F, T&&> {
        if (!m_ok) return Failure{std::move(m_error)};
        return std::forward<F>(f)(std::move(m_value));
    }
    // Maps the value with f(value) -> U.
    template <typename F>
    auto transform(F&& f) && -> Result<std::invoke_result_t<F, T&&>> {
        if (!m_ok) return Failure{std::move(m_error)};
        return std::forward<F>(f)(std::move(m_value));
    }

private:
    void destroy() {
        if (m_ok)
            m_value.~T();
        else
            m_error.~Error();
    }
    // Switches from an error to `v`. Should T's move throw, the error is
    // put back.
    void become_value(T&& v) {
        Error kept(std::move(m_error));
        m_error.~Error();
        try {
            new (&m_value) T(std::move(v));
        } catch (...) {
            new (&m_error) Error(std::move(kept));
            throw;
        }
        m_ok = true;
    }
    void become_error(Error&& e) noexcept {
        m_value.~T();
        new (&m_error) Error(std::move(e));
        m_ok = false;
    }
    void check_value(SourceLocation where) const {
        if (!m_ok)
            panic_with("Result::value() on an error", m_error.to_string(), where.file_name(),
                       static_cast<int>(where.line()));
    }
    void check_error() const {
        if (m_ok) panic_with("Result::error() on a value", "", __FILE__, __LINE__);
    }

    bool m_ok;
    union {
        T m_value;
        Error m_error;
    };
};

// Result<void>: success carries nothing.
template <>
class [[nodiscard]] Result<void> {
public:
    using value_type = void;

    Result() = default;
    Result(Failure f) : m_error(std::move(f.error)), m_ok(false) {}
    Result(Error e) : m_error(std::move(e)), m_ok(false) {}

    bool has_value() const { return m_ok; }
    explicit operator bool() const { return m_ok; }
    void value(SourceLocation where = SourceLocation::current()) const {
        if (!m_ok)
            panic_with("Result::value() on an error", m_error.to_string(), where.file_name(),
                       static_cast<int>(where.line()));
    }
    const Error& error() const& { return m_error; }
    Error&& error() && { return std::move(m_error); }

private:
    Error m_error;
    bool m_ok = true;
};

inline Result<void> ok() { return {}; }

namespace detail {
template <typename T>
decltype(auto) take_value(Result<T>&& r) {
    if constexpr (std::is_void_v<T>)
        return;
    else
        return std::move(r).value();
}
}  // namespace detail

}  // namespace qy

// QY_TRY(expr): evaluates a Result; on error returns it from the enclosing
// function (which must return some Result), else yields the value.
#define QY_TRY(expr)                                                              \
    __extension__({                                                               \
        auto qy_try_result_ = (expr);                                             \
        if (!qy_try_result_.has_value())                                          \
            return ::qy::Failure{std::move(qy_try_result_).error()};              \
        ::qy::detail::take_value(std::move(qy_try_result_));                      \
    })

// QY_TRY_CTX(expr, fmt, args...): as QY_TRY, adding a context phrase.
#define QY_TRY_CTX(expr, ...)                                                     \
    __extension__({                                                               \
        auto qy_try_result_ = (expr);                                             \
        if (!qy_try_result_.has_value())                                          \
            return ::qy::Failure{                                                 \
                std::move(qy_try_result_).error().context(fmt::format(__VA_ARGS__))}; \
        ::qy::detail::take_value(std::move(qy_try_result_));                      \
    })

// QY_MUST(expr): for what cannot fail; aborts with the message otherwise.
#define QY_MUST(expr)                                                             \
    __extension__({                                                               \
        auto qy_try_result_ = (expr);                                             \
        if (!qy_try_result_.has_value())                                          \
            ::qy::panic_with("QY_MUST(" #expr ")",                                \
                             qy_try_result_.error().to_string(), __FILE__, __LINE__); \
        ::qy::detail::take_value(std::move(qy_try_result_));                      \
    })

// QY_ASSERT(cond): guards programmer mistakes; stays on in release builds.
#define QY_ASSERT(cond)                                                           \
    do {                                                                          \
        if (!(cond)) ::qy::panic_with("assertion failed", #cond, __FILE__, __LINE__); \
    } while (0)
