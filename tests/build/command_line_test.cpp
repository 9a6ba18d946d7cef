/*
 * Pins the exact argument list that runtime_arguments builds for a container run, and when the
 * user-namespace flag replaces the DAC_OVERRIDE capability. It also checks how CPU counts are
 * printed and how container names are formed.
 */
#include <gtest/gtest.h>

#include "build/build.hpp"

namespace quenfel::build {
namespace {

// Only the fields every run needs are set; caches, environment and limits stay at their defaults.
BuildRequest minimal_request(std::string runtime) {
    BuildRequest r;
    r.runtime = std::move(runtime);
    r.clone_dir = "/srv/quenfel/clones/blog";
    r.repo.image = "node:20";
    r.repo.command = "npm run build";
    r.container_name = "quenfel-blog-20250314-093005-000123456";
    return r;
}

TEST(RuntimeArguments, EveryElementInOrderWithAllOptionsSet) {
    BuildRequest r = minimal_request("podman");
    r.cache_volumes = {{"/root/.npm", "/srv/quenfel/cache/blog/root%2F.npm"},
                       {"/var/my_cache", "/srv/quenfel/cache/blog/var%2Fmy%5Fcache"}};
    r.env = {{"NODE_ENV", "production"}, {"EMPTY", ""}};
    r.limits = {"512m", 1.5, 100, "bridge"};
    r.repo.command = R"(echo "it's" && make 'a b')";
    // Order is name, clone mount, cache mounts, environment sorted by name (EMPTY before NODE_ENV
    // although given second), workdir, capabilities, limits, network, image, and then the command
    // as one sh -c argument, passed without re-quoting.
    const std::vector<std::string> expected = {
        "run", "--rm", "--name", "quenfel-blog-20250314-093005-000123456",
        "--volume", "/srv/quenfel/clones/blog:/workspace:Z",
        "--volume", "/srv/quenfel/cache/blog/root%2F.npm:/root/.npm:Z",
        "--volume", "/srv/quenfel/cache/blog/var%2Fmy%5Fcache:/var/my_cache:Z",
        "--env", "EMPTY=", "--env", "NODE_ENV=production",
        "--workdir", "/workspace", "--cap-drop=ALL", "--userns=keep-id",
        "--memory", "512m", "--cpus", "1.5", "--pids-limit", "100",
        "--network=bridge", "node:20", "sh", "-c", R"(echo "it's" && make 'a b')"};
    EXPECT_EQ(runtime_arguments(r, false), expected);
}

// Without limits, no memory, cpus or pids flags appear and the network falls back to none.
TEST(RuntimeArguments, NoLimitsLeavesOnlyTheNetwork) {
    const std::vector<std::string> expected = {
        "run", "--rm", "--name", "quenfel-blog-20250314-093005-000123456",
        "--volume", "/srv/quenfel/clones/blog:/workspace:Z", "--workdir", "/workspace",
        "--cap-drop=ALL", "--cap-add=DAC_OVERRIDE", "--network=none", "node:20", "sh", "-c", "npm run build"};
    EXPECT_EQ(runtime_arguments(minimal_request("docker"), false), expected);
}

// Only the exact runtime text "podman" run rootless gets --userns=keep-id. A path, a different
// case, a suffix or a rootful run gets --cap-add=DAC_OVERRIDE instead, and exactly one of the two
// appears, at index 9 right after --cap-drop=ALL.
TEST(RuntimeArguments, UserNamespaceOnlyForRootlessPlainPodman) {
    static const struct {
        const char* runtime;
        bool rootful;
        const char* expected;
    } cases[] = {
        {"podman", false, "--userns=keep-id"},
        {"podman", true, "--cap-add=DAC_OVERRIDE"},
        {"docker", false, "--cap-add=DAC_OVERRIDE"},
        {"/usr/bin/podman", false, "--cap-add=DAC_OVERRIDE"},
        {"Podman", false, "--cap-add=DAC_OVERRIDE"},
        {"podman-remote", false, "--cap-add=DAC_OVERRIDE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.runtime) + (c.rootful ? " as root" : " rootless"));
        const std::vector<std::string> args = runtime_arguments(minimal_request(c.runtime), c.rootful);
        ASSERT_GE(args.size(), 10u);
        EXPECT_EQ(args[8], "--cap-drop=ALL");
        EXPECT_EQ(args[9], c.expected);
        EXPECT_EQ(std::count(args.begin(), args.end(), "--userns=keep-id") +
                      std::count(args.begin(), args.end(), "--cap-add=DAC_OVERRIDE"),
                  1);
    }
}

// Index 5 is the clone mount; the invalid byte 0xFF becomes the UTF-8 replacement character.
TEST(RuntimeArguments, NonUtf8PathBytesAreReplaced) {
    BuildRequest r = minimal_request("docker");
    r.clone_dir = "/srv/clones/bad\xff";
    EXPECT_EQ(runtime_arguments(r, false)[5], "/srv/clones/bad\xEF\xBF\xBD:/workspace:Z");
}

// Each value prints as the shortest decimal that parses back exactly, never in exponent form, and
// whole numbers carry no fractional part.
TEST(FormatCpus, ShortestDecimalWithoutExponent) {
    static const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1.5"},       {0.5, "0.5"},           {2.0, "2"},
        {0.1, "0.1"},       {1e-7, "0.0000001"},    {1e21, "1000000000000000000000"},
        {1.0 / 3, "0.3333333333333333"}, {0.25, "0.25"}, {16, "16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_cpus(c.value), c.text);
        // Round-trip check: parsing the printed text must give back the same double.
        EXPECT_EQ(std::stod(format_cpus(c.value)), c.value);
    }
}

// The name is "quenfel-" followed by the site and the timestamp joined by '-'.
TEST(ContainerName, SiteAndTimestamp) {
    EXPECT_EQ(container_name("my_site-2", "20250314-093005-000123456"),
              "quenfel-my_site-2-20250314-093005-000123456");
}

}  // namespace
}  // namespace quenfel::build
