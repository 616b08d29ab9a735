#include "RegistryFunctions.h"

#include <algorithm>
#include <string>
#include <vector>

#include "RegistryView.h"

namespace pondrake {
namespace {

// Closes the key on every way out, errors included.
class OpenKey {
public:
    OpenKey(RegistryApi& api, RegistryFunctions::View view)
        : api_(api), view_(view == RegistryFunctions::View::Bits32 ? KEY_WOW64_32KEY : 0) {}
    ~OpenKey() {
        if (open_) api_.RegCloseKey(handle_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;

    RegStatus Open(RegKey root, const std::string& path) {
        const RegStatus status =
            api_.RegOpenKeyExA(root, path.c_str(), 0, KEY_READ | view_, &handle_);
        open_ = status == ERROR_SUCCESS;
        return status;
    }
    RegKey handle() const { return handle_; }

private:
    RegistryApi& api_;
    DWORD view_;
    RegKey handle_ = 0;
    bool open_ = false;
};

// The name buffer the listing starts with, and the one a longer name gets:
// 16,383 characters at most, two bytes each in a double-byte code page.
constexpr DWORD kNameBuffer = 2000;
constexpr DWORD kLongestName = 2 * 16383 + 1;

}  // namespace

VbBool RegistryFunctions::GetRegValue(const RegKey& RootKey, const std::u16string& KeyPath,
                                      std::u16string& ValueName, std::u16string& ValueData) {
    OpenKey key(api_, view_);
    if (key.Open(RootKey, codePage_.ToAnsi(KeyPath)) != ERROR_SUCCESS) return kFalse;

    DWORD type = 0;
    DWORD size = 0;
    std::string name = codePage_.ToAnsi(ValueName);
    RegStatus status =
        api_.RegQueryValueExA(key.handle(), name.c_str(), nullptr, &type, nullptr, &size);
    ValueName = codePage_.FromAnsi(name);
    if (status != ERROR_SUCCESS) return kFalse;

    if (type == REG_SZ || type == REG_MULTI_SZ) {
        std::string buffer(size, ' ');
        if (size > 0) buffer.back() = '\0';
        DWORD capacity = size;
        name = codePage_.ToAnsi(ValueName);
        status = api_.RegQueryValueExA(key.handle(), name.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(buffer.data()), &capacity);
        ValueName = codePage_.FromAnsi(name);
        if (status != ERROR_SUCCESS) return kFalse;
        // Only a terminating zero is dropped: data without one is delivered
        // whole, and empty data gives empty text.
        if (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
        ValueData = codePage_.FromAnsi(buffer);
    } else if (type == REG_DWORD) {
        std::int32_t number = 0;
        DWORD capacity = sizeof number;
        name = codePage_.ToAnsi(ValueName);
        status = api_.RegQueryValueExA(key.handle(), name.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(&number), &capacity);
        ValueName = codePage_.FromAnsi(name);
        if (status != ERROR_SUCCESS) return kFalse;
        const std::string digits = std::to_string(number);
        ValueData.assign(digits.begin(), digits.end());
    }
    return kTrue;
}

VbBool RegistryFunctions::GetRegValueNames(const RegKey& RootKey, std::u16string& KeyPath,
                                           ValueNameArray& ValueNames) {
    OpenKey key(api_, view_);
    const std::string path = codePage_.ToAnsi(KeyPath);
    const RegStatus opened = key.Open(RootKey, path);
    KeyPath = codePage_.FromAnsi(path);
    if (opened != ERROR_SUCCESS) return kFalse;

    // Counted first: a key may hold hundreds of thousands of names.
    std::vector<char> name(kLongestName);
    std::size_t count = 0, units = 0;
    for (DWORD length = kLongestName;
         api_.RegEnumValueA(key.handle(), static_cast<DWORD>(count), name.data(), &length, nullptr,
                            nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         length = kLongestName)
        ++count, units += length;
    ValueNames.Reserve(count, units);
    for (DWORD i = 0;; ++i) {
        RegStatus status = ERROR_MORE_DATA;
        DWORD length = 0;
        // A name too long for the usual buffer is read again with room for
        // the longest name the registry allows, rather than ending the list.
        for (DWORD capacity : {kNameBuffer, kLongestName}) {
            name.resize(capacity);
            length = capacity;
            DWORD type = REG_DWORD;
            DWORD dataSize = kNameBuffer;
            status = api_.RegEnumValueA(key.handle(), i, name.data(), &length, nullptr, &type,
                                        nullptr, &dataSize);
            if (status != ERROR_MORE_DATA) break;
        }
        if (status != ERROR_SUCCESS) break;
        ValueNames.ReDimPreserve(i);
        // Never trust a length beyond the buffer.
        const DWORD stored = length < name.size() ? length : static_cast<DWORD>(name.size() - 1);
        ValueNames.Set(i, codePage_.FromAnsi(std::string_view(name.data(), stored)));
    }

    return ValueNames.IsSized() ? kTrue : kFalse;
}

std::optional<std::vector<std::u16string>> RegistryFunctions::GetRegSubKeyNames(
    const RegKey& RootKey, const std::u16string& KeyPath) {
    OpenKey key(api_, view_);
    if (key.Open(RootKey, codePage_.ToAnsi(KeyPath)) != ERROR_SUCCESS) return std::nullopt;
    // Key names are at most 255 characters, two bytes each at the most.
    std::vector<char> name(2 * 255 + 1);
    const auto nameAt = [&](DWORD i, DWORD& length) {
        length = static_cast<DWORD>(name.size());
        return api_.RegEnumKeyExA(key.handle(), i, name.data(), &length, nullptr, nullptr, nullptr,
                                  nullptr) == ERROR_SUCCESS;
    };
    // Counted first: a list of thousands is not copied while it grows.
    DWORD count = 0;
    for (DWORD length; nameAt(count, length);) ++count;
    std::vector<std::u16string> names;
    names.reserve(count);
    for (DWORD i = 0, length; nameAt(i, length); ++i)
        names.push_back(codePage_.FromAnsi(
            std::string_view(name.data(), std::min<std::size_t>(length, name.size() - 1))));
    return names;
}

bool RegistryFunctions::HasTwoViews() {
    OpenKey key(api_, View::Bits64);
    return key.Open(HKEY_LOCAL_MACHINE, std::string(kWow6432Node)) == ERROR_SUCCESS;
}

bool RegistryFunctions::KeyExists(const RegKey& RootKey, const std::u16string& KeyPath) {
    OpenKey key(api_, view_);
    return key.Open(RootKey, codePage_.ToAnsi(KeyPath)) == ERROR_SUCCESS;
}

}  // namespace pondrake
