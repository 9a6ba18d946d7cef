/*
 * Runs a command's main coroutine on an io_context served by the calling thread plus extra
 * workers, and keeps a leaked thread pool for blocking work. The completion handler stores the
 * coroutine's result, or 1 after printing an exception, then stops the context so every runner
 * returns.
 */
#include "core/runtime.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace quenfel {

// Sized at least four threads: 2 processors give max(4, 4) = 4, 8 give 16.
asio::thread_pool& blocking_pool() {
    // Deliberately leaked: joining it at exit could wait on abandoned work.
    static auto* pool = new asio::thread_pool(std::max(4u, 2 * std::thread::hardware_concurrency()));
    return *pool;
}

int run_main(std::function<awaitable<int>()> main, unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    asio::io_context ctx(static_cast<int>(threads));
    // Stays 1 unless the completion handler runs.
    std::atomic<int> exit_code{1};
    asio::co_spawn(ctx, std::move(main), [&](std::exception_ptr e, int code) {
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "Error: %s\n", ex.what());
            } catch (...) {
                std::fprintf(stderr, "Error: unknown failure\n");
            }
            code = 1;
        }
        exit_code = code;
        // Background work (abandoned children, pollers) ends with the command.
        ctx.stop();
    });
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    // Starts at 1 because the calling thread also runs the context: threads = 4 gives three
    // workers.
    for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&] { ctx.run(); });
    ctx.run();
    for (auto& t : workers) t.join();
    return exit_code;
}

}  // namespace quenfel
