// Errors as values: every fallible routine of the client answers either its value or one
// plain error string (a snake-case code or a text passed on from the local service).
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace yuvo {

struct Error {
    std::string text;
};

inline Error fail(std::string text) {
    return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}
    // A result of a type that converts only explicitly into T (a forwarded answer into a
    // command's value): the value converts, an error stays what it was.
    template <class U>
    requires(!std::is_same_v<U, T> && std::is_constructible_v<T, U&&> &&
             !std::is_convertible_v<U&&, T>) Result(Result<U>&& other)
        : v_(other ? std::variant<T, Error>(std::in_place_index<0>, T(std::move(other).value()))
                   : std::variant<T, Error>(std::in_place_index<1>, Error{other.error()})) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_).text; }

  private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error.text)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
    bool failed_ = false;
};

}  // namespace yuvo
