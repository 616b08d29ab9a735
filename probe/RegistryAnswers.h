#pragma once
// How the ANSI calls hand out a name, as Windows and Wine do; every registry
// layer answers through this.
#include <string>

#include "RegistryApi.h"

namespace pondrake {

// A value's or key's name as RegEnumValueA and RegEnumKeyExA hand it out: as
// much as fits, zero-terminated, and ERROR_MORE_DATA (the length left as it
// was) when that is not all of it.
RegStatus HandOutName(const std::string& name, char* into, DWORD* chars);

}  // namespace pondrake
