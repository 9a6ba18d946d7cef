// Structured log events and the process-wide logger.
//
// An event has a level, a target ("quenfel" or "quenfel::<module>"), a fixed
// message and named fields, and is written as one line:
//   2025-03-01T12:00:00.123456Z  INFO quenfel::git: cloning repository url=...
// The logger is installed once (`install`); before that, and for commands that
// install none, events are discarded. Emitting is thread-safe: each event is
// written with one write call, so lines of concurrent threads never mix.
//
// Use the QLOG macro, which skips building fields for disabled events:
//   QLOG(Level::info, "quenfel::git", "cloning repository", F("url", url));
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenfel::log {

enum class Level { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// A level filter: comma-separated directives, each a level ("debug") or a
// target and a level ("quenfel::git=debug"). A target directive also covers
// the target's "::" children; the most specific matching directive wins, and
// an event that no directive matches is dropped.
class Filter {
public:
    // A filter that passes `level` and above for every target.
    explicit Filter(Level level);

    // Parses filter directives; nullopt when they do not parse.
    static std::optional<Filter> parse(std::string_view spec);

    bool enabled(Level level, std::string_view target) const;

private:
    Filter() = default;
    struct Directive {
        std::string target;  // empty: every target
        std::optional<Level> level;  // nullopt: off
    };
    std::vector<Directive> directives_;
};

// Parses a level name in any letter case ("trace" .. "error").
std::optional<Level> parse_level(std::string_view text);

// The filter the environment asks for through QUENFEL_LOG, when it is set and
// parses; otherwise `fallback`.
Filter filter_from_env(Level fallback);

// One field of an event. `F` makes a displayed field (shown as is), `D` a
// debug-formatted one (strings quoted and escaped).
struct Field {
    std::string_view name;
    std::string value;
};
Field F(std::string_view name, std::string_view value);
Field F(std::string_view name, const char* value);
Field F(std::string_view name, const std::string& value);
Field F(std::string_view name, const std::filesystem::path& value);
Field F(std::string_view name, bool value);
template <class Int>
    requires std::is_integral_v<Int>
Field F(std::string_view name, Int value) {
    return Field{name, std::to_string(value)};
}
Field D(std::string_view name, std::string_view value);

// Installs the process-wide logger writing to file descriptor `fd`.
// Returns false when one is already installed.
bool install(Filter filter, int fd, bool color);

// Colours are on unless NO_COLOR is set to a non-empty value.
bool color_from_env();

// True when an event of this level and target would be written.
bool enabled(Level level, std::string_view target);

// Writes one event (does not check `enabled`).
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields);

// Formats one event line (with its final line feed); exposed for tests.
std::string format_line(int64_t unix_micros, Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool color);

// Test support: replaces the installed logger (installed or not) with one
// that hands each formatted line to `sink`; an empty sink removes it.
void set_sink_for_testing(std::optional<Filter> filter, std::function<void(std::string_view)> sink);

}  // namespace quenfel::log

#define QLOG(level, target, message, ...)                                                  \
    do {                                                                                   \
        if (::quenfel::log::enabled(level, target)) {                                      \
            using ::quenfel::log::F;                                                       \
            using ::quenfel::log::D;                                                       \
            ::quenfel::log::emit(level, target, message, {__VA_ARGS__});                   \
        }                                                                                  \
    } while (0)
