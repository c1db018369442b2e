// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/privatefile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

namespace {

// Reads and creates small files that only their owner may use. Reading opens the path once and
// runs its checks, the mode change and the reads on that descriptor, so they all concern the same
// file. Creating fills a temporary file beside the target, then links it to the final name. Reason
// words a failure from errno, so it has to run before another call changes that.
constexpr std::size_t kMaxSize = 4096;

std::string Reason(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since retrying a write that takes nothing could loop for
        // good.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::optional<std::string> ReadPrivateFile(const std::string& path, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // A missing file leaves `why` untouched, which lets the caller tell it from a failure.
        if (errno != ENOENT)
            why = Reason("Cannot open", path);
        return std::nullopt;
    }
    struct stat info {};
    std::string text;
    // A file of 4096 bytes passes, one of 4097 is refused.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxSize)) {
        why = "Not a small regular file: " + path;
        ::close(fd);
        return std::nullopt;
    }
    if ((info.st_mode & 077) != 0)
        ::fchmod(fd, 0600);
    char buffer[kMaxSize];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < kMaxSize)
        text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0)
        why = Reason("Cannot read", path);
    ::close(fd);
    if (n < 0)
        return std::nullopt;
    return text;
}

bool CreatePrivateFile(const std::string& path, const std::string& content, std::string& why)
{
    const std::filesystem::path target(path);
    std::error_code ignored;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ignored);
    // Written under a temporary name and linked into place, so that no reader sees half a file and
    // an existing one is never replaced.
    const std::string temporary = path + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = Reason("Cannot create", temporary);
        return false;
    }
    // Flushed before the link, so the final name is not given to contents still waiting to be
    // written.
    const bool written = WriteAll(fd, content) && ::fsync(fd) == 0;
    ::close(fd);
    // link fails with EEXIST when the name is taken, where rename would replace the file.
    const bool linked = written && ::link(temporary.c_str(), path.c_str()) == 0;
    if (!linked)
        why = Reason(written ? "Cannot create" : "Cannot write", path);
    ::unlink(temporary.c_str());
    return linked;
}

} // namespace quillet
