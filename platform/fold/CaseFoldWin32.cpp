#include <windows.h>

#include "CaseFold.h"

namespace pondrake {

namespace {

// Windows' own table, independent of the user's locale; each code unit maps
// to one, so the length stays.
std::u16string Map(std::u16string_view name, DWORD how) {
    std::u16string mapped(name);
    if (mapped.empty()) return mapped;
    const int size = static_cast<int>(mapped.size());
    const int done =
        LCMapStringEx(LOCALE_NAME_INVARIANT, how, reinterpret_cast<LPCWSTR>(name.data()), size,
                      reinterpret_cast<LPWSTR>(mapped.data()), size, nullptr, nullptr, 0);
    return done == size ? mapped : std::u16string(name);
}

}  // namespace

std::u16string FoldCase(std::u16string_view name) { return Map(name, LCMAP_LOWERCASE); }

std::u16string UpperCase(std::u16string_view name) { return Map(name, LCMAP_UPPERCASE); }

int CompareFolded(std::u16string_view name, std::u16string_view folded) {
    return FoldCase(name).compare(folded);
}

bool FoldedLess::operator()(std::u16string_view a, std::u16string_view b) const {
    return FoldCase(a) < FoldCase(b);
}

}  // namespace pondrake
