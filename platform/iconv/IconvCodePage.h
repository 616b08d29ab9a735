#pragma once
// An ANSI code page through iconv, converting the way Windows does: best-fit
// or "?" for what the code page lacks, and bytes the code page leaves
// undefined taken as the code point of the same value.
#include <iconv.h>
#include <locale.h>

#include <string>

#include "AnsiCodePage.h"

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
    iconv_t toAnsi_;
    iconv_t fromAnsi_;
    locale_t utf8_;  // best-fit transliteration follows the calling thread's locale
};

}  // namespace pondrake
