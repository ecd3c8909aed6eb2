#pragma once
// One visitor from several lambdas, for std::visit over the program's
// variants.

namespace qy {

template <class... Fs>
struct Overload : Fs... {
    using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace qy
