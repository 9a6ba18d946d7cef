// A repository's build configuration ("quenfel.yaml" or "quenfel.yml" at the
// repository root: image, command, public) merged with the site's overrides,
// and the checks on those three values. Stateless and thread-safe; the
// loader blocks on file reads (run it on the blocking pool).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace quenfel::repo_config {

// How a repository is built.
struct RepoConfig {
    std::string image;
    std::string command;
    std::string public_dir;  // the `public` key
};

// A site's replacements for the repository's values (the image, command
// and public keys of its configuration entry).
struct BuildOverrides {
    std::optional<std::string> image;
    std::optional<std::string> command;
    std::optional<std::string> public_dir;
};

// Loads the repository's file from `clone_dir` and applies the overrides;
// with all three overrides present the repository is not read at all.
// Errors: "no quenfel.yaml or quenfel.yml found in <dir>", "failed to read
// <file>" (cause: OS error or invalid UTF-8), "failed to parse <file>"
// (cause: the YAML reader's description, e.g. "missing field `public`"), or
// a rule of validate_repo_config on the file's values.
Result<RepoConfig> load_repo_config(const std::filesystem::path& clone_dir, const BuildOverrides& overrides);

// Parses YAML text into a RepoConfig (the reader's description on failure).
Result<RepoConfig> parse_repo_config(std::string_view text);

// "image cannot be empty", "command cannot be empty", then validate_public.
Status validate_repo_config(const RepoConfig& config);

// "public directory cannot be empty", "invalid public directory '<p>': must
// be a relative path", "invalid public directory '<p>': path traversal not
// allowed".
Status validate_public(std::string_view public_dir);

}  // namespace quenfel::repo_config
