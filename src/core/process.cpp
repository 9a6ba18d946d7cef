#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

extern char** environ;

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's
// sized delete and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenfel::process {
namespace {

namespace fs = std::filesystem;
using asio::experimental::make_parallel_group;
using boost::system::error_code;

// Reads of a streamed pipe are this size; collected pipes are read in larger
// pieces since nothing downstream cares about the chunking.
constexpr size_t stream_chunk = 8192;
constexpr size_t collect_chunk = 65536;

// Carries the wait status (or waitpid's errno) from the watcher thread to the
// task that waits. Holds one message, so an exit that happens before the task
// starts receiving is kept, not lost.
using ExitChannel = asio::experimental::concurrent_channel<void(error_code, int)>;

// The process-wide reaper: one thread that polls the pidfds of every child
// `spawn` started and reaps each one as soon as it ends. It hands the status
// to a waiting task when one is attached, keeps it until one attaches, or
// drops it when the child was abandoned. Waiting on pidfds here, level-
// triggered, rather than in the reactor also avoids losing an exit that
// happens before a wait is queued.
class Watcher {
public:
    static Watcher& instance() {
        // Deliberately leaked: children may still end while the process exits.
        static auto* watcher = new Watcher();
        return *watcher;
    }

    uint64_t add(pid_t pid, int pidfd) {
        uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            id = next_id_++;
            entries_.emplace(id, Entry{pid, pidfd, false, 0, 0, nullptr, false});
        }
        wake();
        return id;
    }

    // Delivers the exit of `id` to `channel`, now if it already happened.
    // The channel must stay alive until `detach` (or `release`) returns.
    void attach(uint64_t id, ExitChannel* channel) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it == entries_.end()) {
            channel->try_send(error_code(ECHILD, boost::system::system_category()), 0);
            return;
        }
        if (it->second.ended) {
            deliver(*channel, it->second);
            entries_.erase(it);
            return;
        }
        it->second.channel = channel;
    }

    // The channel given to `attach` is going away. Once this returns the
    // watcher no longer touches it, even if it was sending just now.
    void detach(uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it != entries_.end()) it->second.channel = nullptr;
    }

    // Nobody waits for `id` any more: reap it in the background.
    void release(uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it == entries_.end()) return;
        if (it->second.ended) {
            entries_.erase(it);
            return;
        }
        it->second.released = true;
        it->second.channel = nullptr;
    }

    // Sends SIGKILL unless the child has already been reaped (its pid may
    // then belong to another process).
    void kill(uint64_t id) {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.ended) return;
        if (it->second.pidfd >= 0) {
            ::syscall(SYS_pidfd_send_signal, it->second.pidfd, SIGKILL, nullptr, 0);
        } else {
            ::kill(it->second.pid, SIGKILL);
        }
    }

private:
    struct Entry {
        pid_t pid;
        int pidfd;  // -1 when pidfd_open failed: polled by waitpid on a tick
        bool ended = false;
        int wait_status = 0;
        int wait_errno = 0;
        // Not owned: the waiting task owns it and detaches it before it goes.
        ExitChannel* channel = nullptr;
        bool released = false;
    };

    Watcher() {
        wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { loop(); }).detach();
    }

    void wake() {
        if (wake_fd_ < 0) return;
        const uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
    }

    static void deliver(ExitChannel& channel, const Entry& entry) {
        channel.try_send(error_code(entry.wait_errno, boost::system::system_category()), entry.wait_status);
    }

    void loop() {
        std::vector<pollfd> fds;
        for (;;) {
            fds.clear();
            fds.push_back({wake_fd_, POLLIN, 0});
            bool tick = wake_fd_ < 0;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [id, entry] : entries_) {
                    if (entry.ended) continue;
                    if (entry.pidfd >= 0) {
                        fds.push_back({entry.pidfd, POLLIN, 0});
                    } else {
                        tick = true;
                    }
                }
            }
            if (::poll(fds.data(), fds.size(), tick ? 50 : -1) < 0 && errno != EINTR) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (wake_fd_ >= 0 && fds[0].revents != 0) {
                uint64_t count = 0;
                (void)!::read(wake_fd_, &count, sizeof count);
            }
            reap();
        }
    }

    void reap() {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            Entry& entry = it->second;
            if (!entry.ended) {
                int status = 0;
                const pid_t r = ::waitpid(entry.pid, &status, WNOHANG);
                if (r == 0 || (r < 0 && errno == EINTR)) {
                    ++it;
                    continue;
                }
                entry.ended = true;
                if (r < 0) {
                    entry.wait_errno = errno;
                } else {
                    entry.wait_status = status;
                }
                if (entry.pidfd >= 0) ::close(entry.pidfd);
                entry.pidfd = -1;
            }
            if (entry.channel) {
                deliver(*entry.channel, entry);
                it = entries_.erase(it);
            } else if (entry.released) {
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::map<uint64_t, Entry> entries_;
    uint64_t next_id_ = 1;
    int wake_fd_ = -1;
};

// A pipe whose ends are both close-on-exec and above the standard streams,
// so that setting up the child's descriptors 1 and 2 never clobbers them.
Status make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error(os_message(errno)));
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        ::close(fds[i]);
        fds[i] = moved;
        if (moved < 0) {
            if (fds[1 - i] >= 0) ::close(fds[1 - i]);
            return fail(Error(os_message(saved)));
        }
    }
    return ok();
}

