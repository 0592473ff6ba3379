#pragma once

// One lambda per alternative for std::visit: std::visit(Overloaded{...}, v).
template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};
// clang before 17 deduces no template arguments for aggregates without a guide.
template <typename... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;
