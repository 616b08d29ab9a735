#pragma once
// Small pieces the Win32 layer shares: texts for the W calls, numbers without
// the C library's printf, the clipboard, a window's DPI and the user32 calls
// only newer systems have.
#include <string>
#include <string_view>

#include <windows.h>

namespace pondrake {

// Windows' wchar_t holds UTF-16: the same units under another type.
// WideView: the text itself, zero-ended, for a W call that only reads it
// while the text lives. WideString: a copy, for one that keeps or fills it.
inline const wchar_t* WideView(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
inline const wchar_t* WideView(const std::u16string& text) { return WideView(text.c_str()); }
inline std::wstring WideString(std::u16string_view text) { return {text.begin(), text.end()}; }
// What a W call gave back, as the program's text.
inline std::u16string FromWide(std::wstring_view text) { return {text.begin(), text.end()}; }

// std::to_wstring formats through the wide printf, which a static program
// would carry only for this.
std::wstring DecimalDigits(unsigned long value);

// Puts the text on the clipboard as Unicode text; false if the clipboard is busy.
bool CopyToClipboard(HWND owner, std::u16string_view text);

// Looked up at run time: older systems lack the per-monitor calls.
template <typename F>
F User32(const char* name) {
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 != nullptr
               ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
               : nullptr;
}

// The window's DPI, else the screen's; 96 when neither answers.
unsigned DpiOf(HWND window);

}  // namespace pondrake
