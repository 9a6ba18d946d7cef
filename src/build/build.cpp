/*
 * Turns a build request into the runtime's command line: a container name from site and timestamp,
 * then an argument list where format_cpus supplies the --cpus text and each optional limit adds
 * its flag only when set.
 */
#include "build/build.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"

namespace quenfel::build {

std::string container_name(std::string_view site, std::string_view timestamp) {
    return fmt::format("quenfel-{}-{}", site, timestamp);
}

std::string format_cpus(double cpus) {
    // Fixed notation with no precision is the shortest text that reads back
    // as the same value; a double needs at most a few hundred characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cpus, std::chars_format::fixed);
    // Conversion fails only if the text would not fit the buffer; the fallback is fmt's default
    // rendering of the value.
    if (ec != std::errc()) return fmt::format("{}", cpus);
    return std::string(buf, end);
}

std::vector<std::string> runtime_arguments(const BuildRequest& request, bool rootful) {
    std::vector<std::string> args = {"run", "--rm", "--name", request.container_name};
    args.push_back("--volume");
    args.push_back(fmt::format("{}:{}:Z", path_text(request.clone_dir), kWorkspace));
    for (const CacheVolume& volume : request.cache_volumes) {
        args.push_back("--volume");
        args.push_back(fmt::format("{}:{}:Z", path_text(volume.host_path), volume.container_path));
    }
    // `env` is a std::map, so the --env pairs always come out sorted by name.
    for (const auto& [name, value] : request.env) {
        args.push_back("--env");
        args.push_back(name + "=" + value);
    }
    args.push_back("--workdir");
    args.push_back(std::string(kWorkspace));
    args.push_back("--cap-drop=ALL");
    // Only an exact "podman" match with rootful false gives keep-id; "docker", or podman with
    // rootful true, gets --cap-add=DAC_OVERRIDE.
    args.push_back(request.runtime == "podman" && !rootful ? "--userns=keep-id" : "--cap-add=DAC_OVERRIDE");
    const ContainerLimits& limits = request.limits;
    if (limits.memory) {
        args.push_back("--memory");
        args.push_back(*limits.memory);
    }
    if (limits.cpus) {
        args.push_back("--cpus");
        args.push_back(format_cpus(*limits.cpus));
    }
    if (limits.pids_limit) {
        args.push_back("--pids-limit");
        args.push_back(std::to_string(*limits.pids_limit));
    }
    // Always emitted, so the container gets network "none" unless the limits name another.
    args.push_back("--network=" + limits.network);
    args.push_back(request.repo.image);
    args.push_back("sh");
    args.push_back("-c");
    // The whole command is one argument, so the container's sh parses it.
    args.push_back(request.repo.command);
    return args;
}

}  // namespace quenfel::build
