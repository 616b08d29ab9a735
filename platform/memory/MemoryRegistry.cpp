/*
 * An in-memory registry that answers the ANSI registry calls from a tree of keys whose names and
 * string data are held as UTF-16 and converted through the code page on every call. Each key owns
 * its subkeys and finds them through a case-folded index, while a second map keyed by upper-cased
 * name gives the order for enumeration. Values keep their insertion order and also have a
 * folded-name index. RegOpenKeyExA hands out numbered handles that Resolve maps back to keys until
 * RegCloseKey drops them, and HKEY_LOCAL_MACHINE always resolves to the root without a handle.
 */
#include "MemoryRegistry.h"

#include "RegistryView.h"

#include <algorithm>
#include <cstring>

namespace pondrake {
namespace {

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Calls each non-empty part of a "\"-separated path; repeated separators are
// skipped, as Wine's registry does.
template <typename F>
bool ForEachPart(std::u16string_view path, F f) {
    // For "A\\\\B" the first cut gives "A", the next gives an empty part that is skipped, and the
    // last gives "B". The result is false as soon as f returns false, and true for an empty path
    // without any call.
    while (!path.empty()) {
        const auto cut = path.find(u'\\');
        const auto part = path.substr(0, cut);
        if (!part.empty() && !f(part)) return false;
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return true;
}

}  // namespace

MemoryRegistry::Key::~Key() {
    // Subkeys are moved onto an explicit stack and freed one at a time, so a deeply nested tree is
    // destroyed without one nested destructor call per level. Each key's children are taken out
    // before it dies, so its own destructor finds nothing left to free.
    std::vector<std::unique_ptr<Key>> doomed = std::move(subkeys_);
    while (!doomed.empty()) {
        std::unique_ptr<Key> key = std::move(doomed.back());
        doomed.pop_back();
        for (auto& sub : key->subkeys_) doomed.push_back(std::move(sub));
        key->subkeys_.clear();
    }
}

MemoryRegistry::Key& MemoryRegistry::Key::Sub(std::u16string_view path) {
    Key* key = this;
    // Missing parts are created along the way, so an empty path returns this key. A new key keeps
    // the spelling it was first given, and "Software" and "SOFTWARE" later reach that same key.
    ForEachPart(path, [&key](std::u16string_view part) {
        auto folded = FoldCase(part);
        auto found = key->subkeyIndex_.find(folded);
        if (found == key->subkeyIndex_.end()) {
            key->subkeys_.push_back(std::make_unique<Key>(std::u16string(part)));
            key->sorted_.emplace(UpperCase(part), key->subkeys_.back().get());
            found = key->subkeyIndex_.emplace(std::move(folded), key->subkeys_.back().get()).first;
        }
        key = found->second;
        return true;
    });
    return *key;
}

MemoryRegistry::Key* MemoryRegistry::Key::Find(std::u16string_view path) {
    Key* key = this;
    // The walk stops at the first part that is missing, and the whole lookup then yields nullptr.
    const bool found = ForEachPart(path, [&key](std::u16string_view part) {
        const auto it = key->subkeyIndex_.find(FoldCase(part));
        if (it == key->subkeyIndex_.end()) return false;
        key = it->second;
        return true;
    });
    return found ? key : nullptr;
}

void MemoryRegistry::Key::Set(std::u16string_view name, DWORD type, std::vector<BYTE> data) {
    // A name already present in any case keeps its first spelling and its place in values_, and
    // only its type and data are replaced. Enumeration therefore follows first insertion.
    auto [it, added] = valueIndex_.emplace(FoldCase(name), values_.size());
    if (added) {
        values_.push_back(Value{std::u16string(name), type, std::move(data)});
    } else {
        values_[it->second].type = type;
        values_[it->second].data = std::move(data);
    }
}

const MemoryRegistry::Value* MemoryRegistry::Key::FindValue(std::u16string_view name) const {
    const auto it = valueIndex_.find(FoldCase(name));
    return it == valueIndex_.end() ? nullptr : &values_[it->second];
}

MemoryRegistry::MemoryRegistry(const AnsiCodePage& codePage) : codePage_(codePage) {}

MemoryRegistry::Key* MemoryRegistry::Resolve(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return &root_;
    const auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : it->second;
}

std::string MemoryRegistry::AnsiData(const Value& value) const {
    const auto& bytes = value.data;
    if (!IsStringType(value.type)) return std::string(bytes.begin(), bytes.end());
    // An odd last byte is no whole UTF-16 unit; the ANSI calls leave it out.
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return codePage_.ToAnsi(text);
}

RegStatus MemoryRegistry::RegOpenKeyExA(RegKey key, const char* subKey, DWORD, DWORD samDesired,
                                        RegKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    Key* parent = Resolve(key);
    if (parent == nullptr) return ERROR_INVALID_HANDLE;
    std::string ansi = subKey != nullptr ? subKey : "";
    // The view is redirected only when the parent is HKEY_LOCAL_MACHINE and the store really holds
    // the kWow6432Node key. Otherwise the path is used as given.
    if ((samDesired & KEY_WOW64_32KEY) != 0 && key == HKEY_LOCAL_MACHINE &&
        root_.Find(codePage_.FromAnsi(std::string(kWow6432Node))) != nullptr)
        ansi = PathIn32BitView(ansi);
    const std::u16string path = codePage_.FromAnsi(ansi);
    Key* found = parent->Find(path);
    if (found == nullptr) return ERROR_FILE_NOT_FOUND;
    *result = nextHandle_++;
    handles_.emplace(*result, found);
    return ERROR_SUCCESS;
}

RegStatus MemoryRegistry::RegQueryValueExA(RegKey key, const char* valueName, DWORD*,
                                           DWORD* type, BYTE* data, DWORD* cbData) {
    const Key* open = Resolve(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    const std::u16string name = codePage_.FromAnsi(valueName != nullptr ? valueName : "");
    const Value* value = open->FindValue(name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    return DeliverData(AnsiData(*value), data, cbData);
}

RegStatus MemoryRegistry::RegEnumValueA(RegKey key, DWORD index, char* valueName,
                                        DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                                        DWORD* cbData) {
    const Key* open = Resolve(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    // The index is checked before the buffers, so a caller past the end gets ERROR_NO_MORE_ITEMS
    // even with null buffers.
    if (index >= open->Values().size()) return ERROR_NO_MORE_ITEMS;
    if (valueName == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    const Value& value = open->Values()[index];
    if (const RegStatus named = HandOutName(codePage_.ToAnsi(value.name), valueName, nameChars);
        named != ERROR_SUCCESS)
        return named;
    if (type != nullptr) *type = value.type;
    return DeliverData(AnsiData(value), data, cbData);
}

RegStatus MemoryRegistry::RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars,
                                        DWORD*, char* className, DWORD* classChars, void*) {
    const Key* open = Resolve(key);
    if (open == nullptr) return ERROR_INVALID_HANDLE;
    if (index >= open->SortedSubkeys().size()) return ERROR_NO_MORE_ITEMS;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    // Subkeys come in sorted_ order by upper-cased name, and std::next walks index steps on every
    // call.
    const std::string ansi = codePage_.ToAnsi(std::next(open->SortedSubkeys().begin(), index)->second->Name());
    // The name needs room for its terminator: "Foo" needs *nameChars of at least 4, and on success
    // *nameChars becomes 3.
    if (ansi.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::memcpy(name, ansi.c_str(), ansi.size() + 1);
    *nameChars = static_cast<DWORD>(ansi.size());
    // No class names are stored, so an empty string is returned when a buffer is given.
    if (className != nullptr && classChars != nullptr && *classChars > 0) *className = '\0';
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
}

RegStatus MemoryRegistry::RegCloseKey(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    // Closing HKEY_LOCAL_MACHINE always succeeds, while an unknown or already closed handle fails.
    return handles_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace pondrake
