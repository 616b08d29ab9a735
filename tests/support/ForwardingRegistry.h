#pragma once
// A registry in front of another: each call goes on to it unless a subclass
// steps in. The base of the test doubles that fail, count or defer calls.
#include "RegistryApi.h"

namespace pondrake::test {

class ForwardingRegistry : public RegistryApi {
public:
    explicit ForwardingRegistry(RegistryApi* inner = nullptr) : inner_(inner) {}

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override {
        return Inner().RegOpenKeyExA(key, subKey, options, samDesired, result);
    }
    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* cbData) override {
        return Inner().RegQueryValueExA(key, valueName, reserved, type, data, cbData);
    }
    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) override {
        return Inner().RegEnumValueA(key, index, valueName, nameChars, reserved, type, data,
                                     cbData);
    }
    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD* reserved,
                            char* className, DWORD* classChars, void* lastWriteTime) override {
        return Inner().RegEnumKeyExA(key, index, name, nameChars, reserved, className, classChars,
                                     lastWriteTime);
    }
    RegStatus RegCloseKey(RegKey key) override { return Inner().RegCloseKey(key); }

protected:
    // Where the calls go: the registry given, unless a subclass decides later.
    virtual RegistryApi& Inner() { return *inner_; }

private:
    RegistryApi* inner_;
};

}  // namespace pondrake::test