// The file to execute for `name`, searched in `path` the way a shell does:
// empty entries mean the working directory, the first regular executable
// file wins, and a file found but not executable gives EACCES.
Result<std::string> find_program(const std::string& name, const std::optional<std::string>& path) {
    if (name.empty()) return fail(Error(os_message(ENOENT)));
    if (name.find('/') != std::string::npos) return name;
    if (!path) return fail(Error(os_message(ENOENT)));
    int error = ENOENT;
    std::string_view rest = *path;
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        fs::path dir = entry.empty() ? fs::path(".") : fs::path(entry);
        if (dir.is_relative()) {
            // The child may start elsewhere; resolve against our directory.
            std::error_code ec;
            dir = fs::absolute(dir, ec);
        }
        const std::string candidate = (dir / name).string();
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            error = EACCES;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return fail(Error(os_message(error)));
}

struct Streams {
    asio::posix::stream_descriptor out;
    asio::posix::stream_descriptor err;
};

// The state of one wait, shared by its parts. They all run on one strand, so
// plain fields are enough.
struct WaitState {
    Streams* streams = nullptr;
    ExitChannel* channel = nullptr;
    asio::steady_timer* timer = nullptr;  // null without a time limit
    const WaitOptions* options = nullptr;
    Outcome* outcome = nullptr;
    bool out_finished = false;  // end of stream, or a read error
    bool err_finished = false;
    bool ended = false;  // the exit was collected
    error_code exit_ec;
    int exit_status = 0;
    bool timed_out = false;
    int running = 3;  // parts still running besides the deadline
};

// Marks one part done; the last one stops the deadline.
void part_done(WaitState& state) {
    if (--state.running == 0 && state.timer != nullptr) state.timer->cancel();
}

awaitable<void> pump(WaitState& state, asio::posix::stream_descriptor& pipe, const Output& output,
                     std::string& collected, Status& result, bool& finished) {
    std::string buffer(output.mode == Output::Mode::stream ? stream_chunk : collect_chunk, '\0');
    bool dropping = output.mode == Output::Mode::discard;
    // A time-out cancels the pending read; one that came while a sink was
    // busy is seen here before the next read.
    while (!state.timed_out) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (n > 0 && !dropping) {
            const std::string_view chunk(buffer.data(), n);
            if (output.mode == Output::Mode::collect) {
                collected.append(chunk);
            } else {
                Status sunk = fail("output sink failed");
                try {
                    sunk = co_await output.sink(chunk);
                } catch (const std::exception& e) {
                    sunk = fail(e.what());
                }
                if (!sunk) {
                    result = std::move(sunk);
                    // Keep draining so the child never blocks on a full pipe.
                    dropping = true;
                }
            }
        }
        if (ec == asio::error::eof) {
            finished = true;
            break;
        }
        if (ec) {
            if (ec != asio::error::operation_aborted) {
                if (result) result = fail(Error(os_message(ec.value())));
                finished = true;
            }
            break;
        }
    }
    part_done(state);
}

awaitable<void> wait_exit(WaitState& state) {
    // Receives are never cancelled (the deadline sends its own message
    // instead): a cancelled receive would leave this channel unable to
    // buffer the exit that follows.
    auto [ec, status] = co_await state.channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec != asio::error::timed_out) {
        state.ended = true;
        state.exit_ec = ec;
        state.exit_status = status;
    }
    part_done(state);
}

awaitable<void> deadline(WaitState& state) {
    auto [ec] = co_await state.timer->async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec || state.running == 0) co_return;
    state.timed_out = true;
    error_code ignored;
    state.streams->out.cancel(ignored);
    state.streams->err.cancel(ignored);
    if (!state.ended) state.channel->try_send(asio::error::timed_out, 0);
}

awaitable<void> collect_all(WaitState& state) {
    auto ex = co_await asio::this_coro::executor;
    Outcome& o = *state.outcome;
    // The operations are built in statements of their own: g++ 12 mishandles
    // temporaries with destructors inside a co_await expression.
    auto out = pump(state, state.streams->out, state.options->out, o.out, o.out_stream, state.out_finished);
    auto err = pump(state, state.streams->err, state.options->err, o.err, o.err_stream, state.err_finished);
    auto ended = wait_exit(state);
    if (state.timer != nullptr) {
        auto limit = deadline(state);
        auto group = make_parallel_group(
            asio::co_spawn(ex, std::move(out), asio::deferred), asio::co_spawn(ex, std::move(err), asio::deferred),
            asio::co_spawn(ex, std::move(ended), asio::deferred), asio::co_spawn(ex, std::move(limit), asio::deferred));
        co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    } else {
        auto group = make_parallel_group(asio::co_spawn(ex, std::move(out), asio::deferred),
                                         asio::co_spawn(ex, std::move(err), asio::deferred),
                                         asio::co_spawn(ex, std::move(ended), asio::deferred));
        co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    }
}

