#pragma once
// Registry contents that the Windows program and the Linux program (through a
// Wine prefix's system.reg) must read alike.
#include <string>
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake::test {

struct CaseValue {
    std::u16string key;  // below HKEY_LOCAL_MACHINE
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
};

struct RegistryCase {
    std::string name;
    std::vector<CaseValue> values;
};

// The keys every case lives below; cleared before a case is written.
inline constexpr std::u16string_view kCaseRoots[] = {u"SOFTWARE\\Autodesk", u"SOFTWARE\\Pondrake",
                                                     u"SOFTWARE\\Wow6432Node\\Autodesk"};

// Values of every type and form, for the call-level dump.
const RegistryCase& CallLevelCase();
// The keys the dump lists: those of CallLevelCase, and a missing one.
std::vector<std::u16string> DumpedKeys();

// Host installs, for comparing the two programs' --print.
const std::vector<RegistryCase>& ProgramCases();
const RegistryCase* FindCase(std::string_view name);

}  // namespace pondrake::test
