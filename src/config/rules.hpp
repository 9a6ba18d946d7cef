// The individual configuration rules, shared by validation and its tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace quenfel::config {

// The variable name of a "${VAR}" token reference, or nullopt for a literal.
std::optional<std::string_view> env_reference(std::string_view token);

// The site-name character rule.
bool is_valid_site_name(std::string_view name);

// Joins the path components of `path` with single slashes, dropping "."
// components, repeated and trailing slashes; ".." stays.
std::string normalize_path(std::string_view path);

}  // namespace quenfel::config
