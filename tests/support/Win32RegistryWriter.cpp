#include "Win32RegistryWriter.h"

#include <stdexcept>
#include <string>

#include <windows.h>

namespace pondrake::test {
namespace {

const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

void Check(LONG status, const char* what) {
    if (status != ERROR_SUCCESS)
        throw std::runtime_error(std::string("cannot ") + what + ": error " +
                                 std::to_string(status));
}

HKEY Create(std::u16string_view path) {
    HKEY key = nullptr;
    Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(std::u16string(path)), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &key, nullptr),
          "create a test key");
    return key;
}

}  // namespace

void CreateRegistryKey(std::u16string_view path) { RegCloseKey(Create(path)); }

void SetRegistryValue(std::u16string_view path, std::u16string_view name, DWORD type,
                      const std::vector<BYTE>& data) {
    HKEY key = Create(path);
    // Windows adds a zero to string data when the unit after it in memory is
    // zero; a non-zero guard keeps the stored bytes exactly as given.
    std::vector<BYTE> guarded(data);
    guarded.insert(guarded.end(), {0xFF, 0xFF, 0xFF});
    const LONG status = RegSetValueExW(key, Wide(std::u16string(name)), 0, type, guarded.data(),
                                       static_cast<::DWORD>(data.size()));
    RegCloseKey(key);
    Check(status, "set a test value");
}

void DeleteRegistryTree(std::u16string_view path) {
    const LONG status = RegDeleteTreeW(HKEY_LOCAL_MACHINE, Wide(std::u16string(path)));
    if (status != ERROR_FILE_NOT_FOUND) Check(status, "delete a test key");
}

bool RegistryKeyExists(std::u16string_view path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(std::u16string(path)), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

}  // namespace pondrake::test
