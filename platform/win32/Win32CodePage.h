#pragma once
// The system's ANSI code page through Windows' own conversions, best-fit on,
// as the ANSI registry calls convert.
#include "AnsiCodePage.h"

namespace pondrake {

class Win32CodePage final : public AnsiCodePage {
public:
    std::string ToAnsi(std::u16string_view text) const override;
    std::u16string FromAnsi(std::string_view bytes) const override;
};

}  // namespace pondrake
