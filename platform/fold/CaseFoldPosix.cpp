#include <locale.h>
#include <wctype.h>

#include "CaseFold.h"

namespace pondrake {
namespace {

locale_t Utf8Locale() {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return utf8;
}

}  // namespace

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    const locale_t utf8 = Utf8Locale();
    for (char16_t& c : folded) {
        if (c < 0x80) {
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        } else if (c < 0xD800 || c > 0xDFFF) {
            const wint_t lower = utf8 != nullptr ? towlower_l(c, utf8) : c;
            if (lower <= 0xFFFF) c = static_cast<char16_t>(lower);
        }
    }
    return folded;
}

std::u16string UpperCase(std::u16string_view name) {
    std::u16string upper(name);
    const locale_t utf8 = Utf8Locale();
    for (char16_t& c : upper) {
        if (c < 0x80) {
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        } else if (c < 0xD800 || c > 0xDFFF) {
            const wint_t up = utf8 != nullptr ? towupper_l(c, utf8) : c;
            if (up <= 0xFFFF) c = static_cast<char16_t>(up);
        }
    }
    return upper;
}

}  // namespace pondrake
