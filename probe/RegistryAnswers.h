#pragma once
// How the ANSI calls hand out what a registry layer found, as Windows and Wine
// do; every layer answers through these.
#include <string>
#include <string_view>

#include "RegistryApi.h"

namespace pondrake {

// A value's name as RegEnumValueA hands it out: as much as fits,
// zero-terminated, and ERROR_MORE_DATA (the length left as it was) when that
// is not all of it.
RegStatus HandOutName(const std::string& name, char* into, DWORD* chars);

// Data as RegQueryValueExA and RegEnumValueA hand it out: its size alone when
// no buffer is given, ERROR_MORE_DATA with the size needed when it does not fit.
RegStatus DeliverData(std::string_view bytes, BYTE* data, DWORD* cbData);

}  // namespace pondrake
