// A visitor made of lambdas, one per alternative of a std::variant.
#pragma once

namespace qs {

template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Clang 14 does not deduce aggregate bases without the guide.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace qs
