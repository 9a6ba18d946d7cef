#include "logs/header_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "core/text.hpp"
#include "logs/build_log.hpp"
#include "logs/status.hpp"

namespace quenfel::logs {

namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// `bytes` without a multi-byte sequence that was cut off at its end.
std::string_view without_cut_sequence(std::string_view bytes) {
    for (size_t back = 1; back <= std::min<size_t>(3, bytes.size()); ++back) {
        const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
        const size_t needed = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return needed > back ? bytes.substr(0, bytes.size() - back) : bytes;
    }
    return bytes;
}

}  // namespace

Result<std::vector<std::string>> read_header_lines(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_message(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    std::vector<std::string> lines;
    std::string pending;  // bytes of the unfinished line
    size_t scanned = 0;   // bytes of `pending` known to hold no line feed
    size_t total = 0;
    std::array<char, 8192> chunk;

    // Adds one finished line; false when reading should stop.
    auto finish_line = [&](std::string_view line, bool ended_by_feed) -> Result<bool> {
        if (ended_by_feed && line.ends_with('\r')) line.remove_suffix(1);
        if (!is_valid_utf8(line)) return fail(std::string(kNotUtf8));
        if (line == kStdoutMarker) return false;
        lines.emplace_back(line);
        return lines.size() < kHeaderLines;
    };

    while (true) {
        const size_t want = std::min(chunk.size(), kHeaderByteLimit - total);
        if (want == 0) {
            // The limit cut the current line short: leave it out, but a file
            // that is plainly not text still reads as not UTF-8.
            if (!is_valid_utf8(without_cut_sequence(pending))) return fail(std::string(kNotUtf8));
            return lines;
        }
        const ssize_t n = ::read(fd, chunk.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        if (n == 0) {
            if (!pending.empty()) TRY(finish_line(pending, false));
            return lines;
        }
        total += static_cast<size_t>(n);
        pending.append(chunk.data(), static_cast<size_t>(n));

        size_t start = 0;
        for (size_t nl; (nl = pending.find('\n', std::max(start, scanned))) != std::string::npos; start = nl + 1) {
            TRY_ASSIGN(const bool more, finish_line(std::string_view(pending).substr(start, nl - start), true));
            if (!more) return lines;
        }
        pending.erase(0, start);
        scanned = pending.size();
    }
}

}  // namespace quenfel::logs
