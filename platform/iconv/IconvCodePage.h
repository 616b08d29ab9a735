#pragma once
// An ANSI code page through iconv, converting the way Windows does: best-fit
// or "?" for what the code page lacks, and bytes the code page leaves
// undefined taken as the code point of the same value. ASCII is the same in
// every ANSI code page: iconv is opened only for the first text beyond it
// (and throws then when the code page is not available).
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
    void OpenConverters() const;

    std::string codePage_;
    mutable iconv_t toAnsi_ = reinterpret_cast<iconv_t>(-1);
    mutable iconv_t fromAnsi_ = reinterpret_cast<iconv_t>(-1);
    mutable locale_t utf8_ = nullptr;  // best-fit transliteration follows the thread's locale
};

}  // namespace pondrake
