// The deployment pipeline: one call deploys one site once. It synchronises
// the clone, reads the build description, runs the build in a container,
// writes the build log, publishes into a new timestamped build directory,
// switches `current`, runs the post-deploy hook and removes old builds.
// Every outcome leaves a build log, early failures included, except when the
// site's cache or log directory cannot be created.
//
// Shared by the one-off `run` command and the server. It takes no lock: the
// callers make sure that at most one pipeline runs per site at a time.
// Events are logged under "quenfel::pipeline".
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "core/duration.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel::pipeline {

// The build time limit when a site sets none.
inline constexpr Duration kDefaultBuildTimeout{600, 0};

// A successful deployment.
struct PipelineResult {
    std::filesystem::path build_dir;  // now the target of `current`
    std::filesystem::path log_file;   // the build log (or where it would be)
    std::string timestamp;
    Duration duration;                // whole pipeline, hook and cleanup included
};

struct PipelineRequest {
    Duration git_timeout = config::kDefaultGitTimeout;
    std::string site_name;
    config::SiteConfig site;
    std::filesystem::path base_dir;
    std::filesystem::path log_dir;
    std::string container_runtime;
    uint32_t max_builds_to_keep = 5;
    bool verbose = false;
    // The hook's time limit; only tests shorten it.
    std::chrono::nanoseconds hook_time_limit = std::chrono::seconds(30);
};

// Deploys the site. Errors: "git sync failed" (cause: the sync's error),
// "failed to load repo config" (cause: the loader's error), "failed to
// create cache directory: <os error>", "failed to create log directory:
// <os error>", the container build's error (carrying a BuildFailure when the
// build ran and failed) or the publish error, each unchanged. A failing
// hook, build log or cleanup never fails the deployment.
awaitable<Result<PipelineResult>> run_pipeline(PipelineRequest request);

// Writes the build log of a deployment that failed before its build: Image
// "(failed at <stage>)", Status "failed: <error_text>", empty output.
awaitable<void> save_failure_log(std::optional<std::string> git_commit, std::chrono::steady_clock::time_point start,
                                 std::filesystem::path log_dir, std::string site, std::string timestamp,
                                 std::string stage, std::string error_text);

}  // namespace quenfel::pipeline
