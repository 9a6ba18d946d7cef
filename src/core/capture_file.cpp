/*
 * Writes captured output to a file through an in-memory buffer of kBufferSize bytes. Small chunks
 * without an echo callback are appended on the calling coroutine; anything else goes to the
 * blocking pool, where put drains the buffer if the chunk would overflow it and writes large
 * chunks straight through, then runs the echo. create must succeed before any write, and buffered
 * bytes reach the file only through a drain or flush, since the destructor just closes the
 * descriptor.
 */
#include "core/capture_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quenfel {

namespace {

// Loops over partial writes and retries on EINTR; returns 0, or the errno of the first failed
// write.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

}  // namespace

CaptureFile::~CaptureFile() {
    if (fd_ >= 0) ::close(fd_);
}

Status CaptureFile::create(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return fail(os_message(errno));
    buffer_.reserve(kBufferSize);
    return ok();
}

awaitable<Status> CaptureFile::write(std::string_view chunk, std::function<void(std::string_view)> echo) {
    // The fast path needs no echo, room for the whole chunk, and a chunk smaller than the buffer.
    if (!echo && buffer_.size() + chunk.size() <= kBufferSize && chunk.size() < kBufferSize) {
        buffer_.append(chunk);
        co_return ok();
    }
    auto job = [this, chunk, echo = std::move(echo)] {
        const int e = put(chunk);
        if (e == 0 && echo) echo(chunk);
        return e;
    };
    const int error = co_await run_blocking(std::move(job));
    if (error != 0) co_return fail(os_message(error));
    co_return ok();
}

Status CaptureFile::flush() {
    if (fd_ < 0) return ok();
    if (const int e = drain(); e != 0) return fail(os_message(e));
    return ok();
}

int CaptureFile::put(std::string_view chunk) {
    if (buffer_.size() + chunk.size() > kBufferSize) {
        if (const int e = drain(); e != 0) return e;
    }
    if (chunk.size() >= kBufferSize) return write_all(fd_, chunk);
    buffer_.append(chunk);
    return 0;
}

int CaptureFile::drain() {
    const int e = write_all(fd_, buffer_);
    buffer_.clear();
    return e;
}

Status create_empty_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(os_message(errno));
    ::close(fd);
    return ok();
}

}  // namespace quenfel
