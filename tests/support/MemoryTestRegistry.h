#pragma once
// The test registry in memory, on Linux.
#include "MemoryRegistry.h"
#include "TestRegistry.h"
#include "Windows1252CodePage.h"

namespace pondrake::test {

class MemoryTestRegistry final : public TestRegistry {
public:
    const AnsiCodePage& CodePage() const override { return codePage; }
    void CreateKey(std::u16string_view path) override { memory.LocalMachine().Sub(path); }
    void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                  const std::vector<BYTE>& data) override {
        memory.LocalMachine().Sub(path).Set(name, type, data);
    }

    Windows1252CodePage codePage;
    MemoryRegistry memory{codePage};

protected:
    RegistryApi& Backend() override { return memory; }
};

}  // namespace pondrake::test
