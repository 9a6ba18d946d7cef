/*
 * Runs the synchronous loader on the blocking pool, moving the path into the job.
 */
#include "config/loader.hpp"

namespace quenfel::config {

awaitable<Result<Config>> load_config(std::filesystem::path path) {
    auto job = [path = std::move(path)] { return load_config_sync(path); };
    auto result = co_await run_blocking(std::move(job));
    co_return result;
}

}  // namespace quenfel::config
