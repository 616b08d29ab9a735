#include "KeyFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pondrake {
namespace {

// A key file is a line or a .BEK of a few hundred bytes: more is no key file,
// and is not read into memory to find that out.
constexpr std::size_t kLongest = 64 * 1024;

struct Fd {
    int fd;
    bool owned;
    ~Fd() {
        if (owned && fd >= 0) ::close(fd);
    }
};

// Reads what `fd` holds into a secret, a piece at a time; the reason when
// it cannot.
std::optional<std::string> ReadAll(int fd, disk::Secret& into) {
    disk::Secret read;
    std::uint8_t piece[4096];
    for (;;) {
        const ssize_t n = ::read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::string(std::strerror(errno));
        if (n == 0) break;
        const std::size_t size = static_cast<std::size_t>(n);
        if (read.size() + size > kLongest) {
            disk::WipeBytes(piece, sizeof piece);
            return std::string("it is longer than any key");
        }
        disk::Secret longer(read.size() + size);
        if (!read.empty()) std::memcpy(longer.data(), read.data(), read.size());
        std::memcpy(longer.data() + read.size(), piece, size);
        read = std::move(longer);
    }
    disk::WipeBytes(piece, sizeof piece);
    if (read.empty()) return std::string("it is empty");
    into = std::move(read);
    return std::nullopt;
}

std::optional<std::string> ReadKeyFile(const std::string& name, disk::Secret& into) {
    if (name == "-") {
        // Typed there it would be echoed: the prompt asks without.
        if (::isatty(0))
            return std::string("standard input is a terminal; leave --key-file - out to be asked");
        return ReadAll(0, into);
    }
    // Not opened blocking: a FIFO named by mistake must not hold the run.
    const Fd file{::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), true};
    if (file.fd < 0) return std::string(std::strerror(errno));
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) return std::string(std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return std::string("it is a folder");
    if (!S_ISREG(info.st_mode)) return std::string("it is no regular file");
    return ReadAll(file.fd, into);
}

// Terminal input without echo for as long as it lives.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        if (::tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        set_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (set_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool set_ = false;
};

void WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// One line typed on the terminal; nothing at its end or on an empty line.
std::optional<disk::Secret> ReadLine(int fd) {
    disk::Secret line(1024);
    std::size_t size = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n' || c == '\r') break;
        if (size < line.size()) line.data()[size++] = static_cast<std::uint8_t>(c);
        disk::WipeBytes(&c, 1);
    }
    if (size == 0) return std::nullopt;
    return disk::Secret(line.data(), size);
}

}  // namespace

std::optional<std::string> TakeKeyFiles(const std::vector<std::string>& files,
                                        disk::BitLockerKeys& keys) {
    for (const std::string& file : files) {
        disk::Secret bytes;
        if (auto why = ReadKeyFile(file, bytes))
            return "the key file " + (file == "-" ? std::string("on standard input") : file) +
                   " could not be read: " + *why;
        disk::BitLockerKey key =
            disk::KeyFromFile(std::move(bytes), file == "-" ? "standard input" : file);
        if (key.value.empty())
            return "the key file " + (file == "-" ? std::string("on standard input") : file) +
                   " could not be read: its first line is empty";
        keys.Add(std::move(key));
    }
    return std::nullopt;
}

disk::BitLockerKeys::Ask TerminalPrompt() {
    if (!::isatty(0)) return nullptr;
    auto tries = std::make_shared<std::pair<std::string, int>>();
    return [tries](const std::string& name,
                   const std::string& reason) -> std::optional<disk::BitLockerKey> {
        auto& [volume, asked] = *tries;
        if (volume != name) volume = name, asked = 0;
        if (asked++ == 3) return std::nullopt;
        const Fd tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY), true};
        if (tty.fd < 0) return std::nullopt;
        if (!reason.empty()) WriteAll(tty.fd, reason + "\n");
        WriteAll(tty.fd, "BitLocker recovery key or password for " + name + ": ");
        std::optional<disk::Secret> typed;
        {
            const NoEcho quiet(tty.fd);
            typed = ReadLine(tty.fd);
        }
        if (!typed) return std::nullopt;
        return disk::TypedKey(*std::move(typed));
    };
}

}  // namespace pondrake
