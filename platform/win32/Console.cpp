#include "Console.h"

#include "Win32File.h"

#include <windows.h>

namespace pondrake {
namespace {

HANDLE Handle(StdStream stream) {
    const DWORD which = stream == StdStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) return handle;
    // Started from a console, a window program still gets none of its own.
    static const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (!attached) return nullptr;
    handle = GetStdHandle(which);
    return handle != INVALID_HANDLE_VALUE ? handle : nullptr;
}

}  // namespace

void WriteStd(StdStream stream, std::string_view bytes) {
    if (HANDLE out = Handle(stream)) WriteAll(out, bytes);
}

std::u16string WithCrLf(std::u16string_view text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            out += u"\r\n";
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace pondrake
