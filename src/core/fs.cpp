/*
 * Blocking file helpers: a stat-based existence check, and a whole-file reader that calls read
 * until end of file, retrying when interrupted.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace quenfel {

bool exists_following_links(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // Only the bare operating system message is returned; callers add the path.
    if (fd.get() < 0) return fail(os_message(errno));
    std::string data;
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        if (n == 0) break;
        // Checked before appending, so data never holds more than kMaxWholeFile bytes. The
        // reported size is fstat's when that works, otherwise the bytes seen so far.
        if (data.size() + static_cast<size_t>(n) > kMaxWholeFile) {
            struct stat st {};
            const auto size = ::fstat(fd.get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : data.size() + n;
            return fail(fmt::format("file is too large ({} bytes, max {})", size, kMaxWholeFile));
        }
        data.append(buf, static_cast<size_t>(n));
    }
    // Validated once on the whole text, so a multi-byte character split across two reads is not
    // rejected.
    if (!is_valid_utf8(data)) return fail("stream did not contain valid UTF-8");
    return data;
}

}  // namespace quenfel
