#pragma once
// Other Windows installations pondrake.exe can see without being told: the
// drive letters, other than the running Windows' own, that hold a Windows
// tree (a second disk, a disk on a USB adapter, a mounted image), and those
// locked with BitLocker, which are said to be so rather than passed over.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace pondrake {

// The drive letters worth a look, in order: those set in `mask`
// (GetLogicalDrives' bits) whose type is fixed or removable, leaving out
// `systemLetter`. Network, optical and RAM drives are never looked into.
std::vector<wchar_t> DrivesToLook(::DWORD mask, wchar_t systemLetter,
                                  const std::function<UINT(wchar_t)>& typeOf);

// The drive of GetSystemWindowsDirectoryW, upper case; 0 when unknown.
wchar_t SystemDriveLetter();

// Whether a Win32 call on a drive's files failed because the drive is locked
// with BitLocker.
bool LockedByBitLocker(::DWORD error);

// What discovery and the opening of a source ask of the system about drives;
// tests answer with their own.
struct DriveCalls {
    std::function<::DWORD()> present;       // GetLogicalDrives
    std::function<wchar_t()> systemLetter;  // SystemDriveLetter
    std::function<UINT(wchar_t letter)> typeOf;
    // The error of a look at the drive's root ("E:\"); ERROR_SUCCESS when it answered.
    std::function<::DWORD(wchar_t letter)> rootError;
    // Whether the root holds Windows\System32\config\SOFTWARE, found as
    // FindWindowsHive finds it.
    std::function<bool(const std::wstring& root)> holdsWindows;
};

// The system's own answers.
const DriveCalls& SystemDriveCalls();

// The upper-case drive letter of a path ("e:\x", "\\?\E:\x"); 0 for one
// without (a UNC path, a relative one).
wchar_t DriveLetterOf(const std::wstring& path);

// Throws LockedError, saying how to unlock it, when the drive `path` is on is
// locked with BitLocker; Windows asks for keys itself, so this program never does.
void CheckUnlocked(const std::filesystem::path& path, const DriveCalls& calls);

// The roots ("E:\", as UTF-8 for the shared flow) of every other drive that
// holds Windows\System32\config\SOFTWARE or is locked with BitLocker (whose
// reading says so).
std::vector<std::string> DiscoverWindowsDrives(const DriveCalls& calls = SystemDriveCalls());

}  // namespace pondrake
