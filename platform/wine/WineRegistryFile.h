#pragma once
// HKEY_LOCAL_MACHINE of a Wine prefix, read from its system.reg, answering the
// four registry calls as the in-memory registry does. The file is opened for
// reading only and mapped; a key is decoded only when it is opened, and only
// its own lines are.
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiCodePage.h"
#include "MemoryRegistry.h"
#include "RegistryApi.h"
#include "WineRegistryText.h"

namespace pondrake {

// The file is there but cannot be used: not readable, or not a Wine registry
// (its first line is not "WINE REGISTRY Version 1" or "2"). The message names
// the file and is meant for the user.
class WineRegistryError : public RegistryError {
public:
    using RegistryError::RegistryError;
};

// $WINEPREFIX when set and not empty, else $HOME/.wine; empty when neither is set.
std::filesystem::path DefaultWinePrefix();

// A read-only view of a whole file; empty when the file does not exist. The
// mapping serves the few places a lookup reads closely; whole-file scans go
// through ReadAt, which is much cheaper than touching every mapped page. Wine
// replaces system.reg by renaming a new file over it, which leaves the file
// opened here as it was.
class MappedFile {
public:
    MappedFile() = default;
    // Throws WineRegistryError when the file exists but cannot be read.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool Exists() const { return exists_; }
    std::string_view Bytes() const { return {data_, size_}; }
    // Copies up to `size` bytes from `offset`; returns how many it copied.
    std::size_t ReadAt(std::size_t offset, char* into, std::size_t size) const;

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    bool exists_ = false;
};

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
    // Handles point into the cache; the object stays where it was made.
    WineRegistryFile(const WineRegistryFile&) = delete;
    WineRegistryFile& operator=(const WineRegistryFile&) = delete;

    bool FileExists() const { return file_.Exists() || !owned_.empty(); }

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

private:
    // The names of the key's subkeys, sorted as Wine lists them.
    const std::vector<std::u16string>& Subkeys(const std::string& ansiPath);
    std::map<std::u16string, std::vector<std::u16string>> subkeys_;  // by folded path

    void CheckHeader(const std::string& name) const;
    // Decodes the key into the cache on first use; false when the file has no such key.
    bool Load(const std::vector<std::u16string>& parts);
    // The key's values, following symbolic links on the way as Wine does;
    // nothing when there is no such key.
    std::optional<wine::Section> Lookup(const std::vector<std::u16string>& parts, int hops);
    // Calls found(offset of "[", bytes from there) for each line that starts
    // with "[" (after blanks); the bytes may stop before the line does.
    template <typename Found>
    void ForEachKeyLine(Found found) const;

    MappedFile file_;
    std::string owned_;
    std::string_view text_;
    const AnsiCodePage& codePage_;
    MemoryRegistry cache_;
    std::map<std::u16string, bool> looked_up_;  // folded path -> exists
    struct Family {
        std::u16string parent;               // folded path
        std::vector<std::size_t> keyLines;   // "[" of every line that may be it or below it
    };
    std::vector<Family> families_;
    std::map<RegKey, std::string> paths_;      // open handle -> its ANSI path from the root
};

}  // namespace pondrake
