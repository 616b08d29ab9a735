#include "HiveRegistry.h"

#include "RegistryAnswers.h"

#include <algorithm>
#include <cstring>

#include "CaseFold.h"
#include "HiveImage.h"
#include "RegistryView.h"

namespace pondrake {
namespace {

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Each non-empty part of a "\"-separated path; repeated separators are skipped.
std::vector<std::u16string_view> Parts(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    while (!path.empty()) {
        const auto cut = path.find(u'\\');
        if (cut != 0) parts.push_back(path.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

}  // namespace

HiveRegistry::HiveRegistry(std::string name, std::unique_ptr<ReadSource> hive,
                           std::unique_ptr<ReadSource> log1, std::unique_ptr<ReadSource> log2,
                           const AnsiCodePage& codePage)
    : codePage_(codePage) {
    image_ = std::make_unique<hive::Image>(std::move(name), std::move(hive), std::move(log1),
                                           std::move(log2), warnings_);
}

HiveRegistry::~HiveRegistry() = default;

std::size_t HiveRegistry::ReplayedPages() const { return image_->ReplayedPages(); }

bool HiveRegistry::Resolve(RegKey key, std::uint32_t& node) const {
    if (key == HKEY_LOCAL_MACHINE) {
        node = kAboveRoot;
        return true;
    }
    const auto it = handles_.find(key);
    if (it == handles_.end()) return false;
    node = it->second;
    return true;
}

RegStatus HiveRegistry::RegOpenKeyExA(RegKey key, const char* subKey, DWORD, DWORD samDesired,
                                      RegKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::uint32_t node = 0;
    if (!Resolve(key, node)) return ERROR_INVALID_HANDLE;
    std::string ansi = subKey != nullptr ? subKey : "";
    if ((samDesired & KEY_WOW64_32KEY) != 0 && node == kAboveRoot && HasWow6432Node())
        ansi = PathIn32BitView(ansi);
    const std::u16string path = codePage_.FromAnsi(ansi);
    for (std::u16string_view part : Parts(path)) {
        const std::u16string folded = FoldCase(part);
        if (node == kAboveRoot) {
            // The hive is HKEY_LOCAL_MACHINE\SOFTWARE; nothing else is beside it.
            if (folded != u"software") return ERROR_FILE_NOT_FOUND;
            node = image_->Root();
            continue;
        }
        const auto found = image_->FindSubkey(image_->Key(node), folded);
        if (!found) return ERROR_FILE_NOT_FOUND;
        node = *found;
    }
    *result = nextHandle_++;
    handles_.emplace(*result, node);
    return ERROR_SUCCESS;
}

RegStatus HiveRegistry::RegQueryValueExA(RegKey key, const char* valueName, DWORD*, DWORD* type,
                                         BYTE* data, DWORD* cbData) {
    std::uint32_t node = 0;
    if (!Resolve(key, node)) return ERROR_INVALID_HANDLE;
    if (node == kAboveRoot) return ERROR_FILE_NOT_FOUND;
    const std::u16string name = codePage_.FromAnsi(valueName != nullptr ? valueName : "");
    const auto value = image_->FindValue(image_->Key(node), FoldCase(name));
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    return DeliverData(AnsiData(*value), data, cbData);
}

RegStatus HiveRegistry::RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                                      DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    std::uint32_t node = 0;
    if (!Resolve(key, node)) return ERROR_INVALID_HANDLE;
    if (node == kAboveRoot) return ERROR_NO_MORE_ITEMS;
    const auto value = image_->ValueAt(image_->Key(node), index);
    if (!value) return ERROR_NO_MORE_ITEMS;
    if (valueName == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (const RegStatus named = HandOutName(codePage_.ToAnsi(value->name), valueName, nameChars);
        named != ERROR_SUCCESS)
        return named;
    if (type != nullptr) *type = value->type;
    return DeliverData(AnsiData(*value), data, cbData);
}

RegStatus HiveRegistry::RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD*,
                                      char* className, DWORD* classChars, void*) {
    std::uint32_t node = 0;
    if (!Resolve(key, node)) return ERROR_INVALID_HANDLE;
    std::u16string subkey;
    if (node == kAboveRoot) {
        if (index > 0) return ERROR_NO_MORE_ITEMS;
        subkey = u"SOFTWARE";
    } else {
        const auto found = image_->SubkeyAt(image_->Key(node), index);
        if (!found) return ERROR_NO_MORE_ITEMS;
        subkey = image_->Key(*found).name;
    }
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string ansi = codePage_.ToAnsi(subkey);
    if (ansi.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::memcpy(name, ansi.c_str(), ansi.size() + 1);
    *nameChars = static_cast<DWORD>(ansi.size());
    // Classes are not kept.
    if (className != nullptr && classChars != nullptr && *classChars > 0) *className = '\0';
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
}

bool HiveRegistry::HasWow6432Node() {
    const std::string below = std::string(kWow6432Node.substr(kWow6432Node.find('\\') + 1));
    return image_->FindSubkey(image_->Key(image_->Root()), FoldCase(codePage_.FromAnsi(below))).has_value();
}

RegStatus HiveRegistry::RegCloseKey(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    return handles_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::string HiveRegistry::AnsiData(const hive::ValueNode& value) {
    const std::vector<std::uint8_t> bytes = image_->Data(value);
    if (!IsStringType(value.type)) return std::string(bytes.begin(), bytes.end());
    // An odd last byte is no whole UTF-16 unit; the ANSI calls leave it out.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return codePage_.ToAnsi(text);
}

}  // namespace pondrake
