#pragma once
// The five ANSI registry calls the probe relies on, with Windows' arguments,
// results and codes. One implementation per platform; the probe only sees this.
#include <cstdint>
#include <stdexcept>
#include <string>

#pragma push_macro("HKEY_LOCAL_MACHINE")
#undef HKEY_LOCAL_MACHINE
#pragma push_macro("KEY_READ")
#undef KEY_READ
#pragma push_macro("KEY_WOW64_32KEY")
#undef KEY_WOW64_32KEY
#pragma push_macro("ERROR_SUCCESS")
#undef ERROR_SUCCESS
#pragma push_macro("ERROR_FILE_NOT_FOUND")
#undef ERROR_FILE_NOT_FOUND
#pragma push_macro("ERROR_ACCESS_DENIED")
#undef ERROR_ACCESS_DENIED
#pragma push_macro("ERROR_INVALID_HANDLE")
#undef ERROR_INVALID_HANDLE
#pragma push_macro("ERROR_INVALID_PARAMETER")
#undef ERROR_INVALID_PARAMETER
#pragma push_macro("ERROR_MORE_DATA")
#undef ERROR_MORE_DATA
#pragma push_macro("ERROR_NO_MORE_ITEMS")
#undef ERROR_NO_MORE_ITEMS
#pragma push_macro("REG_NONE")
#undef REG_NONE
#pragma push_macro("REG_SZ")
#undef REG_SZ
#pragma push_macro("REG_EXPAND_SZ")
#undef REG_EXPAND_SZ
#pragma push_macro("REG_BINARY")
#undef REG_BINARY
#pragma push_macro("REG_DWORD")
#undef REG_DWORD
#pragma push_macro("REG_MULTI_SZ")
#undef REG_MULTI_SZ

namespace pondrake {

using RegKey = std::uint32_t;  // a registry key handle value
using RegStatus = std::int32_t;
using DWORD = std::uint32_t;
using BYTE = std::uint8_t;

// Kept under Windows' names on purpose. Where <windows.h> came first, its
// macros of the same names step aside here and come back at the end.
inline constexpr RegKey HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr DWORD KEY_READ = 0x20019u;
// Opens a key in the 32-bit view of a 64-bit system.
inline constexpr DWORD KEY_WOW64_32KEY = 0x0200u;

inline constexpr RegStatus ERROR_SUCCESS = 0;
inline constexpr RegStatus ERROR_FILE_NOT_FOUND = 2;
inline constexpr RegStatus ERROR_ACCESS_DENIED = 5;
inline constexpr RegStatus ERROR_INVALID_HANDLE = 6;
inline constexpr RegStatus ERROR_INVALID_PARAMETER = 87;
inline constexpr RegStatus ERROR_MORE_DATA = 234;
inline constexpr RegStatus ERROR_NO_MORE_ITEMS = 259;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// The registry itself cannot be read: its file is unreadable, of another
// format, or damaged on the way to a key. The message names the file, is
// meant for the user, and is UTF-8.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The registry is on a volume locked with BitLocker that no key given
// unlocks because none was given; its records say "locked", with the
// volume's recovery key ID (a GUID) and what can unlock it, where known.
class LockedError : public RegistryError {
public:
    using RegistryError::RegistryError;
    LockedError(const std::string& what, std::string keyId, std::string by)
        : RegistryError(what), recoveryKeyId(std::move(keyId)), protectors(std::move(by)) {}

    std::string recoveryKeyId;
    std::string protectors;  // names joined by semicolons: "password;recovery_key"
};

class RegistryApi {
public:
    virtual ~RegistryApi() = default;

    virtual RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                                    RegKey* result) = 0;
    // data == nullptr asks for type and size only.
    virtual RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved,
                                       DWORD* type, BYTE* data, DWORD* cbData) = 0;
    // nameChars: in, the buffer's capacity including the zero; out, the name's length.
    virtual RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                                    DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) = 0;
    // The key's subkeys by index, in the registry's order. nameChars as with
    // RegEnumValueA; no class is kept (className, when given, gets "") and no
    // write time is told (lastWriteTime is left as it is).
    virtual RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars,
                                    DWORD* reserved, char* className, DWORD* classChars,
                                    void* lastWriteTime) = 0;
    virtual RegStatus RegCloseKey(RegKey key) = 0;
};

}  // namespace pondrake

#pragma pop_macro("HKEY_LOCAL_MACHINE")
#pragma pop_macro("KEY_READ")
#pragma pop_macro("KEY_WOW64_32KEY")
#pragma pop_macro("ERROR_SUCCESS")
#pragma pop_macro("ERROR_FILE_NOT_FOUND")
#pragma pop_macro("ERROR_ACCESS_DENIED")
#pragma pop_macro("ERROR_INVALID_HANDLE")
#pragma pop_macro("ERROR_INVALID_PARAMETER")
#pragma pop_macro("ERROR_MORE_DATA")
#pragma pop_macro("ERROR_NO_MORE_ITEMS")
#pragma pop_macro("REG_NONE")
#pragma pop_macro("REG_SZ")
#pragma pop_macro("REG_EXPAND_SZ")
#pragma pop_macro("REG_BINARY")
#pragma pop_macro("REG_DWORD")
#pragma pop_macro("REG_MULTI_SZ")
