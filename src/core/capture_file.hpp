// A capture file: where a child's output stream is copied while it runs,
// behind an 8192-byte buffer. Appending to the buffer happens on the
// caller's thread; the writes themselves run on the blocking pool.
// One CaptureFile belongs to one stream of one child (not thread-safe).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/runtime.hpp"

namespace quenfel {

class CaptureFile {
public:
    static constexpr size_t kBufferSize = 8192;

    CaptureFile() = default;
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;
    ~CaptureFile();

    // Blocking: creates or truncates the file (write only, mode 0666 before
    // the umask). The error's message is the operating system's.
    Status create(const std::filesystem::path& path);

    // Appends `chunk`; the buffer is written out when it would overflow (a
    // chunk of a whole buffer or more goes straight to the file). `echo`,
    // when given, also receives the chunk, on the blocking pool, after it
    // was written. The error's message is the operating system's.
    awaitable<Status> write(std::string_view chunk, std::function<void(std::string_view)> echo = {});

    // Blocking: writes out what the buffer holds.
    Status flush();

    bool is_open() const { return fd_ >= 0; }

private:
    int put(std::string_view chunk);
    int drain();

    int fd_ = -1;
    std::string buffer_;
};

// Blocking: creates or truncates `path` as an empty file. The error's
// message is the operating system's.
Status create_empty_file(const std::filesystem::path& path);

}  // namespace quenfel
