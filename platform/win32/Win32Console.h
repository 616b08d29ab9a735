#pragma once
// The standard streams: the ones the program inherited, else its parent's
// console. Lines end in CR LF; a console gets UTF-16, a file or pipe the ANSI
// code page (UTF-8 formats go out as they are).
#include <atomic>

#include "AnsiCodePage.h"
#include "Console.h"

namespace pondrake {

class Win32Console final : public Console {
public:
    explicit Win32Console(const AnsiCodePage& codePage) : codePage_(codePage) {}
    bool Out(std::u16string_view lines) override;
    bool Err(std::u16string_view lines) override;
    bool OutBytes(std::string_view bytes) override;
    std::u16string LastError() const override;

private:
    // Either text (UTF-16) or bytes already in UTF-8.
    bool Write(bool out, std::u16string_view text, std::string_view utf8);

    const AnsiCodePage& codePage_;
    // Warnings go to stderr from the reading threads while the records go to
    // stdout from another.
    std::atomic<unsigned long> error_ = 0;
};

// "\n" line breaks as "\r\n".
std::u16string WithCrLf(std::u16string_view lines);

}  // namespace pondrake
