// Durations as whole seconds plus nanoseconds, the text syntax the
// configuration uses for them ("30s", "1h30m", "1.5h", "90 min"), and their
// short display form ("3s", "4.5s", "500ms", "0ns"). Pure and thread-safe.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quenfel {

struct Duration {
    uint64_t secs = 0;
    uint32_t nanos = 0;  // always below 1'000'000'000

    static Duration from_secs(uint64_t s) { return {s, 0}; }
    static Duration from_chrono(std::chrono::nanoseconds ns);

    // Saturates at the largest std::chrono::nanoseconds value.
    std::chrono::nanoseconds to_chrono() const;
    double as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }

    auto operator<=>(const Duration&) const = default;
};

// Parses the duration syntax: terms of a number (optionally with a fraction)
// and a unit, added together; "0" alone means zero. The error message is the
// reader's own complaint, for example "time unit needed, for example 90sec or
// 90ms" or "invalid character at 2".
Result<Duration> parse_duration(std::string_view text);

// The short display form: whole seconds with a fraction without trailing
// zeros and "s" for one second or more; otherwise the same in "ms", "µs" or
// "ns".
std::string format_duration_short(Duration d);

}  // namespace quenfel
