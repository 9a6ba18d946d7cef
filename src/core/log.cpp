/*
 * Filters, formats and writes log lines through one process-wide logger. The logger is an
 * immutable Logger held by a shared_ptr. install and set_sink_for_testing replace it under
 * g_logger_mutex, while enabled and emit take a snapshot through current, so a replacement never
 * frees a logger still in use. emit formats the whole line outside any lock and only then writes
 * it, to the sink or the descriptor, under g_write_mutex, so lines from concurrent threads do not
 * interleave.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/text.hpp"

namespace quenfel::log {

namespace {

// Lowers ASCII letters only, which is enough for level names and "off".
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The target `target` is `prefix` or one of its "::" children.
bool covers(std::string_view prefix, std::string_view target) {
    // "quenfel::git" covers itself and "quenfel::git::clone" but not "quenfel::github", because
    // the two characters after the prefix must be "::".
    if (target.substr(0, prefix.size()) != prefix) return false;
    return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

// Never changed once published; a non-empty sink takes precedence over fd.
struct Logger {
    Filter filter;
    int fd = -1;
    bool color = false;
    std::function<void(std::string_view)> sink;
};

std::mutex g_write_mutex;
// Replaced only by install/set_sink_for_testing; readers take a snapshot.
std::shared_ptr<const Logger> g_logger;
std::mutex g_logger_mutex;
// Lets install succeed only once, even when callers race. set_sink_for_testing neither sets nor
// checks it, so it can replace an installed logger, and a later install can still replace a test
// sink.
std::atomic<bool> g_installed{false};

std::shared_ptr<const Logger> current() {
    std::lock_guard lock(g_logger_mutex);
    return g_logger;
}

// Retries interrupted and partial writes until everything is written; any other error drops the
// rest of the line without a report.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
}

// Indexed by the Level value 0 to 4; the names are right-aligned to five characters so the targets
// line up.
constexpr std::string_view kLevelNames[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view kLevelColors[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m", "\x1b[31m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

// An empty target matches every target, so this one directive applies everywhere.
Filter::Filter(Level level) { directives_.push_back({"", level}); }

std::optional<Level> parse_level(std::string_view text) {
    const std::string l = lower(text);
    if (l == "trace") return Level::trace;
    if (l == "debug") return Level::debug;
    if (l == "info") return Level::info;
    if (l == "warn") return Level::warn;
    if (l == "error") return Level::error;
    return std::nullopt;
}

// "warn, quenfel::git=debug" gives a catch-all warn directive and a git debug directive. Empty
// items between commas are skipped. A spec with no items at all, an "=level" without a target, or
// an unknown level yields nullopt.
std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter f;
    bool any = false;
    while (true) {
        const size_t comma = spec.find(',');
        const std::string_view item = trim(spec.substr(0, comma));
        if (!item.empty()) {
            Directive d;
            std::string_view level_text = item;
            const size_t eq = item.find('=');
            if (eq != std::string_view::npos) {
                d.target = std::string(trim(item.substr(0, eq)));
                level_text = trim(item.substr(eq + 1));
                if (d.target.empty()) return std::nullopt;
            }
            // "off" stores no level, which enabled treats as disabled for every target the
            // directive covers.
            if (lower(level_text) == "off") {
                d.level = std::nullopt;
            } else if (auto level = parse_level(level_text)) {
                d.level = level;
            } else if (eq == std::string_view::npos &&
                       item.find_first_of(" \t\"'[]{}") == std::string_view::npos) {
                // A bare target name enables everything for it.
                d.target = std::string(item);
                d.level = Level::trace;
            } else {
                return std::nullopt;
            }
            f.directives_.push_back(std::move(d));
            any = true;
        }
        if (comma == std::string_view::npos) break;
        spec.remove_prefix(comma + 1);
    }
    if (!any) return std::nullopt;
    return f;
}

// With "warn,quenfel::git=debug", info on "quenfel::git::clone" picks the longer git directive and
// passes. Info on "quenfel::http" matches only the catch-all and is dropped.
bool Filter::enabled(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!d.target.empty() && !covers(d.target, target)) continue;
        // Later directives of equal specificity win.
        if (best == nullptr || d.target.size() >= best->target.size()) best = &d;
    }
    // An event that no directive matches is dropped, so "quenfel::git=debug" alone silences every
    // other target.
    return best != nullptr && best->level.has_value() && level >= *best->level;
}

Filter filter_from_env(Level fallback) {
    if (const char* spec = std::getenv("QUENFEL_LOG")) {
        // An unset or unparsable QUENFEL_LOG falls back to `fallback` without any message.
        if (auto f = Filter::parse(spec)) return *f;
    }
    return Filter(fallback);
}

Field F(std::string_view name, std::string_view value) { return Field{name, std::string(value)}; }
Field F(std::string_view name, const char* value) { return Field{name, std::string(value)}; }
Field F(std::string_view name, const std::string& value) { return Field{name, value}; }
Field F(std::string_view name, const std::filesystem::path& value) { return Field{name, path_text(value)}; }
Field F(std::string_view name, bool value) { return Field{name, value ? "true" : "false"}; }
Field D(std::string_view name, std::string_view value) { return Field{name, debug_quote(value)}; }

bool color_from_env() {
    const char* v = std::getenv("NO_COLOR");
    // A variable set to the empty string counts as unset.
    return v == nullptr || *v == '\0';
}

bool install(Filter filter, int fd, bool color) {
    // The flag is claimed before the logger is built, so only the first caller publishes one.
    if (g_installed.exchange(true)) return false;
    auto logger = std::make_shared<Logger>(Logger{std::move(filter), fd, color, {}});
    std::lock_guard lock(g_logger_mutex);
    g_logger = std::move(logger);
    return true;
}

void set_sink_for_testing(std::optional<Filter> filter, std::function<void(std::string_view)> sink) {
    std::shared_ptr<const Logger> logger;
    if (sink) {
        logger = std::make_shared<Logger>(
            Logger{filter.value_or(Filter(Level::trace)), -1, false, std::move(sink)});
    }
    std::lock_guard lock(g_logger_mutex);
    g_logger = std::move(logger);
}

bool enabled(Level level, std::string_view target) {
    const auto logger = current();
    // False when there is no logger, so QLOG builds no fields before install.
    return logger && logger->filter.enabled(level, target);
}

std::string format_line(int64_t unix_micros, Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool color) {
    // The microseconds are split into UTC calendar time through gmtime_r and a six-digit fraction,
    // so 1'500'000 becomes second 1 and ".500000".
    const time_t secs = static_cast<time_t>(unix_micros / 1'000'000);
    const auto micros = static_cast<int>(unix_micros % 1'000'000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    std::string line;
    line.reserve(128);
    const auto lvl = static_cast<size_t>(level);
    // With colour, the timestamp and target are dimmed, and each styled span ends with a reset, so
    // the message and field values print in the terminal's default style.
    if (color) line += kDim;
    fmt::format_to(std::back_inserter(line), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900,
                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    if (color) {
        line += kReset;
        line += ' ';
        line += kLevelColors[lvl];
        line += kLevelNames[lvl];
        line += kReset;
        line += ' ';
        line += kDim;
        line += target;
        line += ':';
        line += kReset;
        line += ' ';
    } else {
        line += ' ';
        line += kLevelNames[lvl];
        line += ' ';
        line += target;
        line += ": ";
    }
    line += message;
    for (const auto& f : fields) {
        line += ' ';
        if (color) {
            line += kItalic;
            line += f.name;
            line += kReset;
            line += kDim;
            line += '=';
            line += kReset;
        } else {
            line += f.name;
            line += '=';
        }
        line += f.value;
    }
    line += '\n';
    return line;
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
    const auto logger = current();
    if (!logger) return;
    // The time is taken before formatting and outside the lock, so under contention lines may
    // reach the output slightly out of timestamp order.
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    const std::string line = format_line(micros, level, target, message, fields, logger->color);
    if (logger->sink) {
        // The sink runs while g_write_mutex is held, so it must not log itself: std::mutex is not
        // recursive, and that call would deadlock.
        std::lock_guard lock(g_write_mutex);
        logger->sink(line);
        return;
    }
    std::lock_guard lock(g_write_mutex);
    // Write errors are ignored, and the event is lost rather than reported.
    write_all(logger->fd, line);
}

}  // namespace quenfel::log
