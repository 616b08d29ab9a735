#pragma once
// The registry a dump reads, made by each platform's own file: the real one
// on Windows, a Wine prefix's system.reg on Linux.
#include <memory>

#include "AnsiCodePage.h"
#include "RegistryApi.h"

namespace pondrake::test {

class DumpPlatform {
public:
    virtual ~DumpPlatform() = default;
    virtual RegistryApi& Api() = 0;
    virtual const AnsiCodePage& CodePage() const = 0;
};

// Throws std::exception with a message for the user on bad arguments.
std::unique_ptr<DumpPlatform> MakeDumpPlatform(int argc, char** argv);

}  // namespace pondrake::test
