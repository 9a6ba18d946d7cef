// Result<T>: a value or an Error, and the TRY / CO_TRY macros that keep call
// sites flat. Result is [[nodiscard]] through tl::expected's own attributes.
#pragma once

#include <tl/expected.hpp>

#include "core/error.hpp"

namespace quenfel {

template <class T>
using Result = tl::expected<T, Error>;

using Status = Result<void>;

// `return fail(...)` reads better than tl::make_unexpected at call sites.
inline tl::unexpected<Error> fail(Error e) { return tl::unexpected<Error>(std::move(e)); }
inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error(std::move(message)));
}

inline Status ok() { return {}; }

}  // namespace quenfel

#define QUENFEL_CONCAT_INNER(a, b) a##b
#define QUENFEL_CONCAT(a, b) QUENFEL_CONCAT_INNER(a, b)

// TRY(expr): evaluates a Result; returns its error from the enclosing
// function. Yields nothing; use TRY_ASSIGN to keep the value.
#define TRY(expr)                                                            \
    do {                                                                     \
        auto&& quenfel_try_ = (expr);                                        \
        if (!quenfel_try_) return ::quenfel::fail(std::move(quenfel_try_).error()); \
    } while (0)

// TRY_ASSIGN(lhs, expr): `lhs = *expr` or return the error.
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(QUENFEL_CONCAT(quenfel_r_, __LINE__), lhs, expr)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)                          \
    auto tmp = (expr);                                           \
    if (!tmp) return ::quenfel::fail(std::move(tmp).error());    \
    lhs = std::move(*tmp)

// The coroutine forms: the awaited result is checked and the error is
// co_returned.
#define CO_TRY(expr)                                                             \
    do {                                                                         \
        auto quenfel_try_ = (expr);                                              \
        if (!quenfel_try_) co_return ::quenfel::fail(std::move(quenfel_try_).error()); \
    } while (0)

#define CO_TRY_ASSIGN(lhs, expr) CO_TRY_ASSIGN_IMPL(QUENFEL_CONCAT(quenfel_r_, __LINE__), lhs, expr)
#define CO_TRY_ASSIGN_IMPL(tmp, lhs, expr)                          \
    auto tmp = (expr);                                              \
    if (!tmp) co_return ::quenfel::fail(std::move(tmp).error());    \
    lhs = std::move(*tmp)
