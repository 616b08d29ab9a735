#pragma once
// An in-memory registry with the probe on top, and a message box that records
// what it was asked to show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IconvCodePage.h"
#include "MemoryRegistry.h"
#include "RegistryFunctions.h"
#include "VersionDetection.h"

namespace pondrake::test {

class RecordingMessages final : public UserMessages {
public:
    void Show(std::u16string_view text) override { shown.emplace_back(text); }
    std::vector<std::u16string> shown;
};

inline std::vector<BYTE> Bytes(std::string_view raw) { return {raw.begin(), raw.end()}; }

class ProbeFixture : public ::testing::Test {
public:
    IconvCodePage codePage;
    MemoryRegistry registry{codePage};
    RegistryFunctions functions{registry, codePage};
    RecordingMessages messages;
    ProbeContext context{functions, messages};

    MemoryRegistry::Key& Key(std::u16string_view path) {
        return registry.LocalMachine().Sub(path);
    }
};

}  // namespace pondrake::test
