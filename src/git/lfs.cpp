// Git LFS: pull the real content when pointer files are checked out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "git/git.hpp"

// g++ 12 pairs Asio's aligned coroutine-frame allocation with the frame's
// sized delete and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenfel::git {

namespace fs = std::filesystem;

namespace {

constexpr const char* target = "quenfel::git";

// The first line of a version 1 pointer file, without its line feed.
constexpr std::string_view pointer_prefix = "version https://git-lfs.github.com/spec/v1";
static_assert(pointer_prefix.size() == 42);

// Files this large or larger cannot be pointers and are never opened.
constexpr off_t pointer_size_limit = 1024;

// The content of `name` below `dir_fd` when it is a regular file (after
// symbolic links) that could be a pointer by its size; nullopt for anything
// else. Files too short to hold the prefix are not opened either.
std::optional<std::string> read_small_file(int dir_fd, const char* name) {
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode) || st.st_size >= pointer_size_limit ||
        st.st_size < static_cast<off_t>(pointer_prefix.size())) {
        return std::nullopt;
    }
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // One byte more than a pointer may hold tells a file that grew since.
    char buffer[pointer_size_limit];
    size_t size = 0;
    bool failed = false;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        size += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed || size >= sizeof buffer) return std::nullopt;
    return std::string(buffer, size);
}

bool is_pointer(const std::string& content) {
    return content.starts_with(pointer_prefix) && is_valid_utf8(content);
}

// Walks the NUL-separated listing in order and stops at the first pointer;
// returns its name. Names are resolved below the clone directory opened
// once, which spares the walk from the root for every file.
std::optional<std::string> find_pointer(const fs::path& clone_dir, std::string listing) {
    const int dir_fd = ::open(clone_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return std::nullopt;
    // Every name, the last one included, ends with a NUL.
    if (!listing.empty() && listing.back() != '\0') listing.push_back('\0');
    std::optional<std::string> found;
    for (size_t start = 0; start < listing.size();) {
        const size_t nul = listing.find('\0', start);
        const char* name = listing.data() + start;
        const size_t length = nul - start;
        start = nul + 1;
        if (length == 0) continue;
        const auto content = read_small_file(dir_fd, name);
        if (content && is_pointer(*content)) {
            found = std::string(name, length);
            break;
        }
    }
    ::close(dir_fd);
    return found;
}

}  // namespace

awaitable<Result<bool>> has_lfs_pointers(fs::path clone_dir) {
    process::Command command = git_command();
    command.arg("ls-files").arg("-z");
    command.cwd = clone_dir;
    auto running = process::run(std::move(command), process::WaitOptions{});
    auto outcome = co_await std::move(running);
    if (!outcome) co_return fail(std::move(outcome).error().wrap("failed to list git files"));
    // When git cannot tell us, the pull is attempted.
    if (!outcome->status.success() || !outcome->out_stream) co_return true;

    // Names are decoded lossily; a name that does not survive the decoding
    // names no file and is skipped like any unreadable one.
    std::string listing = utf8_lossy(outcome->out);
    auto scan = [&clone_dir, &listing] { return find_pointer(clone_dir, std::move(listing)); };
    const std::optional<std::string> pointer = co_await run_blocking(std::move(scan));
    if (!pointer) co_return false;
    QLOG(log::Level::debug, target, "found LFS pointer", F("file", *pointer));
    co_return true;
}

awaitable<Status> maybe_fetch_lfs(fs::path clone_dir) {
    auto read_attributes = [path = clone_dir / ".gitattributes"] { return read_text_file(path); };
    const Result<std::string> attributes = co_await run_blocking(std::move(read_attributes));
    if (!attributes || attributes->find("filter=lfs") == std::string::npos) {
        QLOG(log::Level::debug, target, "no LFS configuration found", F("path", clone_dir));
        co_return ok();
    }
    QLOG(log::Level::info, target, "LFS configured, checking for pointers", F("path", clone_dir));

    auto scan = has_lfs_pointers(clone_dir);
    const Result<bool> pointers = co_await std::move(scan);
    if (!pointers) {
        QLOG(log::Level::debug, target, "LFS pointer scan failed, attempting fetch",
             F("error", pointers.error().message()));
    } else if (!*pointers) {
        QLOG(log::Level::debug, target, "no LFS pointers found", F("path", clone_dir));
        co_return ok();
    }

    process::Command version = git_command();
    version.arg("lfs").arg("version");
    process::WaitOptions quiet;
    quiet.out = process::Output::discard();
    quiet.err = process::Output::discard();
    auto checking = process::run(std::move(version), std::move(quiet));
    const auto available = co_await std::move(checking);
    if (!available || !available->status.success()) {
        co_return fail("repository requires git-lfs but git-lfs is not installed");
    }

    QLOG(log::Level::info, target, "fetching LFS objects", F("path", clone_dir));
    std::vector<std::string> args{"lfs", "pull"};
    auto pull = run_git(git_command(), lfs_pull_time_limit, std::move(args), "git lfs pull", clone_dir);
    CO_TRY(co_await std::move(pull));
    QLOG(log::Level::debug, target, "LFS pull completed", F("path", clone_dir));
    co_return ok();
}

}  // namespace quenfel::git
