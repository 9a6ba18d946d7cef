// The asynchronous runtime: a multi-threaded Asio io_context that runs the
// command as its main coroutine, and a separate thread pool for blocking
// file-system work, which coroutines hand off with `run_blocking` and await.
//
// Include this header only where coroutines are written; it pulls in Asio.
#pragma once

#include <functional>
#include <thread>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quenfel {

namespace asio = boost::asio;
using asio::awaitable;

// The process-wide pool for blocking work. Lives until the process ends.
asio::thread_pool& blocking_pool();

namespace detail {
template <class R>
struct BlockingSignature {
    using type = void(R);
};
template <>
struct BlockingSignature<void> {
    using type = void();
};
}  // namespace detail

// Runs `f()` on the blocking pool and resumes the awaiting coroutine on its
// own executor with the result. `f` must not throw.
// g++ 12 mishandles temporaries with destructors inside a co_await
// expression: build the job in a named variable and co_await in its own
// statement: `auto job = [..] {..}; auto r = co_await run_blocking(std::move(job));`
template <class F>
auto run_blocking(F f) -> awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    using Sig = typename detail::BlockingSignature<R>::type;
    auto initiation = [](auto handler, F fn) {
        // Keep the caller's io_context alive while the job is away. The
        // guard travels back with the result and is released on the
        // caller's executor: releasing it on the pool thread could touch an
        // io_context that has finished and gone away meanwhile.
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(blocking_pool(), [fn = std::move(fn), handler = std::move(handler),
                                     work = std::move(work)]() mutable {
            auto target = asio::get_associated_executor(handler);
            if constexpr (std::is_void_v<R>) {
                fn();
                asio::dispatch(target, [handler = std::move(handler), work = std::move(work)]() mutable {
                    std::move(handler)();
                });
            } else {
                R result = fn();
                asio::dispatch(target, [handler = std::move(handler), result = std::move(result),
                                        work = std::move(work)]() mutable { std::move(handler)(std::move(result)); });
            }
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, Sig>(initiation, asio::use_awaitable, std::move(f));
}

// Builds the multi-threaded runtime (one thread per processor unless
// `threads` says otherwise), runs `main` as its main coroutine and returns
// its value once it completes. Work still pending then is abandoned.
int run_main(std::function<awaitable<int>()> main, unsigned threads = 0);

}  // namespace quenfel
