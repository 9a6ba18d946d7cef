// Shared by the benchmarks: run an awaitable to completion on a private
// io_context.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/runtime.hpp"

namespace quenfel::bench {

template <class T>
T block_on(awaitable<T> work) {
    asio::io_context ctx;
    std::optional<T> result;
    asio::co_spawn(ctx, std::move(work), [&](std::exception_ptr e, T value) {
        if (e) std::rethrow_exception(e);
        result = std::move(value);
    });
    ctx.run();
    return std::move(*result);
}

}  // namespace quenfel::bench
