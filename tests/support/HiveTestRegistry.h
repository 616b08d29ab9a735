#pragma once
// The test registry as an offline hive: cases go into a tree that is written
// as a hive whenever it changed, and the calls are answered by HiveRegistry
// over those bytes. Keys live below SOFTWARE, the hive's own root.
#include <memory>
#include <string>

#include "CaseFold.h"
#include "HiveRegistry.h"
#include "HiveWriter.h"
#include "TestRegistry.h"

#ifdef _WIN32
#include "Win32CodePage.h"
#else
#include "IconvCodePage.h"
#endif

namespace pondrake::test {

#ifdef _WIN32
using TestCodePage = Win32CodePage;
#else
using TestCodePage = IconvCodePage;
#endif

// The reader over bytes in memory.
inline std::unique_ptr<HiveRegistry> ReadHive(std::vector<std::uint8_t> bytes,
                                              const AnsiCodePage& codePage,
                                              std::vector<std::uint8_t> log1 = {},
                                              std::vector<std::uint8_t> log2 = {}) {
    auto source = [](std::vector<std::uint8_t> b) -> std::unique_ptr<ReadSource> {
        if (b.empty()) return nullptr;
        return std::make_unique<BytesSource>(std::move(b));
    };
    return std::make_unique<HiveRegistry>("SOFTWARE", source(std::move(bytes)), source(std::move(log1)),
                                          source(std::move(log2)), codePage);
}

class HiveTestRegistry final : public TestRegistry, private RegistryApi {
public:
    RegistryApi& Api() override { return *this; }
    const AnsiCodePage& CodePage() const override { return codePage_; }
    void CreateKey(std::u16string_view path) override { Below(path); }
    void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                  const std::vector<BYTE>& data) override {
        Below(path).Set(name, type, data);
    }
    std::size_t OpenHandleCount() const override { return hive_ ? hive_->OpenHandleCount() : 0; }

    HiveKey root{u"ROOT"};

private:
    HiveKey& Below(std::u16string_view path) {
        const std::u16string_view top = u"SOFTWARE\\";
        if (path.size() < top.size() || FoldCase(path.substr(0, top.size())) != u"software\\")
            throw std::invalid_argument("hive test keys live below SOFTWARE");
        hive_.reset();
        return root.Sub(path.substr(top.size()));
    }
    HiveRegistry& Hive() {
        if (!hive_) hive_ = ReadHive(WriteHive(root), codePage_);
        return *hive_;
    }

    RegStatus RegOpenKeyExA(RegKey key, const char* subKey, DWORD options, DWORD samDesired,
                            RegKey* result) override {
        return Hive().RegOpenKeyExA(key, subKey, options, samDesired, result);
    }
    RegStatus RegQueryValueExA(RegKey key, const char* valueName, DWORD* reserved, DWORD* type,
                               BYTE* data, DWORD* cbData) override {
        return Hive().RegQueryValueExA(key, valueName, reserved, type, data, cbData);
    }
    RegStatus RegEnumValueA(RegKey key, DWORD index, char* valueName, DWORD* nameChars,
                            DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData) override {
        return Hive().RegEnumValueA(key, index, valueName, nameChars, reserved, type, data, cbData);
    }
    RegStatus RegEnumKeyExA(RegKey key, DWORD index, char* name, DWORD* nameChars, DWORD* reserved,
                            char* className, DWORD* classChars, void* lastWriteTime) override {
        return Hive().RegEnumKeyExA(key, index, name, nameChars, reserved, className, classChars,
                                    lastWriteTime);
    }
    RegStatus RegCloseKey(RegKey key) override { return Hive().RegCloseKey(key); }

    TestCodePage codePage_;
    std::unique_ptr<HiveRegistry> hive_;
};

}  // namespace pondrake::test
