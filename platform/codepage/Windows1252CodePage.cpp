#include "Windows1252CodePage.h"

#include "CodePageTable.h"

namespace pondrake {

std::string Windows1252CodePage::ToAnsi(std::u16string_view text) const {
    // Unit by unit, as Windows converts: each half of a surrogate pair on its own.
    std::string out(text.size(), '\0');
    char* dst = out.data();
    for (const char16_t c : text) *dst++ = static_cast<char>(kWindows1252.fromUnicode[c]);
    return out;
}

std::u16string Windows1252CodePage::FromAnsi(std::string_view bytes) const {
    std::u16string out(bytes.size(), u'\0');
    char16_t* dst = out.data();
    for (const char b : bytes) *dst++ = kWindows1252.toUnicode[static_cast<unsigned char>(b)];
    return out;
}

}  // namespace pondrake
