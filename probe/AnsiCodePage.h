#pragma once
// The system's ANSI code page: the encoding of the registry calls' texts and of
// the output file. Texts inside the program are UTF-16.
#include <string>
#include <string_view>

namespace pondrake {

class AnsiCodePage {
public:
    virtual ~AnsiCodePage() = default;

    // Characters the code page lacks become its best-fit character or "?".
    virtual std::string ToAnsi(std::u16string_view text) const = 0;
    virtual std::u16string FromAnsi(std::string_view bytes) const = 0;
};

}  // namespace pondrake
