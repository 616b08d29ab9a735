#include "Win32CodePage.h"

#include <windows.h>

#include <climits>

namespace pondrake {
namespace {

// Windows takes int lengths; longer texts are converted in pieces that never
// split a surrogate pair or a double-byte character.
constexpr std::size_t kPiece = INT_MAX / 4;

std::string ToAnsiPiece(std::u16string_view text) {
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, wide, length, out.data(), size, nullptr, nullptr);
    return out;
}

std::u16string FromAnsiPiece(std::string_view bytes) {
    const int length = static_cast<int>(bytes.size());
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    std::u16string out(static_cast<std::size_t>(size > 0 ? size : 0), u'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, reinterpret_cast<wchar_t*>(out.data()),
                            size);
    return out;
}

}  // namespace

std::string Win32CodePage::ToAnsi(std::u16string_view text) const {
    std::string out;
    while (!text.empty()) {
        std::size_t n = text.size() < kPiece ? text.size() : kPiece;
        if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
        out += ToAnsiPiece(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

std::u16string Win32CodePage::FromAnsi(std::string_view bytes) const {
    std::u16string out;
    while (!bytes.empty()) {
        std::size_t n = bytes.size() < kPiece ? bytes.size() : kPiece;
        // Cut after a single-byte character so no lead byte loses its trail.
        while (n < bytes.size() && n > 1 && IsDBCSLeadByte(static_cast<BYTE>(bytes[n - 1]))) --n;
        out += FromAnsiPiece(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    return out;
}

}  // namespace pondrake
