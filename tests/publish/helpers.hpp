// Test helpers: run one coroutine to completion, and capture log events.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace quenfel::testing {

// Runs `task` on a private io_context and returns its value.
template <class T>
T run_sync(asio::awaitable<T> task) {
    asio::io_context ctx;
    auto result = asio::co_spawn(ctx, std::move(task), asio::use_future);
    ctx.run();
    return result.get();
}

// Collects every event emitted while it lives, as lines without the time
// stamp and the final line feed: "DEBUG quenfel::publish: publish completed ...".
class CapturedLog {
public:
    CapturedLog() {
        log::set_sink_for_testing(log::Filter(log::Level::trace), [this](std::string_view line) {
            line = line.substr(line.find(' ') + 1);
            if (line.ends_with('\n')) line.remove_suffix(1);
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~CapturedLog() { log::set_sink_for_testing(std::nullopt, {}); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quenfel::testing
