/*
 * Builds and renders Error chains. wrap pushes the current message to the front of causes_ and
 * takes a new outer message, caused_by appends at the inner end, and report prints the chain.
 * os_message and os_error turn errno values and error codes into the operating system's text.
 */
#include "core/error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace quenfel {

Error Error::wrap(std::string context) const& {
    // The lvalue overload copies and then reuses the rvalue one, leaving the original unchanged.
    Error copy = *this;
    return std::move(copy).wrap(std::move(context));
}

Error Error::wrap(std::string context) && {
    // Inserting at the front keeps causes_ ordered from outer to inner: wrapping "not found" with
    // "reading config" gives the message "reading config" with "not found" as its first cause.
    causes_.insert(causes_.begin(), std::move(message_));
    message_ = std::move(context);
    return std::move(*this);
}

Error& Error::caused_by(std::string cause) {
    causes_.push_back(std::move(cause));
    return *this;
}

Error& Error::caused_by(const Error& cause) {
    // A cause error is flattened: its message and then its own causes become the innermost causes,
    // and its payload is taken only when this error has none.
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
    if (!payload_) payload_ = cause.payload_;
    return *this;
}

namespace {

// Appends `text` after `prefix`, indenting its further lines to line up with
// the first.
void append_indented(std::string& out, std::string_view prefix, std::string_view text) {
    out += prefix;
    const std::string pad(prefix.size(), ' ');
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out += text.substr(start);
            break;
        }
        out += text.substr(start, nl - start + 1);
        start = nl + 1;
        out += pad;
    }
    out += '\n';
}

}  // namespace

std::string Error::report() const {
    std::string out = "Error: ";
    out += message_;
    out += '\n';
    if (causes_.empty()) return out;
    out += "\nCaused by:\n";
    if (causes_.size() == 1) {
        append_indented(out, "    ", causes_.front());
        return out;
    }
    for (size_t i = 0; i < causes_.size(); ++i) {
        // The format "{:>5}: " right-aligns the index, giving "    0: ", and continuation lines
        // are padded to the same width.
        append_indented(out, fmt::format("{:>5}: ", i), causes_[i]);
    }
    return out;
}

std::string os_message(int errnum) {
    char buf[256];
    // GNU strerror_r returns the message, which may not live in buf.
    const char* text = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, errnum);
}

std::string os_message(const std::error_code& ec) {
    // Only system and generic codes carry errno values; other categories supply their own message.
    if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
        return os_message(ec.value());
    }
    return ec.message();
}

Error os_error(std::string context, int errnum) {
    Error e(std::move(context));
    e.caused_by(os_message(errnum));
    return e;
}

Error os_error(std::string context, const std::error_code& ec) {
    Error e(std::move(context));
    e.caused_by(os_message(ec));
    return e;
}

}  // namespace quenfel
