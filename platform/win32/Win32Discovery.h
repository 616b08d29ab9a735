#pragma once
// Other Windows installations pondrake.exe can see without being told: the
// drive letters, other than the running Windows' own, that hold a Windows
// tree (a second disk, a disk on a USB adapter, a mounted image).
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

// The roots ("E:\", as UTF-8 for the shared flow) of every other drive that
// holds Windows\System32\config\SOFTWARE.
std::vector<std::string> DiscoverWindowsDrives();

}  // namespace pondrake
