#pragma once
// The standard streams of a window program: the ones it inherited, else its
// parent's console. Text goes out in the ANSI code page with CR LF.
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
    bool Write(bool out, std::string_view bytes);

    const AnsiCodePage& codePage_;
    unsigned long error_ = 0;
};

// "\n" line breaks as "\r\n".
std::u16string WithCrLf(std::u16string_view lines);

}  // namespace pondrake
