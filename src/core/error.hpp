// Error values: an outer message plus the chain of causes beneath it.
//
// Every failure in quenfel travels as an `Error` inside a `Result<T>`; nothing
// of ours is thrown. A layer that adds context wraps the error it got, so the
// innermost layer owns the exact wording and outer layers only add context.
// An error may also carry one typed payload (for example the record of a
// failed container build) that survives wrapping and can be read back with
// `find<T>()`. Error values are plain copyable values and thread-compatible.
#pragma once

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quenfel {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // The outermost message.
    const std::string& message() const { return message_; }

    // Causes from outermost to innermost (empty for a single-level error).
    const std::vector<std::string>& causes() const { return causes_; }

    // Returns a new error whose message is `context` and whose first cause is
    // this error's message (followed by this error's own causes).
    [[nodiscard]] Error wrap(std::string context) const&;
    [[nodiscard]] Error wrap(std::string context) &&;

    // Appends `cause` as the innermost cause and returns *this.
    Error& caused_by(std::string cause);
    Error& caused_by(const Error& cause);

    // Attaches a payload; it survives wrap().
    template <class T>
    Error& with_payload(T value) {
        payload_ = std::make_shared<std::any>(std::move(value));
        return *this;
    }

    // The payload if it has type T, else nullptr.
    template <class T>
    const T* find() const {
        return payload_ ? std::any_cast<T>(payload_.get()) : nullptr;
    }

    // The report printed by the entry for a failed command: "Error: <message>",
    // then, when there are causes, a blank line, "Caused by:" and the causes,
    // indented four spaces, or numbered ("    0: ") when there are several.
    // The result ends with a line feed.
    std::string report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
    std::shared_ptr<std::any> payload_;
};

// The operating system's message for an errno value, for example
// "No such file or directory (os error 2)".
std::string os_message(int errnum);
std::string os_message(const std::error_code& ec);

// "<context>" caused by the operating system's message for `errnum`.
Error os_error(std::string context, int errnum);
Error os_error(std::string context, const std::error_code& ec);

}  // namespace quenfel
