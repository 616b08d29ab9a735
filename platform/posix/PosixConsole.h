#pragma once
// stdout and stderr of a POSIX program, written with write(2) so that every
// failure is seen: a closed stream, a full disk.
#include <atomic>

#include "Console.h"

namespace pondrake {

class PosixConsole final : public Console {
public:
    // A stream closed at start stays closed for our writes, and its number is
    // taken by /dev/null so that no file opened later lands on it.
    PosixConsole();

    bool Out(std::u16string_view lines) override { return Write(1, lines); }
    bool Err(std::u16string_view lines) override { return Write(2, lines); }
    bool OutBytes(std::string_view bytes) override { return WriteBytes(1, bytes); }
    std::u16string LastError() const override;

private:
    bool Write(int fd, std::u16string_view lines) { return WriteBytes(fd, ToUtf8(lines)); }
    bool WriteBytes(int fd, std::string_view bytes);
    bool closed_[3] = {};
    // Warnings go to stderr from the reading threads while the records go to
    // stdout from another.
    std::atomic<int> error_ = 0;
};

}  // namespace pondrake
