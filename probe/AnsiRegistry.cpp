/*
 * Answers ANSI registry calls from a RegistryStore. Handles map to store nodes, and names are
 * converted from the ANSI code page to UTF-16 and case-folded before each lookup. Value data goes
 * back through Deliver, which converts string types to ANSI as it streams. Each open adds to a
 * per-node count in held_, and closing the last handle on a node releases it in the store.
 * HKEY_LOCAL_MACHINE stands for the store's root: it is never opened and closing it does nothing.
 */
#include "AnsiRegistry.h"

#include <algorithm>
#include <cstring>

#include "CaseFold.h"
#include "RegistryAnswers.h"
#include "RegistryView.h"

namespace pondrake {
namespace {

// Only these types are converted to the code page; the data of every other type passes through as
// stored.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A size past what a DWORD holds is reported as UINT32_MAX.
DWORD Clamped(std::uint64_t size) {
    return static_cast<DWORD>(std::min<std::uint64_t>(size, UINT32_MAX));
}

}  // namespace

// Empty parts are dropped: "\Software\\Wine\" gives "Software" and "Wine". The views point into
// `path`, so it must outlive them.
std::vector<std::u16string_view> KeyPathParts(std::u16string_view path) {
    std::vector<std::u16string_view> parts;
    while (!path.empty()) {
        const auto cut = path.find(u'\\');
        if (cut != 0) parts.push_back(path.substr(0, cut));
        if (cut == std::u16string_view::npos) break;
        path.remove_prefix(cut + 1);
    }
    return parts;
}

AnsiRegistry::AnsiRegistry(std::unique_ptr<RegistryStore> store, const AnsiCodePage& codePage)
    : store_(std::move(store)), codePage_(codePage) {}

AnsiRegistry::~AnsiRegistry() = default;

// Any other handle is valid only from RegOpenKeyExA until its RegCloseKey.
std::optional<RegistryStore::Node> AnsiRegistry::Resolve(RegKey key) const {
    if (key == HKEY_LOCAL_MACHINE) return store_->Root();
    const auto it = handles_.find(key);
    if (it == handles_.end()) return std::nullopt;
    return it->second;
}

// Folding each part lets the store match paths regardless of case.
std::vector<std::u16string> AnsiRegistry::FoldedParts(const std::string& ansiPath) const {
    const std::u16string path = codePage_.FromAnsi(ansiPath);
    std::vector<std::u16string> parts;
    for (std::u16string_view part : KeyPathParts(path)) parts.push_back(FoldCase(part));
    return parts;
}

// A null name is read as the empty name.
std::u16string AnsiRegistry::FoldedName(const char* ansiName) const {
    return FoldCase(codePage_.FromAnsi(ansiName != nullptr ? ansiName : ""));
}

// The 32-bit view is used only when kWow6432Node exists under the root, checked again on each such
// open.
bool AnsiRegistry::HasTwoViews() {
    RegistryStore::Node node = 0;
    return store_->Open(store_->Root(), FoldedParts(std::string(kWow6432Node)), node) ==
           ERROR_SUCCESS;
}

template <typename Out>
void AnsiRegistry::Stream(const RegistryStore::Value& value, Out out) {
    if (!IsStringType(value.type)) {
        store_->ReadData(value, [&](std::span<const BYTE> piece) {
            out(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
        });
        return;
    }
    constexpr std::size_t kPiece = 4096;
    std::u16string units;
    int low = -1;  // the first byte of a UTF-16 unit
    // Hands on what is gathered; a high surrogate waits for its pair.
    const auto flush = [&](bool last) {
        std::size_t cut = units.size();
        if (!last && cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
        if (cut == 0) return;
        out(std::string_view(codePage_.ToAnsi(std::u16string_view(units).substr(0, cut))));
        units.erase(0, cut);
    };
    store_->ReadData(value, [&](std::span<const BYTE> piece) {
        for (const BYTE b : piece) {
            if (low < 0) {
                low = b;
                continue;
            }
            // Stored strings are UTF-16LE: the first byte is the low half of the unit.
            units.push_back(static_cast<char16_t>(low | (b << 8)));
            low = -1;
            // Converting every 4096 units keeps a long string from being gathered whole.
            if (units.size() >= kPiece) flush(false);
        }
    });
    // An odd last byte is no whole UTF-16 unit; the ANSI calls leave it out.
    flush(true);
}

// As Windows hands data out: its size alone when no buffer is given,
// ERROR_MORE_DATA with the size needed when it does not fit.
RegStatus AnsiRegistry::Deliver(const RegistryStore::Value& value, BYTE* data, DWORD* cbData) {
    // A buffer without a size to bound it cannot be filled.
    if (data != nullptr && cbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (cbData == nullptr) return ERROR_SUCCESS;
    const bool text = IsStringType(value.type);
    // A size the store tells without the data; with a buffer to fill, the
    // data is read anyway.
    std::optional<std::uint64_t> known;
    // A string's ANSI length differs from its stored size, so only a cached ansiSize spares a
    // conversion; for other types the store's size is used only when nothing is to be copied.
    if (text && value.ansiSize != nullptr)
        known = *value.ansiSize;
    else if (!text && data == nullptr)
        known = store_->DataSize(value);
    // With ansiSize 10 and a 4-byte buffer, nothing is read: cbData becomes 10 and the call gives
    // ERROR_MORE_DATA.
    if (known && (data == nullptr || *cbData < *known)) {
        const RegStatus status = data != nullptr ? ERROR_MORE_DATA : ERROR_SUCCESS;
        *cbData = Clamped(*known);
        return status;
    }
    // Into the buffer as far as it holds, counting all of it.
    const std::uint64_t room = data != nullptr ? *cbData : 0;
    std::uint64_t total = 0;
    Stream(value, [&](std::string_view piece) {
        if (total < room && !piece.empty())
            std::memcpy(
                data + total, piece.data(),
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), room - total)));
        total += piece.size();
    });
    // Caches the converted length so a later size-only call skips the conversion.
    if (text && value.ansiSize != nullptr) *value.ansiSize = total;
    *cbData = Clamped(total);
    // With a 4-byte buffer and 10 bytes of data, the first 4 are copied, cbData becomes 10 and the
    // status is ERROR_MORE_DATA.
    return data != nullptr && total > room ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

RegStatus AnsiRegistry::RegOpenKeyExA(RegKey key, const char* subKey, DWORD, DWORD samDesired,
                                      RegKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    const auto node = Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    std::string path = subKey != nullptr ? subKey : "";
    // The path is rewritten only when it is relative to HKEY_LOCAL_MACHINE.
    if ((samDesired & KEY_WOW64_32KEY) != 0 && key == HKEY_LOCAL_MACHINE && HasTwoViews())
        path = PathIn32BitView(path);
    RegistryStore::Node found = 0;
    const RegStatus status = store_->Open(*node, FoldedParts(path), found);
    if (status != ERROR_SUCCESS) return status;
    *result = nextHandle_++;
    handles_.emplace(*result, found);
    ++held_[found];
    return ERROR_SUCCESS;
}

RegStatus AnsiRegistry::RegQueryValueExA(RegKey key, const char* valueName, DWORD*, DWORD* type,
                                         BYTE* data, DWORD* cbData) {
    const auto node = Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    const auto value = store_->FindValue(*node, FoldedName(valueName));
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    return Deliver(*value, data, cbData);
}

RegStatus AnsiRegistry::RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                                      DWORD*, DWORD* type, BYTE* data, DWORD* cbData) {
    const auto node = Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    // Only the name is fetched, so the store need not look at the value's data.
    if (type == nullptr && cbData == nullptr) {  // the name alone: no data looked at
        const auto name = store_->ValueNameAt(*node, index);
        if (!name) return ERROR_NO_MORE_ITEMS;
        // The buffers are checked after the index, so an index past the end gives
        // ERROR_NO_MORE_ITEMS even when they are null.
        if (valueName == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
        return HandOutName(codePage_.ToAnsi(*name), valueName, nameChars);
    }
    const auto value = store_->ValueAt(*node, index);
    if (!value) return ERROR_NO_MORE_ITEMS;
    if (valueName == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (const RegStatus named = HandOutName(codePage_.ToAnsi(value->name), valueName, nameChars);
        named != ERROR_SUCCESS)
        return named;
    if (type != nullptr) *type = value->type;
    return Deliver(*value, data, cbData);
}

RegStatus AnsiRegistry::RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD*,
                                      char* className, DWORD* classChars, void*) {
    const auto node = Resolve(key);
    if (!node) return ERROR_INVALID_HANDLE;
    const auto subkey = store_->SubkeyName(*node, index);
    if (!subkey) return ERROR_NO_MORE_ITEMS;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (const RegStatus named = HandOutName(codePage_.ToAnsi(*subkey), name, nameChars);
        named != ERROR_SUCCESS)
        return named;
    // No class is kept.
    if (className != nullptr && classChars != nullptr && *classChars > 0) *className = '\0';
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
}

RegStatus AnsiRegistry::RegCloseKey(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    const auto handle = handles_.find(key);
    if (handle == handles_.end()) return ERROR_INVALID_HANDLE;
    const RegistryStore::Node node = handle->second;
    handles_.erase(handle);
    // RegOpenKeyExA counted each handle in handles_ in held_, so this lookup finds its node.
    if (const auto held = held_.find(node); --held->second == 0) {
        held_.erase(held);
        store_->Release(node);
    }
    return ERROR_SUCCESS;
}

}  // namespace pondrake
