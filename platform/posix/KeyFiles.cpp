#include "KeyFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "Console.h"
#include "DiskError.h"
#include "Report.h"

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
        if (n < 0) {
            disk::WipeBytes(piece, sizeof piece);
            return std::string(std::strerror(errno));
        }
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

std::optional<std::string> ReadBytes(const std::string& name, disk::Secret& into) {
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

bool EndsWith(const std::string& name, std::string_view end) {
    return name.size() >= end.size() &&
           std::equal(end.begin(), end.end(), name.end() - end.size(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// A stick holds a handful of keys; a folder of thousands is no key folder.
constexpr std::size_t kMostInFolder = 64;

// The .BEK and recovery key files directly in `folder`, by name; files that
// hold no key are passed over.
KeysRead ReadKeyFolder(const std::string& folder) {
    KeysRead read;
    std::vector<std::string> names;
    std::error_code error, entryError;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // One entry that cannot be looked at (a dangling link) is passed over, not the folder.
        if ((EndsWith(name, ".bek") || EndsWith(name, ".txt")) &&
            entry.is_regular_file(entryError) && names.size() < kMostInFolder)
            names.push_back(entry.path().string());
    }
    if (error) {
        read.problem = error.message();
        return read;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        disk::Secret bytes;
        if (ReadBytes(name, bytes)) continue;
        try {
            disk::BitLockerKey key = disk::KeyFromFile(std::move(bytes), name);
            // Any text file's first line is a password; only keys by their shape count here.
            if (key.kind == disk::BitLockerKey::Kind::StartupKey || key.identifier)
                read.keys.push_back(std::move(key));
        } catch (const disk::DiskError&) {
        }
    }
    if (read.keys.empty())
        read.problem =
            "it is a folder with no BitLocker startup key (.BEK) or recovery key file in it";
    return read;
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
// The cursor is left at the start of a line either way.
std::optional<disk::Secret> ReadLine(int fd) {
    disk::Secret line(1024);
    std::size_t size = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            WriteAll(fd, "\n");  // Ctrl-D ends no line of its own
            return std::nullopt;
        }
        if (c == '\n' || c == '\r') break;
        if (size < line.size()) line.data()[size++] = static_cast<std::uint8_t>(c);
        disk::WipeBytes(&c, 1);
    }
    if (size == 0) return std::nullopt;
    return disk::Secret(line.data(), size);
}

}  // namespace

KeysRead ReadKeyFile(const std::string& file) {
    const auto unread = [&file](const std::string& why) {
        return "the key file " + (file == "-" ? std::string("on standard input") : file) +
               " could not be read: " + why;
    };
    KeysRead read;
    std::error_code error;
    if (file != "-" && std::filesystem::is_directory(file, error)) {
        read = ReadKeyFolder(file);
        if (!read.problem.empty()) read.problem = unread(read.problem);
        return read;
    }
    disk::Secret bytes;
    if (auto why = ReadBytes(file, bytes)) {
        read.problem = unread(*why);
        return read;
    }
    try {
        read.keys.push_back(
            disk::KeyFromFile(std::move(bytes), file == "-" ? "standard input" : file));
    } catch (const disk::DiskError& refused) {
        read.problem = refused.what();  // it names the file
    }
    return read;
}

std::optional<std::string> TakeKeyFiles(const std::vector<std::string>& files,
                                        disk::BitLockerKeys& keys) {
    for (const std::string& file : files) {
        KeysRead read = ReadKeyFile(file);
        if (!read.problem.empty()) return read.problem;
        for (disk::BitLockerKey& key : read.keys) keys.Add(std::move(key));
    }
    return std::nullopt;
}

namespace {

// What a disk or a path names, as the terminal shows it: control bytes
// escaped, never acted on.
std::string Shown(const std::string& text) { return ToUtf8(TerminalText(FromUtf8(text))); }

std::string Prompt(const disk::LockedVolume& volume) {
    std::string what = volume.recoveryKey && volume.password ? "recovery key or password"
                       : volume.recoveryKey                  ? "recovery key"
                                                             : "password";
    std::string prompt = "BitLocker " + what + " for " + Shown(volume.name);
    if (!volume.recoveryKeyId.empty())
        prompt += " (recovery key ID " + disk::ShortKeyId(volume.recoveryKeyId) + ")";
    return prompt + ": ";
}

}  // namespace

disk::BitLockerKeys::Ask TerminalPrompt() {
    if (!::isatty(0)) return nullptr;
    auto tries = std::make_shared<std::pair<std::string, int>>();
    return [tries](const disk::LockedVolume& volume) -> std::optional<disk::BitLockerKey> {
        auto& [name, asked] = *tries;
        if (name != volume.name) name = volume.name, asked = 0;
        if (asked++ == 3) return std::nullopt;
        const Fd tty{::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY), true};
        if (tty.fd < 0) return std::nullopt;
        if (!volume.reason.empty()) WriteAll(tty.fd, Shown(volume.reason) + "\n");
        const bool typed = volume.password || volume.recoveryKey;
        if (!typed && !volume.startupKey) return std::nullopt;
        while (!typed) {
            // A path is no secret: it is echoed.
            WriteAll(tty.fd, "BitLocker startup key (.BEK) for " + Shown(volume.name) +
                                 ", its file or the folder it is in: ");
            std::optional<disk::Secret> path = ReadLine(tty.fd);
            if (!path) return std::nullopt;
            KeysRead read = ReadKeyFile(std::string(path->data(), path->data() + path->size()));
            const std::size_t chosen = disk::KeyFor(volume, read.keys);
            if (chosen < read.keys.size()) return std::move(read.keys[chosen]);
            WriteAll(tty.fd, Shown(read.problem) + "\n");
            if (asked++ == 3) return std::nullopt;
        }
        WriteAll(tty.fd, Prompt(volume));
        std::optional<disk::Secret> line;
        {
            const NoEcho quiet(tty.fd);
            line = ReadLine(tty.fd);
        }
        if (!line) return std::nullopt;
        return disk::TypedKey(*std::move(line));
    };
}

}  // namespace pondrake
