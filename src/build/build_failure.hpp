// BuildFailure: the record of a container build that ran and failed (non-zero
// exit or death by a signal). It travels as the payload of the build's error
// value, so callers further up recover it with `error.find<BuildFailure>()`
// to write the failure into the build log. A plain value; thread-compatible.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "core/duration.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace quenfel::build {

struct BuildFailure {
    // The runtime client's exit code; -1 when it ended without one (a signal).
    int32_t exit_code = -1;
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;
    // The last 1024 bytes of the build's standard error as lossy UTF-8, not
    // trimmed (a character cut at the start of the window shows as U+FFFD).
    std::string last_stderr;
    Duration duration;
};

// "build failed with exit code <exit_code>: <last_stderr>", the tail trimmed
// of surrounding white space.
inline std::string display(const BuildFailure& f) {
    return fmt::format("build failed with exit code {}: {}", f.exit_code, trim(f.last_stderr));
}

// The debug form: the type name and the five fields in declaration order,
// texts and paths quoted, for example
// BuildFailure { exit_code: 2, stdout_file: "a.tmp", stderr_file: "b.tmp",
// last_stderr: "oops\n", duration: 1.5s }.
inline std::string debug(const BuildFailure& f) {
    return fmt::format(
        "BuildFailure {{ exit_code: {}, stdout_file: {}, stderr_file: {}, last_stderr: {}, duration: {} }}",
        f.exit_code, debug_quote(path_text(f.stdout_file)), debug_quote(path_text(f.stderr_file)),
        debug_quote(f.last_stderr), format_duration_short(f.duration));
}

// The error value of a failed build: its message is the display form and the
// record rides along as the payload.
inline Error to_error(BuildFailure f) {
    Error e(display(f));
    e.with_payload(std::move(f));
    return e;
}

}  // namespace quenfel::build
