// The container build: a site's build command runs in a throw-away container
// started through the configured runtime client (such as podman), with the
// clone directory mounted at /workspace, the site's limits and environment,
// and both output streams streamed into capture files.
//
// This header holds the records and the pure pieces (the runtime command
// line, the container name); `container_build.hpp` declares the awaitable
// `run_container_build` itself. Everything here is pure and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build/build_failure.hpp"
#include "core/duration.hpp"
#include "repo_config/repo_config.hpp"

namespace quenfel::build {

// Mount point of the clone directory inside the container, and its working
// directory.
inline constexpr std::string_view kWorkspace = "/workspace";

// One cache volume: a host directory (already created) mounted at a path
// inside the container.
struct CacheVolume {
    std::string container_path;
    std::filesystem::path host_path;
};

// The site's resource limits for the container.
struct ContainerLimits {
    std::optional<std::string> memory;  // passed to --memory unchanged
    std::optional<double> cpus;
    std::optional<uint32_t> pids_limit;
    std::string network = "none";
};

// Everything one build needs, in the order the pipeline supplies it.
struct BuildRequest {
    Duration time_limit{600, 0};
    std::string runtime;  // program name, looked up through PATH
    std::filesystem::path clone_dir;
    repo_config::RepoConfig repo;  // image and command are used
    std::vector<CacheVolume> cache_volumes;
    std::map<std::string, std::string> env;  // reaches only the container
    ContainerLimits limits;
    std::filesystem::path stdout_file;  // capture files, created or truncated
    std::filesystem::path stderr_file;
    bool verbose = false;  // echo both streams to our standard error
    // Unique name of the container, so a timed-out build can be removed;
    // see `container_name`.
    std::string container_name;
};

// The outcome of a build that exited with status 0.
struct BuildResult {
    std::filesystem::path stdout_file;
    std::filesystem::path stderr_file;
    Duration duration;
};

// "quenfel-<site>-<timestamp>": the container's name for one deployment.
std::string container_name(std::string_view site, std::string_view timestamp);

// `cpus` as the shortest decimal that reads back as the same double, without
// exponent: 0.5 gives "0.5", 2.0 gives "2", 1e-7 gives "0.0000001".
std::string format_cpus(double cpus);

// The runtime's arguments after the program name:
//   run --rm --name <name> --volume <clone>:/workspace:Z
//   [--volume <host>:<container>:Z]... [--env <k>=<v>]... --workdir /workspace
//   --cap-drop=ALL (--userns=keep-id | --cap-add=DAC_OVERRIDE)
//   [--memory <m>] [--cpus <c>] [--pids-limit <n>] --network=<net>
//   <image> sh -c <command>
// `--userns=keep-id` is used only when the runtime text is exactly "podman"
// and `rootful` is false (podman refuses keep-id when run by root).
std::vector<std::string> runtime_arguments(const BuildRequest& request, bool rootful);

}  // namespace quenfel::build
