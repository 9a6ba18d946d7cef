// Writers of the build log and the hook log. Each assembles its file from a
// header and the two capture files of the build or hook, streamed through an
// 8192-byte buffer (never held in memory whole), then deletes the capture
// files. The file work runs on the blocking pool. Callers treat every failure
// as non-fatal; a partly written log may remain after one.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "hook/hook_result.hpp"
#include "logs/build_log.hpp"

namespace quenfel::logs {

// Writes `<log_dir>/<site>/<timestamp>.log` and returns its path. Errors:
// "failed to create logs directory: <dir>", "failed to create log file:
// <path>", "failed to open <capture file>" (each with the OS error as cause)
// or a bare OS error for a failed write. The capture files are deleted only
// on success.
awaitable<Result<std::filesystem::path>> save_build_log(std::filesystem::path log_dir, BuildLogMeta meta);

// Writes `<log_dir>/<site>/<timestamp>-hook.log` from the hook's outcome and
// returns its path. Errors as for save_build_log, with "failed to create hook
// log file: <path>" for the file itself.
awaitable<Result<std::filesystem::path>> save_hook_log(std::filesystem::path log_dir, std::string site,
                                                       std::string timestamp, hook::HookResult result);

}  // namespace quenfel::logs
