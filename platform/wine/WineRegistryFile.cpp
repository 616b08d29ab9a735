#include "WineRegistryFile.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "CaseFold.h"
#include "RegistryAnswers.h"
#include "RegistryView.h"

namespace pondrake {
namespace {

namespace fs = std::filesystem;

// The system's read errors told as this reader's.
class WineFileSource final : public ReadSource {
public:
    explicit WineFileSource(std::unique_ptr<ReadSource> file) : file_(std::move(file)) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        try {
            return file_->ReadAt(offset, into, size);
        } catch (const WineRegistryError&) {
            throw;
        } catch (const RegistryError& error) {
            throw WineRegistryError(error.what());
        }
    }

private:
    std::unique_ptr<ReadSource> file_;
};

// No file (or no folder above it) is no registry, not an error.
std::unique_ptr<ReadSource> OpenSystemReg(const fs::path& file) {
    if (file.empty()) return nullptr;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_type::not_found) return nullptr;
    // Checked before opening: a FIFO must not hold the open.
    if (!error && status.type() != fs::file_type::regular)
        throw WineRegistryError(file.string() + " is not a Wine registry file");
    try {
        return std::make_unique<WineFileSource>(OpenReadSource(file));
    } catch (const RegistryError& failed) {
        throw WineRegistryError(failed.what());
    }
}

std::unique_ptr<ReadSource> InMemory(const std::string& text) {
    return std::make_unique<BytesSource>(std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace

std::filesystem::path DefaultWinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0') return prefix;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".wine";
    return {};
}

WineRegistryFile WineRegistryFile::ForPrefix(const std::filesystem::path& prefix,
                                             const AnsiCodePage& codePage) {
    if (prefix.empty()) return WineRegistryFile(std::filesystem::path(), codePage);
    return WineRegistryFile(prefix / "system.reg", codePage);
}

WineRegistryFile::WineRegistryFile(const std::filesystem::path& systemReg,
                                   const AnsiCodePage& codePage)
    : WineRegistryFile(OpenSystemReg(systemReg), systemReg.string(), codePage) {}

WineRegistryFile::WineRegistryFile(std::string text, const AnsiCodePage& codePage,
                                   const std::string& name)
    : WineRegistryFile(InMemory(text), name, codePage) {}

WineRegistryFile::WineRegistryFile(std::unique_ptr<ReadSource> file, std::string name,
                                   const AnsiCodePage& codePage)
    : store_(std::move(file), std::move(name)), codePage_(codePage) {}

template <typename Out>
void WineRegistryFile::AnsiStream(const Value& value, Out out) const {
    if (!IsStringType(value.type)) {
        store_.Stream(value, out);
        return;
    }
    constexpr std::size_t kPiece = 4096;
    std::u16string units;
    int low = -1;  // the first byte of a UTF-16 unit
    // Hands on what is gathered; a high surrogate waits for its pair.
    const auto flush = [&](bool last) {
        std::size_t cut = units.size();
        if (!last && cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
        out(std::string_view(codePage_.ToAnsi(std::u16string_view(units).substr(0, cut))));
        units.erase(0, cut);
    };
    store_.Stream(value, [&](std::string_view piece) {
        for (const char c : piece) {
            const auto b = static_cast<unsigned char>(c);
            if (low < 0) {
                low = b;
            } else {
                units.push_back(static_cast<char16_t>(low | (b << 8)));
                low = -1;
            }
        }
        if (units.size() >= kPiece) flush(false);
    });
    // An odd last byte is no whole UTF-16 unit; the ANSI calls leave it out.
    flush(true);
}

RegStatus WineRegistryFile::Deliver(const Value& value, BYTE* data, DWORD* cbData) {
    if (data != nullptr && cbData == nullptr) return ERROR_INVALID_PARAMETER;
    if (cbData == nullptr) return ERROR_SUCCESS;
    auto known = ansiSizes_.find(&value);
    if (known == ansiSizes_.end()) {
        std::uint64_t size = 0;
        AnsiStream(value, [&](std::string_view piece) { size += piece.size(); });
        known = ansiSizes_.emplace(&value, size).first;
    }
    const auto size = static_cast<DWORD>(std::min<std::uint64_t>(known->second, UINT32_MAX));
    if (data != nullptr) {
        if (*cbData < size) {
            *cbData = size;
            return ERROR_MORE_DATA;
        }
        std::uint64_t at = 0;
        AnsiStream(value, [&](std::string_view piece) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - at));
            std::memcpy(data + at, piece.data(), n);
            at += n;
        });
    }
    *cbData = size;
    return ERROR_SUCCESS;
}

