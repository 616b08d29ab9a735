#pragma once
// The in-memory test registry; tests that inject faults reach it directly.
#include "IconvCodePage.h"
#include "MemoryRegistry.h"
#include "TestRegistry.h"

namespace pondrake::test {

class MemoryTestRegistry final : public TestRegistry {
public:
    RegistryApi& Api() override { return memory; }
    const AnsiCodePage& CodePage() const override { return codePage; }
    void CreateKey(std::u16string_view path) override { memory.LocalMachine().Sub(path); }
    void SetValue(std::u16string_view path, std::u16string_view name, DWORD type,
                  const std::vector<BYTE>& data) override {
        memory.LocalMachine().Sub(path).Set(name, type, data);
    }
    std::size_t OpenHandleCount() const override { return memory.OpenHandleCount(); }

    IconvCodePage codePage;
    MemoryRegistry memory{codePage};
};

// The in-memory registry behind a fixture's test registry on Linux.
inline MemoryRegistry& Memory(TestRegistry& registry) {
    return dynamic_cast<MemoryTestRegistry&>(registry).memory;
}

}  // namespace pondrake::test
