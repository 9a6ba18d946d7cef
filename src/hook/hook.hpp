// The post-deploy hook: after a successful publish, a site's `post_deploy`
// program runs once on the host, without a shell, in the new build
// directory, with a small fixed environment (the site's env entries, PATH,
// HOME, LANG=C.UTF-8 and the four QUENFEL_ variables) and nothing else of
// ours. Its output is captured into two files and it is killed at its time
// limit. The hook never fails a deployment: every outcome is a HookResult.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/runtime.hpp"
#include "hook/hook_result.hpp"

namespace quenfel::hook {

inline constexpr std::chrono::seconds kHookTimeLimit{30};

struct HookRequest {
    std::vector<std::string> command;         // program, then arguments
    std::string site_name;
    std::filesystem::path build_dir;          // working directory, QUENFEL_BUILD_DIR
    std::filesystem::path public_dir;         // the `current` link, QUENFEL_PUBLIC_DIR
    std::string timestamp;                    // QUENFEL_BUILD_TIMESTAMP
    std::map<std::string, std::string> env;   // the site's env table
    std::filesystem::path stdout_file;        // capture files
    std::filesystem::path stderr_file;
    std::chrono::nanoseconds time_limit = kHookTimeLimit;
};

// The environment the hook sees, in the order it is applied.
std::map<std::string, std::string> hook_environment(const HookRequest& request);

// Runs the hook to its end or its time limit. Never fails; both capture
// files exist afterwards unless creating one of them was the failure.
awaitable<HookResult> run_post_deploy_hook(HookRequest request);

}  // namespace quenfel::hook