std::optional<WineRegistryStore::KeyId> WineRegistryFile::KeyOf(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return store_.Open({}).key;
    const auto open = open_.find(key);
    if (open == open_.end()) return std::nullopt;
    return open->second.key;
}

RegStatus WineRegistryFile::RegOpenKeyExA(RegKey key, const char* subKey, DWORD,
                                          DWORD samDesired, RegKey* result) {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    std::string path;
    if (key != HKEY_LOCAL_MACHINE) {
        const auto open = open_.find(key);
        if (open == open_.end()) return ERROR_INVALID_HANDLE;
        path = open->second.path + "\\";
    }
    path += subKey != nullptr ? subKey : "";
    const auto folded = [&](const std::string& ansi) {
        return wine::SplitKeyPath(FoldCase(codePage_.FromAnsi(ansi)));
    };
    // A win64 prefix keeps the 32-bit view where Windows does; a win32 one has one view.
    if ((samDesired & KEY_WOW64_32KEY) != 0 && key == HKEY_LOCAL_MACHINE &&
        store_.Open(folded(std::string(kWow6432Node))).status == ERROR_SUCCESS)
        path = PathIn32BitView(path);
    const WineRegistryStore::Opened opened = store_.Open(folded(path));
    if (opened.status != ERROR_SUCCESS) return opened.status;
    *result = nextHandle_++;
    open_.emplace(*result, OpenKey{path, opened.key});
    return ERROR_SUCCESS;
}

RegStatus WineRegistryFile::RegQueryValueExA(RegKey key, const char* valueName, DWORD*,
                                             DWORD* type, BYTE* data, DWORD* cbData) {
    const auto id = KeyOf(key);
    if (!id) return ERROR_INVALID_HANDLE;
    const Value* value =
        store_.FindValue(*id, FoldCase(codePage_.FromAnsi(valueName != nullptr ? valueName : "")));
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type != nullptr) *type = value->type;
    return Deliver(*value, data, cbData);
}

RegStatus WineRegistryFile::RegEnumValueA(RegKey key, DWORD index, char* valueName,
                                          DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                                          DWORD* cbData) {
    const auto id = KeyOf(key);
    if (!id) return ERROR_INVALID_HANDLE;
    const Value* value = store_.ValueAt(*id, index);
    if (value == nullptr) return ERROR_NO_MORE_ITEMS;
    if (valueName == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    if (const RegStatus named = HandOutName(codePage_.ToAnsi(value->name), valueName, nameChars);
        named != ERROR_SUCCESS)
        return named;
    if (type != nullptr) *type = value->type;
    return Deliver(*value, data, cbData);
}

RegStatus WineRegistryFile::RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars,
                                          DWORD*, char* className, DWORD* classChars, void*) {
    const auto id = KeyOf(key);
    if (!id) return ERROR_INVALID_HANDLE;
    const std::u16string* subkey = store_.SubkeyName(*id, index);
    if (subkey == nullptr) return ERROR_NO_MORE_ITEMS;
    if (name == nullptr || nameChars == nullptr) return ERROR_INVALID_PARAMETER;
    const std::string ansi = codePage_.ToAnsi(*subkey);
    if (ansi.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::memcpy(name, ansi.c_str(), ansi.size() + 1);
    *nameChars = static_cast<DWORD>(ansi.size());
    if (className != nullptr && classChars != nullptr && *classChars > 0) *className = '\0';
    if (classChars != nullptr) *classChars = 0;
    return ERROR_SUCCESS;
}

RegStatus WineRegistryFile::RegCloseKey(RegKey key) {
    if (key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    return open_.erase(key) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace pondrake
