/*
 * Parses the configuration's duration text into seconds and nanoseconds, and formats durations
 * back into a short form. Parsing works in unsigned 128-bit nanoseconds. Parser walks the text
 * once, reading a number and then a unit for each term, converts each term with unit_nanos and
 * adds it to a running total. That total is split into seconds and nanoseconds only at the end.
 * Formatting picks the largest unit that reaches 1 and lets with_fraction print the remainder
 * without trailing zeros.
 */
#include "core/duration.hpp"

#include <limits>

#include <fmt/format.h>

namespace quenfel {

namespace {

// A whole part near the 64-bit limit times the longest unit in nanoseconds still fits in 128 bits,
// so each term can be checked after it is computed.
__extension__ using u128 = unsigned __int128;
constexpr uint64_t kNanosPerSec = 1'000'000'000;

constexpr std::string_view kOverflow =
    "number is too large or cannot be represented without a lack of precision (values below 1ns are not "
    "supported)";

// Length of one unit in nanoseconds, or 0 for an unknown unit.
u128 unit_nanos(std::string_view unit) {
    const u128 s = kNanosPerSec;
    // Matching is exact and case-sensitive, so "M" is months while "m" is minutes, and "SEC" or
    // "Ms" are unknown.
    if (unit == "nanos" || unit == "nsec" || unit == "ns") return 1;
    if (unit == "usec" || unit == "us" || unit == "\xC2\xB5s") return 1000;
    if (unit == "millis" || unit == "msec" || unit == "ms") return 1'000'000;
    if (unit == "seconds" || unit == "second" || unit == "secs" || unit == "sec" || unit == "s") return s;
    if (unit == "minutes" || unit == "minute" || unit == "min" || unit == "mins" || unit == "m") return 60 * s;
    if (unit == "hours" || unit == "hour" || unit == "hr" || unit == "hrs" || unit == "h") return 3600 * s;
    if (unit == "days" || unit == "day" || unit == "d") return 86'400 * s;
    if (unit == "weeks" || unit == "week" || unit == "wk" || unit == "wks" || unit == "w") return 604'800 * s;
    if (unit == "months" || unit == "month" || unit == "M") return 2'630'016 * s;
    if (unit == "years" || unit == "year" || unit == "yr" || unit == "yrs" || unit == "y") return 31'557'600 * s;
    return 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a unit character at text[i] (a letter or "µ"), or 0.
size_t unit_char_len(std::string_view text, size_t i) {
    if (is_ascii_letter(text[i])) return 1;
    if (text.substr(i, 2) == "\xC2\xB5") return 2;
    return 0;
}

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Each pass of the outer loop reads one term, so "1h 30m" adds 3600s and then 1800s; the loop
    // ends when only white space remains after a unit.
    Result<Duration> parse() {
        skip_space();
        // Empty or all-blank text fails here, while a bare "0" never reaches the parser.
        if (pos_ == text_.size()) return fail("value was empty");
        while (true) {
            // Number: digits, an optional fraction, white space allowed before the unit.
            if (!is_digit(text_[pos_])) return fail(fmt::format("expected number at {}", pos_));
            u128 whole = 0;
            u128 frac = 0;
            u128 frac_scale = 1;
            bool in_fraction = false;
            size_t unit_start = text_.size();
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                if (is_digit(c)) {
                    if (in_fraction) {
                        // The scale is checked before it grows, so at most 20 fraction digits are
                        // taken and frac_scale stays within 128 bits.
                        if (frac_scale > u128(std::numeric_limits<uint64_t>::max())) return fail(std::string(kOverflow));
                        frac = frac * 10 + (c - '0');
                        frac_scale *= 10;
                    } else {
                        whole = whole * 10 + (c - '0');
                        // Checked after each digit, so whole never exceeds the 64-bit maximum and
                        // the next whole * 10 + 9 cannot wrap.
                        if (whole > std::numeric_limits<uint64_t>::max()) return fail(std::string(kOverflow));
                    }
                    ++pos_;
                } else if (c == '.' && !in_fraction && pos_ + 1 < text_.size() && is_digit(text_[pos_ + 1])) {
                    in_fraction = true;
                    ++pos_;
                } else if (is_space(c)) {
                    ++pos_;
                } else if (unit_char_len(text_, pos_) > 0) {
                    unit_start = pos_;
                    break;
                } else {
                    return fail(fmt::format("invalid character at {}", pos_));
                }
            }
            // Unit: letters up to white space, a digit or the end.
            size_t unit_end = unit_start;
            while (unit_end < text_.size()) {
                const size_t n = unit_char_len(text_, unit_end);
                if (n > 0) {
                    unit_end += n;
                    continue;
                }
                const char c = text_[unit_end];
                // A digit or blank ends the unit and begins the next term, so "1h30m" reads "h"
                // and then starts a new term at '3'.
                if (is_digit(c) || is_space(c)) break;
                return fail(fmt::format("invalid character at {}", unit_end));
            }
            const std::string_view unit =
                unit_start < text_.size() ? text_.substr(unit_start, unit_end - unit_start) : std::string_view{};
            // Text that ends right after its number leaves unit_start at the end, so "90" gives
            // "time unit needed, for example 90sec or 90ms".
            if (unit.empty()) {
                const auto w = static_cast<uint64_t>(whole);
                return fail(fmt::format("time unit needed, for example {0}sec or {0}ms", w));
            }
            const u128 len = unit_nanos(unit);
            if (len == 0) {
                return fail(fmt::format(
                    "unknown time unit \"{}\", supported units: ns, us/\xC2\xB5s, ms, sec, min, hours, days, weeks, "
                    "months, years (and few variations)",
                    unit));
            }
            const u128 frac_nanos = frac * len;
            // A fraction must come out as whole nanoseconds. "1.5h" adds 5 * 3600e9 / 10, which is
            // 1800s, while "1.5ns" leaves 5 % 10 != 0 and fails.
            if (frac_nanos % frac_scale != 0) return fail(std::string(kOverflow));
            total_ += whole * len + frac_nanos / frac_scale;
            // Checked after every term, so total_ stays below about 1.8e28 and the next addition
            // cannot wrap; the bound is what the 64-bit seconds field can hold.
            if (total_ / kNanosPerSec > std::numeric_limits<uint64_t>::max()) return fail(std::string(kOverflow));
            pos_ = unit_end;
            skip_space();
            if (pos_ == text_.size()) break;
        }
        // A total of 5400e9 nanoseconds gives 5400 seconds and 0 nanos, and the remainder keeps
        // nanos below one second.
        return Duration{static_cast<uint64_t>(total_ / kNanosPerSec), static_cast<uint32_t>(total_ % kNanosPerSec)};
    }

private:
    void skip_space() {
        while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
    }

