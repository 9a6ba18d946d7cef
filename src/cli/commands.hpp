// The four commands behind the command line, and what they print.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "config/config.hpp"
#include "core/runtime.hpp"

namespace quenfel::cli {

enum class Command { serve, validate, run, status };

// The parsed command line.
struct Cli {
    std::filesystem::path config = "quenfel.toml";
    Command command = Command::validate;
    std::optional<std::string> site;  // run: required; status: --site
    bool verbose = false;             // run -v
    bool json = false;                // status --json
};

// Loads the configuration and runs the command; prints the error report
// for a failed command. Returns the exit status (0 or 1).
awaitable<int> dispatch(Cli cli);

// The summary `validate` prints (with its final line feed).
std::string validate_summary(const config::Config& config, const std::filesystem::path& config_path);

// "59s", "1m 0s", "62m 5s": whole seconds of `d`.
std::string run_duration_text(Duration d);

}  // namespace quenfel::cli
