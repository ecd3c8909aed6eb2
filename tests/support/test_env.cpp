// Every case starts with the environment the one before it started with.
// The suites run as a few processes of many cases each, and some cases
// point XDG_CONFIG_HOME, PATH or DISPLAY elsewhere for what they start;
// without this, a later case would inherit that.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

std::map<std::string, std::string> environment() {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return vars;
}

class RestoreEnvironment : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { m_saved = environment(); }
    void OnTestEnd(const testing::TestInfo&) override {
        for (const auto& [name, value] : environment())
            if (!m_saved.contains(name)) ::unsetenv(name.c_str());
        for (const auto& [name, value] : m_saved) {
            const char* now = std::getenv(name.c_str());
            if (!now || value != now) ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::map<std::string, std::string> m_saved;
};

// GoogleTest owns the listener once appended.
const bool k_registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new RestoreEnvironment);
    return true;
}();

}  // namespace
