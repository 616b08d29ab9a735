#pragma once
// The ANSI registry calls over a registry file, with Windows' arguments,
// results and codes; the file itself is a RegistryStore. Here, once for
// every file: handles (opened keys get 0x100 and up, HKEY_LOCAL_MACHINE is
// the store's root), the 32-bit view (KEY_WOW64_32KEY from
// HKEY_LOCAL_MACHINE finds SOFTWARE\X at SOFTWARE\Wow6432Node\X when the
// store has that key), names compared through the case fold, and names and
// string data handed out in the ANSI code page (string data converted from
// UTF-16 a piece at a time; an odd last byte is no whole UTF-16 unit and is
// left out).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AnsiCodePage.h"
#include "RegistryApi.h"
#include "RegistryStore.h"

namespace pondrake {

class AnsiRegistry : public RegistryApi {
public:
    AnsiRegistry(std::unique_ptr<RegistryStore> store, const AnsiCodePage& codePage);
    ~AnsiRegistry() override;
    AnsiRegistry(const AnsiRegistry&) = delete;
    AnsiRegistry& operator=(const AnsiRegistry&) = delete;

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override;
    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* cbData) override;
    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) override;
    // Subkeys in the store's order.
    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD* reserved,
                            char* className, DWORD* classChars, void* lastWriteTime) override;
    RegStatus RegCloseKey(RegKey key) override;

protected:
    RegistryStore& Store() { return *store_; }

private:
    std::optional<RegistryStore::Node> Resolve(RegKey key) const;
    // The key path or value name asked for, as the store compares names.
    std::vector<std::u16string> FoldedParts(const std::string& ansiPath) const;
    std::u16string FoldedName(const char* ansiName) const;
    bool HasTwoViews();
    // Calls out(bytes) with pieces of the data as the ANSI calls hand it out.
    template <typename Out>
    void Stream(const RegistryStore::Value& value, Out out);
    RegStatus Deliver(const RegistryStore::Value& value, BYTE* data, DWORD* cbData);

    std::unique_ptr<RegistryStore> store_;
    const AnsiCodePage& codePage_;
    std::map<RegKey, RegistryStore::Node> handles_;
    std::map<RegistryStore::Node, std::size_t> held_;  // handles open on each key
    RegKey nextHandle_ = 0x100;
};

}  // namespace pondrake
