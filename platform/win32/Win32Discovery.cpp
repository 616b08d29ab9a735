#include "Win32Discovery.h"

#include <cwctype>

#include "HiveRegistry.h"

namespace pondrake {

std::vector<wchar_t> DrivesToLook(::DWORD mask, wchar_t systemLetter,
                                  const std::function<UINT(wchar_t)>& typeOf) {
    std::vector<wchar_t> letters;
    for (int bit = 0; bit < 26; ++bit) {
        const wchar_t letter = static_cast<wchar_t>(L'A' + bit);
        if ((mask & (::DWORD{1} << bit)) == 0 || letter == systemLetter) continue;
        const UINT type = typeOf(letter);
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) letters.push_back(letter);
    }
    return letters;
}

wchar_t SystemDriveLetter() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
    if (length < 2 || length >= MAX_PATH || folder[1] != L':') return 0;
    return static_cast<wchar_t>(std::towupper(folder[0]));
}

std::vector<std::string> DiscoverWindowsDrives() {
    // An empty card reader or floppy drive answers with an error, not a box.
    ::DWORD oldMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
    std::vector<std::string> roots;
    const auto typeOf = [](wchar_t letter) {
        const wchar_t root[] = {letter, L':', L'\\', 0};
        return GetDriveTypeW(root);
    };
    for (const wchar_t letter : DrivesToLook(GetLogicalDrives(), SystemDriveLetter(), typeOf)) {
        const std::wstring root{letter, L':', L'\\'};
        try {
            FindWindowsHive(root);
        } catch (const std::exception&) {
            continue;  // no Windows there, or names that differ only in case
        }
        roots.push_back({static_cast<char>(letter), ':', '\\'});
    }
    SetThreadErrorMode(oldMode, nullptr);
    return roots;
}

}  // namespace pondrake
