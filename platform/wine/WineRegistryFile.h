#pragma once
// HKEY_LOCAL_MACHINE of a Wine prefix, read from its system.reg, answering the
// four registry calls. The file is opened for reading only and read forwards
// through a small buffer: a key asked for costs one pass that keeps the lines
// of that key, of the keys above it (links) and of its siblings (the next key
// the probe asks for). Value data is decoded only when it is read.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiCodePage.h"
#include "RegistryApi.h"
#include "WineRegistryText.h"

namespace pondrake {

// The file is there but cannot be used: not readable, not a regular file, not
// a Wine registry (its first line is not "WINE REGISTRY Version 2"), or changed
// under the reader. The message names the file and is meant for the user.
class WineRegistryError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

// $WINEPREFIX when set and not empty, else $HOME/.wine; empty when neither is set.
std::filesystem::path DefaultWinePrefix();

class WineRegistryFile final : public RegistryApi {
public:
    // Reads <prefix>/system.reg. No file: every key is missing (open gives 2).
    // Throws WineRegistryError for a file that is not a Wine registry.
    static WineRegistryFile ForPrefix(const std::filesystem::path& prefix,
                                      const AnsiCodePage& codePage);

    WineRegistryFile(const std::filesystem::path& systemReg, const AnsiCodePage& codePage);
    // Over text held in memory; `name` stands for the file in messages.
    WineRegistryFile(std::string text, const AnsiCodePage& codePage,
                     const std::string& name = "registry text");
    WineRegistryFile(const WineRegistryFile&) = delete;
    WineRegistryFile& operator=(const WineRegistryFile&) = delete;
    ~WineRegistryFile() override;

    bool FileExists() const { return fd_ >= 0 || inMemory_; }

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override;
    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* cbData) override;
    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) override;
    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars,
                            DWORD* reserved, char* className, DWORD* classChars,
                            void* lastWriteTime) override;
    RegStatus RegCloseKey(RegKey key) override;

    // Where a value's data lies in the file; decoded when read.
    struct StoredValue {
        std::u16string name;
        DWORD type = REG_NONE;  // REG_NONE too when Wine cannot read the data
        wine::Form form = wine::Form::Hex;
        std::uint64_t offset = 0;  // first byte of the data, after its form
        std::uint64_t end = 0;     // just after its last byte
        std::optional<std::string> bytes;  // the data's text when short
        mutable std::optional<std::uint64_t> ansiSize;
    };
    struct Section {
        std::map<std::u16string, StoredValue> values;  // by folded name
        bool link = false;
    };

private:
    struct KeyRecord {
        std::vector<std::u16string> parts;  // folded
        Section section;
    };
    // What one pass over the file kept: every key line above or below
    // `interest`, or with `family` unset, the lines of `interest` and above it
    // and whether a key below it exists.
    struct Pass {
        std::vector<std::u16string> interest;
        bool family = false;
        bool below = false;
        // When listing subkeys: the first spelling of each, by folded name
        // (Wine lists them in that order, Windows by upper-cased names).
        std::map<std::u16string, std::u16string>* children = nullptr;
        std::deque<KeyRecord> records;
    };
    struct OpenKey {
        std::string path;  // ANSI, from the root
        std::shared_ptr<const std::vector<StoredValue>> values;  // sorted by folded name
    };

    void CheckHeader();
    std::unique_ptr<wine::LineReader> Reader(std::uint64_t offset) const;
    bool Scan(Pass& pass) const;
    static void NoteChild(const std::optional<std::string_view>& keyLine,
                          const std::vector<std::u16string>& folded, Pass& pass);
    // The names of the key's subkeys, in the order Wine lists them.
    const std::vector<std::u16string>& Subkeys(const std::string& ansiPath);
    void ReadValue(wine::LineReader& in, Section& section) const;
    std::shared_ptr<const std::vector<StoredValue>> Load(const std::vector<std::u16string>& parts);
    std::optional<Section> Lookup(const std::vector<std::u16string>& parts, int hops);
    // Calls out(bytes) with pieces of the data as the ANSI calls hand it out.
    template <typename Out>
    void Stream(const StoredValue& value, Out out) const;
    std::vector<BYTE> RawData(const StoredValue& value) const;
    RegStatus Deliver(const StoredValue& value, BYTE* data, DWORD* cbData) const;
    std::shared_ptr<const std::vector<StoredValue>> ValuesOf(RegKey key);
    const StoredValue* Find(RegKey key, const char* valueName, RegStatus& status);

    int fd_ = -1;
    std::string name_;
    std::string text_;
    bool inMemory_ = false;
    const AnsiCodePage& codePage_;
    std::vector<std::unique_ptr<Pass>> passes_;
    std::map<std::u16string, std::shared_ptr<const std::vector<StoredValue>>> loaded_;
    std::map<RegKey, OpenKey> open_;
    std::map<std::u16string, std::vector<std::u16string>> subkeys_;  // by folded path
    RegKey nextHandle_ = 0x100;
};

}  // namespace pondrake
