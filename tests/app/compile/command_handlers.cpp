// Built by two checks of the build (tests/CMakeLists.txt): a handler set
// that leaves one command out must not compile; with QY_EVERY_COMMAND_HANDLED
// it covers every command and compiles.

#include "app/vocabulary/commands.hpp"

#include <type_traits>

namespace {

namespace a = qy::app::vocabulary::action;

struct Handlers {
    template <class T>
        requires(!std::is_same_v<T, a::Quit>)
    void operator()(T&) const {}
#ifdef QY_EVERY_COMMAND_HANDLED
    void operator()(a::Quit&) const {}
#endif
};

}  // namespace

void run_command(qy::app::vocabulary::Action& action) {
    qy::app::vocabulary::visit_command(Handlers{}, action);
}
