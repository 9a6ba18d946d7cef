// Test helpers for coroutine code: run an awaitable to completion on a
// private two-threaded io_context, and capture log events.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "core/log.hpp"
#include "core/runtime.hpp"

namespace quenfel::testing {

// Runs `task` to completion and returns its value.
template <class T>
T run_sync(awaitable<T> task) {
    asio::io_context ctx;
    auto result = asio::co_spawn(ctx, std::move(task), asio::use_future);
    std::thread second([&] { ctx.run(); });
    ctx.run();
    second.join();
    return result.get();
}

// Every event emitted while it lives, without time stamp, level padding and
// final line feed: "DEBUG quenfel::git: clone completed path=/tmp/...".
class CapturedLog {
public:
    explicit CapturedLog(log::Level level = log::Level::trace) {
        log::set_sink_for_testing(log::Filter(level), [this](std::string_view line) {
            line = line.substr(line.find(' ') + 1);
            while (line.starts_with(' ')) line.remove_prefix(1);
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

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // The events whose text contains `needle`.
    std::vector<std::string> matching(std::string_view needle) const {
        std::vector<std::string> out;
        for (auto& l : lines()) {
            if (l.find(needle) != std::string::npos) out.push_back(l);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quenfel::testing
