#pragma once
// The four registry calls answered by Advapi32. Our handle values stay 32-bit:
// predefined roots keep their values, opened keys get small ids. Another
// machine's registry is the same calls under the root RegConnectRegistryA
// gave, in place of this machine's HKEY_LOCAL_MACHINE.
#include <map>

#include "RegistryApi.h"

namespace pondrake {

class Win32Registry final : public RegistryApi {
public:
    Win32Registry() = default;
    // Takes the root (an HKEY) and closes it in the end.
    explicit Win32Registry(void* localMachine) : localMachine_(localMachine) {}
    ~Win32Registry() override;
    Win32Registry(const Win32Registry&) = delete;
    Win32Registry& operator=(const Win32Registry&) = delete;

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override;
    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* cbData) override;
    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) override;
    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD* reserved,
                            char* className, DWORD* classChars, void* lastWriteTime) override;
    RegStatus RegCloseKey(RegKey key) override;

private:
    void* Resolve(RegKey key) const;  // an HKEY, or null

    void* localMachine_ = nullptr;  // another machine's; null: this one's
    std::map<RegKey, void*> handles_;
    RegKey nextHandle_ = 1;
};

}  // namespace pondrake
