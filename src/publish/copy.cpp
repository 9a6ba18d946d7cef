// The recursive copy of a build's output. Directories are walked through
// descriptors (openat/fstatat relative to the directory being listed), so a
// link swapped in for a directory during the walk is never followed.

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "publish/publish.hpp"

namespace quenfel::publish {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "quenfel::publish";

class Dir {
public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_ != nullptr) ::closedir(dir_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// Copies all of `in` to `out` in the kernel: copy_file_range, or sendfile
// where the file systems do not support it. Returns 0 or an errno value.
int copy_contents(int in, int out) {
    bool use_sendfile = false;
    constexpr size_t kChunk = size_t{1} << 30;
    while (true) {
        const ssize_t n = use_sendfile ? ::sendfile(out, in, nullptr, kChunk)
                                       : ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
        if (n > 0) continue;
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (!use_sendfile && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            use_sendfile = true;
            continue;
        }
        return errno;
    }
}

Error copy_failure(const fs::path& src, const fs::path& dst, int errnum) {
    return os_error("failed to copy " + path_text(src) + " to " + path_text(dst), errnum);
}

Status copy_file(int src_dir, int dst_dir, const char* name, const fs::path& src, const fs::path& dst,
                 mode_t mode) {
    // O_NONBLOCK: should a named pipe have replaced the file since it was
    // examined, opening it must not wait for a writer.
    UniqueFd in(::openat(src_dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) return fail(copy_failure(src, dst, errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return fail(copy_failure(src, dst, errno));
    if (!S_ISREG(st.st_mode)) return fail(copy_failure(src, dst, EINVAL));

    UniqueFd out(::openat(dst_dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0) return fail(copy_failure(src, dst, errno));
    if (const int err = copy_contents(in.get(), out.get()); err != 0) return fail(copy_failure(src, dst, err));
    if (::fchmod(out.get(), mode & 07777) != 0) {
        return fail(os_error("failed to set permissions on " + path_text(dst), errno));
    }
    if (::close(out.release()) != 0 && errno != EINTR) return fail(copy_failure(src, dst, errno));
    return ok();
}

// Copies the directory `name` of `parent` to `dst`. `known` is its metadata
// when the caller has read it already.
Status copy_directory(int parent, const char* name, bool follow, const fs::path& src, const fs::path& dst,
                      const struct stat* known) {
    std::error_code ec;
    fs::create_directories(dst, ec);
    if (ec) return fail(os_error("failed to create directory: " + path_text(dst), ec));
    struct stat st {};
    if (known != nullptr) {
        st = *known;
    } else if (::fstatat(parent, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        return fail(os_message(errno));
    }

    UniqueFd src_fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (src_fd.get() < 0) return fail(os_error("failed to read directory: " + path_text(src), errno));
    UniqueFd dst_fd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dst_fd.get() < 0) return fail(os_error("failed to create directory: " + path_text(dst), errno));
    Dir listing(::fdopendir(src_fd.get()));
    if (listing.get() == nullptr) return fail(os_error("failed to read directory: " + path_text(src), errno));
    const int src_dir = src_fd.release();  // owned by `listing` now

    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(listing.get());
        if (entry == nullptr) {
            if (errno != 0) return fail(os_message(errno));
            break;
        }
        const char* entry_name = entry->d_name;
        if (std::strcmp(entry_name, ".") == 0 || std::strcmp(entry_name, "..") == 0) continue;
        const fs::path entry_src = src / entry_name;
        const fs::path entry_dst = dst / entry_name;

        struct stat entry_st {};
        if (::fstatat(src_dir, entry_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_message(errno));
        if (S_ISLNK(entry_st.st_mode)) {
            QLOG(log::Level::warn, kTarget, "skipping symlink in build output", F("path", entry_src));
        } else if (S_ISDIR(entry_st.st_mode)) {
            TRY(copy_directory(src_dir, entry_name, false, entry_src, entry_dst, &entry_st));
        } else if (S_ISREG(entry_st.st_mode)) {
            TRY(copy_file(src_dir, dst_fd.get(), entry_name, entry_src, entry_dst, entry_st.st_mode));
        } else {
            // Pipes, sockets and devices are not site content, and reading a
            // pipe could block the publish for good.
            QLOG(log::Level::warn, kTarget, "skipping special file in build output", F("path", entry_src));
        }
    }

    // Set last, so that a read-only source directory can still be filled.
    if (::fchmod(dst_fd.get(), st.st_mode & 07777) != 0) {
        return fail(os_error("failed to set permissions on " + path_text(dst), errno));
    }
    return ok();
}

}  // namespace

Status copy_dir_recursive_blocking(const fs::path& source, const fs::path& destination) {
    // The top level follows a link: its target's permissions are the ones
    // meant for the build directory, not the link's own 0777.
    return copy_directory(AT_FDCWD, source.c_str(), true, source, destination, nullptr);
}

awaitable<Status> copy_dir_recursive(fs::path source, fs::path destination) {
    co_return co_await run_blocking([&] { return copy_dir_recursive_blocking(source, destination); });
}

}  // namespace quenfel::publish
