// A value or the reason there is none. Core code reports failures as values
// and never throws; this is the small expected-like type it uses for that.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace tandrel {

template <class T, class E>
class Result {
    static_assert(!std::is_same_v<T, E>, "a result needs distinct value and error types");

public:
    // Implicit, so that a function can return either a value or an error.
    Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(const T& value) : state_(std::in_place_index<0>, value) {}
    Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { return *std::get_if<0>(&state_); }
    const T& value() const& { return *std::get_if<0>(&state_); }
    T&& value() && { return std::move(*std::get_if<0>(&state_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return std::get_if<0>(&state_); }
    const T* operator->() const { return std::get_if<0>(&state_); }

    // Only meaningful when has_value() is false.
    const E& error() const { return *std::get_if<1>(&state_); }

private:
    std::variant<T, E> state_;
};

}  // namespace tandrel
