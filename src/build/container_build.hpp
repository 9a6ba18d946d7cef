// The awaitable container build. Include this only where coroutines are
// written: it pulls in the asynchronous runtime. Records and the command
// line are in build.hpp.
#pragma once

#include "build/build.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel::build {

// Runs `request.repo.command` with `sh -c` in a throw-away container of
// `request.repo.image`, started as `<runtime> <runtime_arguments(...)>` with
// the program's own environment, working directory and standard input.
// Both output streams are copied in chunks of up to 8192 bytes into the
// capture files (created or truncated once the runtime has started, each
// behind an 8192-byte buffer) and, when `verbose`, echoed to our standard
// error; only the last 1024 bytes of standard error stay in memory.
//
// Yields the `BuildResult` when the runtime client exits with status 0.
// Errors:
//   "failed to spawn container build" (cause: OS error; no file created),
//   "failed to create <path>" (cause: OS error),
//   "container build timed out after <secs>s": the client was killed and
//     the container removed with `<runtime> rm -f -t 0 <name>` (a failing
//     removal is only logged),
//   "failed to stream stdout" / "failed to stream stderr" (cause: I/O error),
//   a bare OS error when flushing a capture file fails,
//   "container build I/O error" (cause: OS error) when the exit cannot be
//     collected,
//   a non-zero exit or death by a signal: the error made by `to_error` from
//     a `BuildFailure`, which `find<BuildFailure>()` recovers.
// The capture files are left in place in every outcome.
awaitable<Result<BuildResult>> run_container_build(BuildRequest request);

}  // namespace quenfel::build
