#pragma once
// Errors are values: a failing function returns an Error (or a Result<T>) that carries a message.
// No exceptions cross a window procedure or a thread entry.

#include <string>
#include <string_view>
#include <utility>

namespace base {

class [[nodiscard]] Error {
public:
    Error() = default;  // no error
    static Error Msg(std::string message) { return Error(std::move(message)); }

    bool failed() const noexcept { return failed_; }
    explicit operator bool() const noexcept { return failed_; }
    const std::string& message() const noexcept { return message_; }

    // "context: cause", in the way errors are wrapped across the program.
    Error wrap(std::string_view context) const {
        if (!failed_)
            return *this;
        return Error(std::string(context) + message_);
    }

private:
    explicit Error(std::string message) : message_(std::move(message)), failed_(true) {}
    std::string message_;
    bool failed_ = false;
};

inline Error NoError() { return Error(); }

template <class T>
struct [[nodiscard]] Result {
    T value{};
    Error error;

    bool ok() const noexcept { return !error.failed(); }
    static Result Ok(T v) { return Result{std::move(v), Error()}; }
    static Result Fail(Error e) { return Result{T{}, std::move(e)}; }
};

}  // namespace base
