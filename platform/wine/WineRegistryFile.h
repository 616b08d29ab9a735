#pragma once
// HKEY_LOCAL_MACHINE of a Wine prefix, read from its system.reg, answering the
// ANSI registry calls: handles, the 32-bit view and ANSI names and data here,
// the keys and values themselves from WineRegistryStore. The file is opened
// for reading only.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "AnsiCodePage.h"
#include "RegistryApi.h"
#include "WineRegistryStore.h"

namespace pondrake {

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
    // Over any positioned reads (null: no file).
    WineRegistryFile(std::unique_ptr<ReadSource> file, std::string name, const AnsiCodePage& codePage);
    WineRegistryFile(const WineRegistryFile&) = delete;
    WineRegistryFile& operator=(const WineRegistryFile&) = delete;

    bool FileExists() const { return store_.HasFile(); }
    const WineRegistryStore& Store() const { return store_; }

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

    // How much of the file a pass holds at a time.
    static constexpr std::size_t kScanBlockBytes = wine::kScanBlockBytes;

private:
    using Value = WineRegistryStore::Value;
    struct OpenKey {
        std::string path;  // ANSI, from the root
        WineRegistryStore::KeyId key;
    };

    // The store's key behind a handle; nothing for a handle not open.
    std::optional<WineRegistryStore::KeyId> KeyOf(RegKey key);
    // Calls out(bytes) with pieces of the data as the ANSI calls hand it out.
    template <typename Out>
    void AnsiStream(const Value& value, Out out) const;
    RegStatus Deliver(const Value& value, BYTE* data, DWORD* cbData);

    WineRegistryStore store_;
    const AnsiCodePage& codePage_;
    std::map<RegKey, OpenKey> open_;
    std::map<const Value*, std::uint64_t> ansiSizes_;
    RegKey nextHandle_ = 0x100;
};

}  // namespace pondrake