ExitStatus exit_status(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) {
        result.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace

Child::Child(pid_t pid, uint64_t watch_id, int out_fd, int err_fd, Abandon on_abandon)
    : pid_(pid), watch_id_(watch_id), out_fd_(out_fd), err_fd_(err_fd), on_abandon_(on_abandon) {}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_),
      watch_id_(std::exchange(other.watch_id_, 0)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      on_abandon_(other.on_abandon_) {}

Child::~Child() {
    abandon();
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
}

void Child::abandon() {
    if (watch_id_ == 0) return;
    if (on_abandon_ == Abandon::kill) Watcher::instance().kill(watch_id_);
    Watcher::instance().release(watch_id_);
    watch_id_ = 0;
}

awaitable<Result<Outcome>> Child::wait(WaitOptions options) {
    if (watch_id_ == 0) co_return fail(Error(os_message(ECHILD)));
    // Every part of the wait runs on one strand, so they share their state
    // without locks.
    const asio::any_io_executor ex = asio::make_strand(co_await asio::this_coro::executor);
    ExitChannel channel(ex, 1);
    Watcher::instance().attach(watch_id_, &channel);
    // Runs before `channel` is destroyed, on every way out of this frame.
    struct Detach {
        uint64_t id;
        ~Detach() { Watcher::instance().detach(id); }
    } detach{watch_id_};

    Streams streams{asio::posix::stream_descriptor(ex), asio::posix::stream_descriptor(ex)};
    error_code assign_ec;
    streams.out.assign(std::exchange(out_fd_, -1), assign_ec);
    if (!assign_ec) streams.err.assign(std::exchange(err_fd_, -1), assign_ec);
    if (assign_ec) {
        abandon();
        co_return fail(Error(os_message(assign_ec.value())));
    }

    Outcome outcome;
    asio::steady_timer timer(ex);
    WaitState state;
    state.streams = &streams;
    state.channel = &channel;
    state.options = &options;
    state.outcome = &outcome;
    if (options.time_limit) {
        timer.expires_after(*options.time_limit);
        state.timer = &timer;
    }
    // The wait ends at the exit or at the time limit, not when the awaiting
    // task is cancelled: no cancellation slot reaches the parts.
    auto work = collect_all(state);
    co_await asio::co_spawn(ex, std::move(work),
                            asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));

    if (state.timed_out) {
        // Our pipe ends go now: the child may still hold its own.
        error_code ignored;
        streams.out.close(ignored);
        streams.err.close(ignored);
        outcome.timed_out = true;
        if (!state.ended && on_abandon_ == Abandon::kill) {
            Watcher::instance().kill(watch_id_);
            auto [ec, status] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
            state.ended = true;
            state.exit_ec = ec;
            state.exit_status = status;
        }
        if (!state.ended) {
            abandon();
            co_return outcome;
        }
    }
    watch_id_ = 0;
    if (state.exit_ec) co_return fail(Error(os_message(state.exit_ec.value())));
    outcome.status = exit_status(state.exit_status);
    co_return outcome;
}

Result<Child> spawn(const Command& command) {
    std::vector<std::string> env_entries;
    if (!command.clear_env) {
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const std::string name(entry.substr(0, entry.find('=')));
            if (!command.env.contains(name)) env_entries.emplace_back(entry);
        }
    }
    std::optional<std::string> search_path;
    if (const char* own = std::getenv("PATH")) search_path = own;
    for (const auto& [name, value] : command.env) {
        if (!value) continue;
        env_entries.push_back(name + "=" + *value);
        if (name == "PATH") search_path = *value;
    }
    TRY_ASSIGN(const std::string executable, find_program(command.program, search_path));

    std::vector<char*> argv;
    std::string program = command.program;
    argv.push_back(program.data());
    std::vector<std::string> args = command.args;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    int err[2];
    TRY(make_pipe(out));
    if (auto made = make_pipe(err); !made) {
        ::close(out[0]);
        ::close(out[1]);
        return fail(made.error());
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
    // Whatever descriptors the rest of the program opened without
    // close-on-exec stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with no blocked signals and default dispositions even
    // if this program ignores some (SIGPIPE, say).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return fail(Error(os_message(rc)));
    }
    // Called directly: this C library's header lacks C linkage for it.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const uint64_t id = Watcher::instance().add(pid, pidfd);
    return Child(pid, id, out[0], err[0], command.on_abandon);
}

awaitable<Result<Outcome>> run(Command command, WaitOptions options) {
    auto child = spawn(command);
    if (!child) co_return fail(std::move(child).error());
    auto waiting = child->wait(std::move(options));
    co_return co_await std::move(waiting);
}

}  // namespace quenfel::process