    std::string_view text_;
    size_t pos_ = 0;
    u128 total_ = 0;
};

// "<whole>[.<fraction without trailing zeros>]<unit>" for value / scale.
std::string with_fraction(uint64_t value, uint64_t scale, std::string_view unit) {
    const uint64_t whole = value / scale;
    uint64_t frac = value % scale;
    if (frac == 0) return fmt::format("{}{}", whole, unit);
    // Callers pass a power of ten as scale, and digits counts its zeros as the fraction's width.
    // For 1'050'000 over 1'000'000, frac is 50000 with 6 digits, trimmed to 5 with 2 digits, and
    // printed zero-padded as "1.05ms".
    int digits = 0;
    for (uint64_t s = scale; s > 1; s /= 10) ++digits;
    // frac is nonzero here, so trimming trailing zeros always stops.
    while (frac % 10 == 0) {
        frac /= 10;
        --digits;
    }
    return fmt::format("{}.{:0{}}{}", whole, frac, digits, unit);
}

}  // namespace

Duration Duration::from_chrono(std::chrono::nanoseconds ns) {
    // Negative durations clamp to zero, because both fields are unsigned.
    const auto count = ns.count() < 0 ? 0 : static_cast<uint64_t>(ns.count());
    return {count / kNanosPerSec, static_cast<uint32_t>(count % kNanosPerSec)};
}

std::chrono::nanoseconds Duration::to_chrono() const {
    constexpr auto max = std::numeric_limits<int64_t>::max();
    // Computed in 128 bits because secs * 1e9 exceeds 64 bits for large secs; anything above the
    // int64 maximum saturates.
    const u128 total = u128(secs) * kNanosPerSec + nanos;
    return std::chrono::nanoseconds(total > u128(max) ? max : static_cast<int64_t>(total));
}

Result<Duration> parse_duration(std::string_view text) {
    // The parser requires a unit after every number, so a bare "0" is accepted only here.
    if (text == "0") return Duration{};
    return Parser(text).parse();
}

std::string format_duration_short(Duration d) {
    if (d.secs > 0) {
        if (d.nanos == 0) return fmt::format("{}s", d.secs);
        // with_fraction over 1e9 yields "0.<digits>", and dropping the first two characters keeps
        // only the digits, so 4 secs and 500'000'000 nanos print "4.5s".
        return fmt::format("{}.{}s", d.secs, with_fraction(d.nanos, kNanosPerSec, "").substr(2));
    }
    // Below one second, the largest unit that reaches 1 is used: 1'500'000 nanos prints "1.5ms",
    // and zero falls through to "0ns".
    if (d.nanos >= 1'000'000) return with_fraction(d.nanos, 1'000'000, "ms");
    if (d.nanos >= 1'000) return with_fraction(d.nanos, 1'000, "\xC2\xB5s");
    return fmt::format("{}ns", d.nanos);
}

}  // namespace quenfel
