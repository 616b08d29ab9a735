#pragma once
// Value data as Windows keeps it, for filling registries.
#include <cstdint>
#include <string_view>
#include <vector>

#include "RegistryApi.h"

namespace pondrake {

// UTF-16LE, as it stands: no zero added.
inline std::vector<BYTE> Utf16Data(std::u16string_view text) {
    std::vector<BYTE> data;
    data.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
    }
    return data;
}

// UTF-16LE, plus the terminating zero.
inline std::vector<BYTE> StringData(std::u16string_view text) {
    std::vector<BYTE> data = Utf16Data(text);
    data.insert(data.end(), {0, 0});
    return data;
}

// Little-endian.
inline std::vector<BYTE> DwordData(std::uint32_t value) {
    return {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
            static_cast<BYTE>(value >> 24)};
}

}  // namespace pondrake
