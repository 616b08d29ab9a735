#include <windows.h>

#include "CaseFold.h"

namespace pondrake {

std::u16string FoldCase(std::u16string_view name) {
    std::u16string folded(name);
    if (folded.empty()) return folded;
    // Windows' own table, independent of the user's locale; each code unit maps
    // to one, so the length stays.
    const int size = static_cast<int>(folded.size());
    const int done = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE,
                                   reinterpret_cast<LPCWSTR>(name.data()), size,
                                   reinterpret_cast<LPWSTR>(folded.data()), size, nullptr,
                                   nullptr, 0);
    if (done != size) return std::u16string(name);
    return folded;
}

}  // namespace pondrake
