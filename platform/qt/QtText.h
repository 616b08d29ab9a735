#pragma once
// The program's texts as Qt's: UTF-16 as it is, the layout's font names as UTF-8.
#include <QString>
#include <string_view>

namespace pondrake {

inline QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline QString ToQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace pondrake
