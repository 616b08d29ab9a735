#pragma once
// A registry that tests fill with cases and the probe then reads through the
// five calls. One implementation per platform, chosen in CMake: in memory on
// Linux, the real registry (through Advapi32) on Windows.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiCodePage.h"
#include "CountingRegistry.h"
#include "RegistryApi.h"
#include "RegistryData.h"

namespace pondrake::test {

class TestRegistry {
public:
    virtual ~TestRegistry() = default;

    // The calls, counted on their way to this platform's registry.
    RegistryApi& Api() {
        if (!counted_) counted_.emplace(&Backend());
        return *counted_;
    }
    // Keys opened through Api() and not closed yet.
    std::size_t OpenHandleCount() const { return counted_ ? counted_->OpenHandles() : 0; }

    virtual const AnsiCodePage& CodePage() const = 0;
    // Keys below HKEY_LOCAL_MACHINE, created with every key above them.
    virtual void CreateKey(std::u16string_view path) = 0;
    // Creates or replaces a value; data is stored as given (strings UTF-16LE).
    virtual void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                          const std::vector<BYTE>& data) = 0;

protected:
    // This platform's registry.
    virtual RegistryApi& Backend() = 0;

private:
    std::optional<CountingRegistry> counted_;
};

std::unique_ptr<TestRegistry> MakeTestRegistry();

// The builder: Key(path).Set(name, type, bytes).Set(...).
class TestKey {
public:
    TestKey(TestRegistry& registry, std::u16string_view path) : registry_(registry), path_(path) {
        registry_.CreateKey(path_);
    }
    TestKey& Set(std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
        registry_.SetValue(path_, name, type, data);
        return *this;
    }

private:
    TestRegistry& registry_;
    std::u16string path_;
};

}  // namespace pondrake::test
