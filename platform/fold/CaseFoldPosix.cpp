/*
 * Folds and upper-cases registry names one UTF-16 code unit at a time. ASCII letters are shifted
 * directly, surrogate halves are left as they are, and every other unit goes through towlower_l or
 * towupper_l of a C.UTF-8 locale that is created once. FoldedLess and CompareFolded fold units
 * while they compare, so they order names exactly as comparing FoldCase copies would, with a
 * shorter prefix first. If the locale cannot be created, non-ASCII units stay unchanged.
 */
#include <locale.h>
#include <wctype.h>

#include "CaseFold.h"

namespace pondrake {
namespace {

locale_t Utf8Locale() {
    // Created on the first call and kept for the whole process; newlocale gives a null locale_t
    // when C.UTF-8 is missing.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    return utf8;
}

char16_t FoldUnit(char16_t c, locale_t utf8) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    // A lone surrogate half has no case of its own, so characters beyond U+FFFF keep their case.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const wint_t lower = utf8 != nullptr ? towlower_l(c, utf8) : c;
    // A mapping above U+FFFF would not fit in one unit, so the unit stays as it is and the length
    // is kept.
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : c;
}

}  // namespace

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    const locale_t utf8 = Utf8Locale();
    for (char16_t& c : folded) c = FoldUnit(c, utf8);
    return folded;
}

bool FoldedLess::operator()(std::u16string_view a, std::u16string_view b) const {
    const locale_t utf8 = Utf8Locale();
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const char16_t x = FoldUnit(a[i], utf8), y = FoldUnit(b[i], utf8);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

int CompareFolded(std::u16string_view name, std::u16string_view folded) {
    const locale_t utf8 = Utf8Locale();
    for (std::size_t i = 0; i < name.size() && i < folded.size(); ++i)
        if (const char16_t x = FoldUnit(name[i], utf8); x != folded[i])
            return x < folded[i] ? -1 : 1;
    // With all shared units equal, the shorter name sorts first: "ab" against the folded "abc"
    // gives -1.
    return name.size() < folded.size() ? -1 : name.size() > folded.size() ? 1 : 0;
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
