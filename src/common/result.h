#pragma once

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace th {

/// The outcome of a parse or file operation: a value, or the text that says
/// what went wrong. Device operations report by bool instead; nothing throws
/// across a subsystem boundary.
template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : state_(std::in_place_index<0>, std::move(value))
    {
    }
    static Result failure(QString error) { return Result(Error{std::move(error)}); }

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    [[nodiscard]] T& value() { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    /// Empty when ok().
    [[nodiscard]] QString error() const { return ok() ? QString() : std::get<1>(state_).text; }

private:
    struct Error {
        QString text;
    };
    explicit Result(Error error)
        : state_(std::in_place_index<1>, std::move(error))
    {
    }
    std::variant<T, Error> state_;
};

/// A Result with no value: success, or the error text.
template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    static Result failure(QString error)
    {
        Result r;
        r.error_ = std::move(error);
        return r;
    }
    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] QString error() const { return error_.value_or(QString()); }

private:
    std::optional<QString> error_;
};

using Status = Result<void>;

} // namespace th
