#pragma once
// The ANSI code page on Linux, converting the way Windows does. Windows-1252
// goes through Windows' own table (CodePageTable.h): best fit, "?" for what
// has no fit, and the bytes 1252 leaves undefined as the code points of the
// same value. Any other code page goes through iconv, whose transliteration
// comes closest.
#include <iconv.h>
#include <locale.h>

#include <string>

#include "AnsiCodePage.h"
#include "CodePageTable.h"

namespace pondrake {

class IconvCodePage final : public AnsiCodePage {
public:
    explicit IconvCodePage(const std::string& codePage = "CP1252");
    ~IconvCodePage() override;
    IconvCodePage(const IconvCodePage&) = delete;
    IconvCodePage& operator=(const IconvCodePage&) = delete;

    std::string ToAnsi(std::u16string_view text) const override;
    std::u16string FromAnsi(std::string_view bytes) const override;

private:
    const CodePageTable* table_ = nullptr;  // set for 1252, else iconv
    iconv_t toAnsi_ = reinterpret_cast<iconv_t>(-1);
    iconv_t fromAnsi_ = reinterpret_cast<iconv_t>(-1);
    locale_t utf8_ = nullptr;  // best-fit transliteration follows the calling thread's locale
};

}  // namespace pondrake
