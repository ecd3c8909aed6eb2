/*
 * Builds error values, gathers context phrases around them as they travel outwards, and ends the
 * process when an assumption is broken.
 */
#include "core/basics/error.hpp"

namespace qy {

Error Error::make(std::string message) {
    Error e;
    e.m_message = std::move(message);
    return e;
}

Error& Error::context(std::string phrase) & {
    // Callers add phrases from the inside out, so each goes to the front: "b" then "a" on message
    // "m" prints "a: b: m".
    m_contexts.insert(m_contexts.begin(), std::move(phrase));
    return *this;
}

Error&& Error::context(std::string phrase) && {
    m_contexts.insert(m_contexts.begin(), std::move(phrase));
    return std::move(*this);
}

std::string Error::to_string() const {
    std::string out;
    for (const auto& c : m_contexts) {
        out += c;
        out += ": ";
    }
    out += m_message;
    return out;
}

Error error(std::string message) { return Error::make(std::move(message)); }

void panic_with(const char* what, const std::string& message, const char* file, int line) {
    std::fprintf(stderr, "%s: %s (%s:%d)\n", what, message.c_str(), file, line);
    // abort() need not flush streams.
    std::fflush(stderr);
    std::abort();
}

}  // namespace qy
