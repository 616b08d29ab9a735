#pragma once
// What a program sees of one key through the ANSI calls: the open status, each
// value as RegEnumValueA hands it out, and its subkeys as RegEnumKeyExA does.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake::test {

struct SeenValue {
    std::string name;  // ANSI
    DWORD type = 0;
    std::string data;  // as delivered (ANSI for string types)
    bool operator==(const SeenValue&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const SeenValue& v) {
    out << '"';
    for (unsigned char c : v.name + "\"=" + std::to_string(v.type) + ":" + v.data) {
        if (c >= 0x20 && c < 0x7F) {
            out << c;
        } else {
            const char* digits = "0123456789abcdef";
            out << "\\x" << digits[c >> 4] << digits[c & 15];
        }
    }
    return out;
}

// Text as the registry keeps it: UTF-16LE, by default with its zero.
inline std::string U16(std::u16string_view text, bool zero = true) {
    std::string bytes;
    for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    if (zero) bytes += std::string(2, '\0');
    return bytes;
}

struct SeenKey {
    RegStatus open = 0;
    std::vector<SeenValue> values;
    std::vector<std::string> subkeys;  // ANSI, in the registry's order
};

inline SeenKey ReadKey(RegistryApi& api, const std::string& path) {
    SeenKey seen;
    RegKey key = 0;
    seen.open = api.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
    if (seen.open != ERROR_SUCCESS) return seen;
    std::vector<char> name(40000);
    std::vector<BYTE> data(1 << 20);
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        if (api.RegEnumValueA(key, i, name.data(), &nameChars, nullptr, &type, data.data(),
                              &size) != ERROR_SUCCESS)
            break;
        seen.values.push_back({std::string(name.data(), nameChars), type,
                               std::string(data.begin(), data.begin() + size)});
    }
    for (DWORD i = 0;; ++i) {
        DWORD nameChars = static_cast<DWORD>(name.size());
        if (api.RegEnumKeyExA(key, i, name.data(), &nameChars, nullptr, nullptr, nullptr,
                              nullptr) != ERROR_SUCCESS)
            break;
        seen.subkeys.emplace_back(name.data(), nameChars);
    }
    api.RegCloseKey(key);
    return seen;
}

}  // namespace pondrake::test
