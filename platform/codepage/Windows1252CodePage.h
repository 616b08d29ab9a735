#pragma once
// The ANSI code page on Linux, converting the way Windows does: Windows-1252
// through Windows' own table (CodePageTable.h), best fit, "?" for what has no
// fit, and the bytes 1252 leaves undefined as the code points of the same
// value.
#include <string>

#include "AnsiCodePage.h"

namespace pondrake {

class Windows1252CodePage final : public AnsiCodePage {
public:
    std::string ToAnsi(std::u16string_view text) const override;
    std::u16string FromAnsi(std::string_view bytes) const override;
};

}  // namespace pondrake
