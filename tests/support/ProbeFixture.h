#pragma once
// The probe over this platform's test registry, and a message box that
// records what it was asked to show.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FaultyRegistry.h"
#include "RegistryFunctions.h"
#include "TestRegistry.h"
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
    std::unique_ptr<TestRegistry> ownRegistry = MakeTestRegistry();
    TestRegistry& registry = *ownRegistry;
    const AnsiCodePage& codePage = registry.CodePage();
    FaultyRegistry faults{registry.Api()};
    RegistryFunctions functions{faults, codePage};
    RecordingMessages messages;
    ProbeContext context{functions, messages};

    TestKey Key(std::u16string_view path) { return TestKey(registry, path); }
};

}  // namespace pondrake::test
