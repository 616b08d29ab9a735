#pragma once
// Writes test cases into HKEY_LOCAL_MACHINE exactly as given, through the
// wide calls; throws std::runtime_error with the system's code on failure.
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake::test {

void CreateRegistryKey(std::u16string_view path);
// Data is stored byte for byte, string types included.
void SetRegistryValue(std::u16string_view path, std::u16string_view name, DWORD type,
                      const std::vector<BYTE>& data);
// Removes the key and everything below it; a missing key is fine.
void DeleteRegistryTree(std::u16string_view path);
bool RegistryKeyExists(std::u16string_view path);

}  // namespace pondrake::test
