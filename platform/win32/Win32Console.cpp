#include "Win32Console.h"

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

}  // namespace

bool Win32Console::Out(std::u16string_view lines) {
    return Write(true, codePage_.ToAnsi(WithCrLf(lines)));
}

bool Win32Console::Err(std::u16string_view lines) {
    return Write(false, codePage_.ToAnsi(WithCrLf(lines)));
}

bool Win32Console::OutBytes(std::string_view bytes) { return Write(true, bytes); }

bool Win32Console::Write(bool out, std::string_view bytes) {
    HANDLE handle = Handle(out);
    if (handle == nullptr) {
        error_ = ERROR_INVALID_HANDLE;
        return false;
    }
    if (WriteAll(handle, bytes)) return true;
    error_ = GetLastError();
    return false;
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
