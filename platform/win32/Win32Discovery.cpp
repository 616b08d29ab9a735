#include "Win32Discovery.h"

#include <cwctype>

#include "HiveRegistry.h"
#include "RegistryApi.h"

namespace pondrake {
namespace {

// A locked BitLocker volume fails every file call on it (GetFileAttributesW of
// its root, GetVolumeInformationW, FindFirstFileW) with FVE_E_LOCKED_VOLUME,
// Win32's error for the file system's STATUS_FVE_LOCKED_VOLUME; the status is
// taken too, for a layer that hands it on untranslated. These two alone mean
// locked: ERROR_NOT_READY (an empty reader), a denied access and the rest do not.
constexpr ::DWORD kFveLockedVolume = 0x80310000;  // FVE_E_LOCKED_VOLUME
constexpr ::DWORD kStatusFveLocked = 0xC0210000;  // STATUS_FVE_LOCKED_VOLUME

// An empty card reader or floppy drive answers with an error, not a box.
class NoErrorBoxes {
public:
    NoErrorBoxes() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
    ~NoErrorBoxes() { SetThreadErrorMode(old_, nullptr); }
    NoErrorBoxes(const NoErrorBoxes&) = delete;
    NoErrorBoxes& operator=(const NoErrorBoxes&) = delete;

private:
    ::DWORD old_ = 0;
};

std::wstring RootOf(wchar_t letter) { return {letter, L':', L'\\'}; }

::DWORD RootError(wchar_t letter) {
    const std::wstring root = RootOf(letter);
    // Not GetVolumeInformationW: Wine complains on stderr of every drive it
    // cannot name, such as "/" as Z:.
    if (GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) return ERROR_SUCCESS;
    return GetLastError();
}

bool HoldsWindows(const std::wstring& root) {
    try {
        FindWindowsHive(root);
        return true;
    } catch (const std::exception&) {
        return false;  // no Windows there, or names that differ only in case
    }
}

}  // namespace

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

bool LockedByBitLocker(::DWORD error) {
    return error == kFveLockedVolume || error == kStatusFveLocked;
}

const DriveCalls& SystemDriveCalls() {
    static const DriveCalls calls{
        .present = [] { return GetLogicalDrives(); },
        .systemLetter = SystemDriveLetter,
        .typeOf = [](wchar_t letter) { return GetDriveTypeW(RootOf(letter).c_str()); },
        .rootError = RootError,
        .holdsWindows = HoldsWindows,
    };
    return calls;
}

wchar_t DriveLetterOf(const std::wstring& path) {
    std::wstring_view rest = path;
    for (const std::wstring_view prefix : {L"\\\\?\\", L"\\\\.\\", L"\\??\\"})
        if (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    if (rest.size() < 2 || rest[1] != L':') return 0;
    const wchar_t letter = static_cast<wchar_t>(std::towupper(rest[0]));
    return letter >= L'A' && letter <= L'Z' ? letter : 0;
}

void CheckUnlocked(const std::filesystem::path& path, const DriveCalls& calls) {
    const wchar_t letter = DriveLetterOf(path.native());
    if (letter == 0) return;
    NoErrorBoxes quiet;
    if (!LockedByBitLocker(calls.rootError(letter))) return;
    const std::string drive{static_cast<char>(letter), ':'};
    throw LockedError(drive + " is locked with BitLocker: unlock it in Explorer or with " +
                      "manage-bde -unlock " + drive);
}

std::vector<std::string> DiscoverWindowsDrives(const DriveCalls& calls) {
    NoErrorBoxes quiet;
    std::vector<std::string> roots;
    for (const wchar_t letter : DrivesToLook(calls.present(), calls.systemLetter(), calls.typeOf)) {
        // A locked drive cannot say whether it holds Windows: it is listed,
        // and its reading tells how to unlock it.
        if (LockedByBitLocker(calls.rootError(letter)) || calls.holdsWindows(RootOf(letter)))
            roots.push_back({static_cast<char>(letter), ':', '\\'});
    }
    return roots;
}

}  // namespace pondrake
