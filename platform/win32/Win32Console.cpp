#include "Win32Console.h"

#include "SystemMessage.h"
#include "Win32File.h"

#include <windows.h>

namespace pondrake {
namespace {

HANDLE Handle(bool out) {
    const DWORD which = out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
    // Started from a console, a window program still gets none of its own.
    static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (!attached) return nullptr;
    handle = GetStdHandle(which);
    return handle != INVALID_HANDLE_VALUE ? handle : nullptr;
}

// A console shows UTF-16 as it is; a file or pipe gets the ANSI code page.
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

bool WriteConsoleText(HANDLE handle, std::u16string_view text) {
    while (!text.empty()) {
        const DWORD piece = text.size() < 8192 ? static_cast<DWORD>(text.size()) : 8192;
        DWORD written = 0;
        if (!WriteConsoleW(handle, reinterpret_cast<const wchar_t*>(text.data()), piece, &written,
                           nullptr) ||
            written == 0)
            return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool Win32Console::Out(std::u16string_view lines) { return Write(true, WithCrLf(lines), {}); }

bool Win32Console::Err(std::u16string_view lines) { return Write(false, WithCrLf(lines), {}); }

bool Win32Console::OutBytes(std::string_view bytes) { return Write(true, {}, bytes); }

bool Win32Console::Write(bool out, std::u16string_view text, std::string_view utf8) {
    HANDLE handle = Handle(out);
    if (handle == nullptr) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    bool ok;
    if (IsConsole(handle))
        ok = WriteConsoleText(handle, utf8.empty() ? std::u16string(text) : FromUtf8(utf8));
    else
        ok = WriteAll(handle, utf8.empty() ? codePage_.ToAnsi(text) : std::string(utf8));
    if (!ok) error_ = GetLastError();
    return ok;
}

std::u16string Win32Console::LastError() const { return SystemMessage(error_); }

std::u16string WithCrLf(std::u16string_view lines) {
    std::u16string out;
    for (const char16_t c : lines) {
        if (c == u'\n') out += u'\r';
        out += c;
    }
    return out;
}

}  // namespace pondrake
