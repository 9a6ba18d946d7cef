// The awaitable form of the configuration loader, for coroutines.
#pragma once

#include "config/config.hpp"
#include "core/runtime.hpp"

namespace quenfel::config {

// load_config_sync on the blocking pool.
awaitable<Result<Config>> load_config(std::filesystem::path path);

}  // namespace quenfel::config
