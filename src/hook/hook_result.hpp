// HookResult: the outcome of one post-deploy hook run, as the hook runner
// returns it and the hook log is written from it. A plain value;
// thread-compatible. Header-only so the log writer can use it without
// linking the runner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/duration.hpp"

namespace quenfel::hook {

struct HookResult {
    // The hook's command words: the program, then its arguments.
    std::vector<std::string> command;
    // Capture files holding the hook's standard output and standard error.
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;
    // The exit code when the process ended by exiting; absent when a signal
    // ended it, it timed out, or it never produced an exit status.
    std::optional<int32_t> exit_code;
    // From just before the process was started to the decided outcome.
    Duration duration;
    // True exactly when the process exited normally with code 0.
    bool success = false;
    // Why a hook that produced no exit status failed ("failed to spawn hook:
    // ...", "hook timed out after 30s", ...); empty otherwise.
    std::string error;
};

}  // namespace quenfel::hook
