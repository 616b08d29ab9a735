/*
 * Writes console text as UTF-8 through write(2), remembering the last errno so LastError can
 * report it.
 */
#include "PosixConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pondrake {

PosixConsole::PosixConsole() {
    for (int fd = 0; fd < 3; ++fd) {
        // Only EBADF marks a stream closed at start; any other fcntl failure leaves it treated as
        // open.
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closed_[fd] = true;
        ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);  // takes the lowest free number
    }
}

bool PosixConsole::WriteBytes(int fd, std::string_view bytes) {
    if (closed_[fd]) {
        error_ = EBADF;
        return false;
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A write returning zero sets no errno, so EIO is recorded.
            error_ = written < 0 ? errno : EIO;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::u16string PosixConsole::LastError() const { return FromUtf8(std::strerror(error_)); }

}  // namespace pondrake
