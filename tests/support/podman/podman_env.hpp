// A private, offline podman environment for tests: scripts/busybox-image.sh
// run once per test program into a temporary directory, giving a runtime
// wrapper that uses its own configuration and store, and a busybox image.
// Header-only so that any test program can include it.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace quenfel::testing {

class PodmanEnv {
public:
    // The environment, made on first use; the test fails when that fails.
    static const PodmanEnv& get() {
        static PodmanEnv env;
        return env;
    }

    // The runtime text to configure: an executable wrapper around podman.
    std::string runtime() const { return (dir_ / "podman").string(); }

    // The offline image: busybox applets in /bin, /tmp and /workspace.
    static std::string image() { return "localhost/quenfel-busybox:latest"; }

    // Runs the wrapper with `args`, for checks such as `ps -a`.
    RunResult podman(std::vector<std::string> args) const {
        args.insert(args.begin(), runtime());
        return run_process(args);
    }

private:
    PodmanEnv() : dir_(temp_.path() / "podman") {
        const RunResult made = run_process({(source_dir() / "scripts/busybox-image.sh").string(), dir_.string()});
        if (made.exit_code != 0) {
            ADD_FAILURE() << "scripts/busybox-image.sh failed (" << made.exit_code << "): " << made.err;
        }
    }

    TempDir temp_;
    std::filesystem::path dir_;
};

}  // namespace quenfel::testing
