#pragma once
// Every key and value of a hive as the calls hand them out, one line each, in
// the hive's order: "path" for a key, "path<TAB>name<TAB>type<TAB>hex data"
// for a value. Keys are reached by name through relative opens, as a program
// would; a key that cannot be opened by its own name is reported as such.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RegistryApi.h"

namespace pondrake::test {

struct DumpLimits {
    std::size_t keys = SIZE_MAX;
    std::size_t depth = 512;
};

inline std::string HexBytes(const BYTE* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < size; ++i) {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

class HiveDumper {
public:
    HiveDumper(RegistryApi& hive, DumpLimits limits = {}) : hive_(hive), limits_(limits) {}

    // Lines for the key at path (ANSI, below HKEY_LOCAL_MACHINE) and all below.
    std::vector<std::string> Dump(const std::string& path = "SOFTWARE") {
        lines_.clear();
        keys_ = 0;
        RegKey key = 0;
        if (hive_.RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            Walk(key, "", 0);
            hive_.RegCloseKey(key);
        }
        return lines_;
    }

private:
    void Walk(RegKey key, const std::string& path, std::size_t depth) {
        if (++keys_ > limits_.keys) return;
        lines_.push_back(path.empty() ? "\\" : path);
        auto& name = name_;
        auto& data = data_;
        for (DWORD i = 0;; ++i) {
            DWORD chars = static_cast<DWORD>(name.size());
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(data.size());
            const RegStatus status = hive_.RegEnumValueA(key, i, name.data(), &chars, nullptr,
                                                         &type, data.data(), &size);
            if (status == ERROR_NO_MORE_ITEMS) break;
            if (status != ERROR_SUCCESS) {
                lines_.push_back(path + "\t#" + std::to_string(i) + "\tstatus " +
                                 std::to_string(status));
                continue;
            }
            lines_.push_back(path + "\t" + std::string(name.data(), chars) + "\t" +
                             std::to_string(type) + "\t" + HexBytes(data.data(), size));
        }
        if (depth >= limits_.depth) return;
        for (DWORD i = 0;; ++i) {
            DWORD chars = static_cast<DWORD>(name.size());
            if (hive_.RegEnumKeyExA(key, i, name.data(), &chars, nullptr, nullptr, nullptr,
                                    nullptr) != ERROR_SUCCESS)
                break;
            const std::string child(name.data(), chars);
            RegKey sub = 0;
            if (hive_.RegOpenKeyExA(key, child.c_str(), 0, KEY_READ, &sub) != ERROR_SUCCESS) {
                lines_.push_back(path + "\\" + child + "\t(cannot be opened by its name)");
                continue;
            }
            Walk(sub, path + "\\" + child, depth + 1);
            hive_.RegCloseKey(sub);
        }
    }

    RegistryApi& hive_;
    DumpLimits limits_;
    std::vector<std::string> lines_;
    std::size_t keys_ = 0;
    // Left unset: clearing a megabyte would cost more than walking a small
    // hive, which the fuzz target does thousands of times a second.
    template <class T>
    struct Buffer {
        explicit Buffer(std::size_t n) : bytes(new T[n]), count(n) {}
        T* data() { return bytes.get(); }
        std::size_t size() const { return count; }
        std::unique_ptr<T[]> bytes;
        std::size_t count;
    };
    Buffer<char> name_{1 << 15};
    Buffer<BYTE> data_{1 << 20};
};

}  // namespace pondrake::test
