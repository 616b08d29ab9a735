#pragma once
// The 32-bit view of HKEY_LOCAL_MACHINE\SOFTWARE, as Windows keeps it on a
// 64-bit system: below SOFTWARE\Wow6432Node. A registry without that key has
// one view only, and both views are it.
#include <string>
#include <string_view>

namespace pondrake {

inline constexpr std::string_view kWow6432Node = "SOFTWARE\\Wow6432Node";

// "SOFTWARE\X" as the 32-bit view finds it: "SOFTWARE\Wow6432Node\X" (any
// case; a path already there, or elsewhere, stays as it is).
std::string PathIn32BitView(std::string_view path);

}  // namespace pondrake
