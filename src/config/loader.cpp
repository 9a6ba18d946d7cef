#include "config/loader.hpp"

namespace quenfel::config {

awaitable<Result<Config>> load_config(std::filesystem::path path) {
    co_return co_await run_blocking([path = std::move(path)] { return load_config_sync(path); });
}

}  // namespace quenfel::config
