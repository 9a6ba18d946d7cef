/*
 * Assembles one log file from a text header and two capture files, streaming them through a fixed
 * buffer on the blocking pool. save_build_log and save_hook_log each fill a LogFile and pass it to
 * write_log_file through run_blocking. write_log_file writes, in order, the header, a STDOUT
 * banner, the stdout capture, a STDERR banner, the stderr capture and a final newline. It then
 * flushes and closes the file, and unlinks the captures last. BufferedWriter holds the only state,
 * a buffer and its fill count, so it must be flushed before the descriptor is closed or the
 * buffered tail is lost.
 */
#include "logs/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "config/layout.hpp"
#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace quenfel::logs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quenfel::logs";
// Both write and copy_from fill this one buffer and send it out only when it is full or flush() is
// called, so a 20000-byte capture goes out as two full 8192-byte writes and 3616 bytes at the
// final flush.
constexpr size_t kBufferSize = 8192;

// Writes to a file descriptor through a fixed 8192-byte buffer. Failures are
// the bare operating-system error.
class BufferedWriter {
public:
    explicit BufferedWriter(int fd) : fd_(fd) {}

    // Copies as much as fits and flushes only when the buffer is already full before the next
    // copy. For example, with used_ at 8000, a 500-byte write copies 192 bytes, flushes, then
    // copies 308 and leaves used_ at 308.
    Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            if (used_ == buffer_.size()) TRY(flush());
            const size_t n = std::min(bytes.size(), buffer_.size() - used_);
            bytes.copy(buffer_.data() + used_, n);
            used_ += n;
            bytes.remove_prefix(n);
        }
        return ok();
    }

    // Reads `src` to its end straight into the buffer, writing it out each
    // time it fills.
    Status copy_from(int src) {
        while (true) {
            if (used_ == buffer_.size()) TRY(flush());
            // The read goes straight into the unused tail and is capped at the space left, so it
            // cannot overrun the buffer; a result of 0 means end of file.
            const ssize_t n = ::read(src, buffer_.data() + used_, buffer_.size() - used_);
            if (n < 0) {
                // An interrupted read consumed nothing, so it is simply retried.
                if (errno == EINTR) continue;
                return fail(os_message(errno));
            }
            if (n == 0) return ok();
            used_ += static_cast<size_t>(n);
        }
    }

    // Loops because write may accept fewer bytes than asked; used_ is cleared only once every
    // buffered byte has been written.
    Status flush() {
        size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(os_message(errno));
            }
            done += static_cast<size_t>(n);
        }
        used_ = 0;
        return ok();
    }

private:
    int fd_;
    std::array<char, kBufferSize> buffer_{};
    size_t used_ = 0;
};

// The capture is opened read-only and closed by UniqueFd on every return; an open failure names
// the capture path.
Status copy_capture(BufferedWriter& out, const fs::path& capture) {
    UniqueFd in(::open(capture.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return fail(os_error("failed to open " + path_text(capture), errno));
    return out.copy_from(in.get());
}

// Everything write_log_file needs, filled by the two public savers; only create_failure and the
// paths differ, so the error text tells a build log from a hook log.
struct LogFile {
    fs::path site_dir;
    fs::path path;
    std::string create_failure;  // message prefix when the file cannot be created
    std::string header;
    fs::path stdout_file;
    fs::path stderr_file;
};

// Assembles one log file; blocking.
Result<fs::path> write_log_file(const LogFile& log) {
    std::error_code ec;
    // Succeeds as well when the directory already exists.
    fs::create_directories(log.site_dir, ec);
    if (ec) return fail(os_error("failed to create logs directory: " + path_text(log.site_dir), ec));

    // O_TRUNC replaces any earlier log at the same path; the 0666 mode is reduced by the process
    // umask.
    UniqueFd file(::open(log.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) return fail(os_error(log.create_failure + path_text(log.path), errno));

    BufferedWriter out(file.get());
    TRY(out.write(log.header));
    TRY(out.write("\n=== STDOUT ===\n"));
    TRY(copy_capture(out, log.stdout_file));
    TRY(out.write("\n\n=== STDERR ===\n"));
    TRY(copy_capture(out, log.stderr_file));
    TRY(out.write("\n"));
    // BufferedWriter has no destructor that writes, so without this flush the last partial buffer
    // would never reach the file.
    TRY(out.flush());
    // An EINTR from close is taken as success. Every earlier failure returns through TRY before
    // the unlinks that follow, so the captures are deleted only when the whole log was written,
    // and otherwise it is up to the caller to remove them.
    if (file.close() != 0 && errno != EINTR) return fail(os_message(errno));

    ::unlink(log.stdout_file.c_str());
    ::unlink(log.stderr_file.c_str());
    return log.path;
}

}  // namespace

awaitable<Result<fs::path>> save_build_log(fs::path log_dir, BuildLogMeta meta) {
    LogFile log;
    log.site_dir = layout::site_log_dir(log_dir, meta.site);
    log.path = layout::build_log(log_dir, meta.site, meta.timestamp);
    log.create_failure = "failed to create log file: ";
    log.header = format_build_log_header(meta);
    log.stdout_file = meta.stdout_file;
    log.stderr_file = meta.stderr_file;
    // log lives in this coroutine's frame and the coroutine stays suspended until the blocking job
    // returns, so capturing it by reference keeps it valid.
    Result<fs::path> written = co_await run_blocking([&log] { return write_log_file(log); });
    // Only success is logged here; a failure is returned as it is for the caller to report.
    if (written) QLOG(log::Level::debug, kTarget, "build log saved", F("path", *written), F("site", meta.site));
    co_return written;
}

awaitable<Result<fs::path>> save_hook_log(fs::path log_dir, std::string site, std::string timestamp,
                                          hook::HookResult result) {
    LogFile log;
    log.site_dir = layout::site_log_dir(log_dir, site);
    log.path = layout::hook_log(log_dir, site, timestamp);
    log.create_failure = "failed to create hook log file: ";
    log.header = format_hook_log_header(site, timestamp, result);
    log.stdout_file = result.stdout_file;
    log.stderr_file = result.stderr_file;
    Result<fs::path> written = co_await run_blocking([&log] { return write_log_file(log); });
    if (written) QLOG(log::Level::debug, kTarget, "hook log saved", F("path", *written), F("site", site));
    co_return written;
}

}  // namespace quenfel::logs
