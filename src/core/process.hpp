// Child processes: the one helper that runs git, the container runtime and
// post-deploy hooks.
//
// A `Command` names a program (looked up through PATH unless it contains a
// "/"), its arguments, edits to the environment it inherits (or an empty
// one), and an optional working directory. Standard input is inherited;
// standard output and standard error are pipes that `Child::wait` reads
// concurrently while it waits for the exit, so a child that fills one pipe
// while the other is idle never stalls. Each stream is either collected in
// memory, discarded, or handed chunk by chunk (reads of up to 8192 bytes) to
// a sink coroutine, for example one that appends to a capture file.
//
// Waiting never blocks a thread of the runtime: pipes are read through the
// reactor, and exits are observed by one process-wide watcher thread that
// polls pidfds and reaps every child this helper starts, including children
// whose wait was given up. No child of ours is ever left a zombie.
//
// A wait may have a time limit. When it passes, or when a `Child` is
// destroyed before its exit was collected, the command's `Abandon` policy
// decides: `leave` sends no signal (our pipe ends are closed and the child is
// reaped in the background whenever it ends), `kill` sends SIGKILL (a
// timed-out wait then also waits for the end).
//
// Thread-safety: `spawn` and `run` may be called from any thread at the same
// time. A `Child` belongs to one task. The parts of one wait run on a strand
// of their own: the two sinks never execute at the same time (though one may
// be suspended while the other runs), and each sink's calls come one after
// another, each awaited before the next read of its pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel::process {

// What happens to a child whose wait is given up before it ended (its time
// limit passed, or its `Child` was destroyed).
enum class Abandon {
    leave,  // no signal; reaped in the background whenever it ends
    kill,   // SIGKILL, then reaped
};

// A program to start.
struct Command {
    // A name without "/" is searched in PATH: the PATH this command sets in
    // `env`, else the program's own PATH. A name with "/" is used as is
    // (relative to `cwd` when one is set).
    std::string program;
    std::vector<std::string> args;
    // Start from an empty environment instead of the program's own.
    bool clear_env = false;
    // Edits applied on top: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // Working directory of the child; the program's own when absent.
    std::optional<std::filesystem::path> cwd;
    Abandon on_abandon = Abandon::kill;

    Command& arg(std::string value) {
        args.push_back(std::move(value));
        return *this;
    }
    Command& set_env(std::string name, std::string value) {
        env[std::move(name)] = std::move(value);
        return *this;
    }
    Command& remove_env(std::string name) {
        env[std::move(name)] = std::nullopt;
        return *this;
    }
};

// Receives one chunk of a stream; the chunk is valid until the returned
// awaitable completes. A failure is recorded for the stream (see `Outcome`)
// and the rest of the stream is drained and dropped, so the child never
// stalls on a full pipe.
using ChunkSink = std::function<awaitable<Status>(std::string_view chunk)>;

// Where one output stream goes.
struct Output {
    enum class Mode { collect, discard, stream };
    Mode mode = Mode::collect;
    ChunkSink sink;  // for Mode::stream

    static Output collect() { return {}; }
    static Output discard() { return {Mode::discard, {}}; }
    static Output stream(ChunkSink sink) { return {Mode::stream, std::move(sink)}; }
};

struct WaitOptions {
    // The longest the wait may take: until the exit and the end of both
    // streams. None: no limit.
    std::optional<std::chrono::nanoseconds> time_limit;
    Output out = Output::collect();
    Output err = Output::collect();
};

// How a child ended: exactly one of the two is set once it ended.
struct ExitStatus {
    std::optional<int> code;    // it exited with this code
    std::optional<int> signal;  // a signal ended it

    // A normal exit with code 0.
    bool success() const { return code == 0; }
};

struct Outcome {
    // The time limit passed first. With Abandon::kill the child was killed
    // and `status` tells how it ended; with Abandon::leave `status` is empty
    // unless the child had already ended.
    bool timed_out = false;
    ExitStatus status;
    // The collected streams (Output::collect), as far as they were read.
    std::string out;
    std::string err;
    // The first failure of reading each pipe or of its sink.
    Status out_stream;
    Status err_stream;
};

// A started child. Destroying it before `wait` collected the exit applies
// the command's Abandon policy; the child is reaped either way.
class Child {
public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Reads both pipes and waits for the exit, racing the time limit. Call
    // once. The wait is not cut short by cancelling the awaiting task: it
    // ends at the exit and the end of both streams, or at the time limit.
    // Fails only when the exit cannot be collected (the operating system's
    // error); a non-zero exit is an `Outcome`, not an error.
    awaitable<Result<Outcome>> wait(WaitOptions options);

private:
    friend Result<Child> spawn(const Command& command);
    Child(pid_t pid, uint64_t watch_id, int out_fd, int err_fd, Abandon on_abandon);
    void abandon();

    pid_t pid_ = -1;
    uint64_t watch_id_ = 0;  // 0: nothing left to abandon
    int out_fd_ = -1;
    int err_fd_ = -1;
    Abandon on_abandon_ = Abandon::kill;
};

// Starts `command` with its standard output and standard error on pipes.
// Fails with the operating system's error, for example
// "No such file or directory (os error 2)" when the program is not found in
// PATH or the working directory does not exist.
Result<Child> spawn(const Command& command);

// `spawn` and `Child::wait` in one: fails with the error of either.
awaitable<Result<Outcome>> run(Command command, WaitOptions options = {});

}  // namespace quenfel::process
