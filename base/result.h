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
    static Error Msg(std::string message) { return Error(std::move(message), 0); }
    // An error with the Win32 error code behind it (a DWORD), so a caller that must report a
    // code (the elevated full-access run's exit code) gets the one of the step that failed.
    static Error WithCode(unsigned long code, std::string message) { return Error(std::move(message), code); }

    bool failed() const noexcept { return failed_; }
    explicit operator bool() const noexcept { return failed_; }
    const std::string& message() const noexcept { return message_; }
    // The Win32 error code, 0 when the error carries none (or there is no error).
    unsigned long code() const noexcept { return code_; }

    // "context: cause", in the way errors are wrapped across the program; the code stays.
    Error wrap(std::string_view context) const {
        if (!failed_)
            return *this;
        return Error(std::string(context) + message_, code_);
    }

private:
    Error(std::string message, unsigned long code) : message_(std::move(message)), code_(code), failed_(true) {}
    std::string message_;
    unsigned long code_ = 0;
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
