#pragma once
// The sources pondrake.exe reads: the machine's own registry, offline hives
// and mounted Windows trees.
#include "Inventory.h"

namespace pondrake {

class Win32Sources final : public SourceOpener {
public:
    using SourceOpener::SourceOpener;
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override;
    // A path in a list is a hive by its signature, else a Windows tree by its
    // layout; Wine prefixes are the Linux program's.
    std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                      const Warn& warn) const override;
    // Arguments arrive as UTF-8; Windows paths are UTF-16.
    std::filesystem::path PathOf(const std::string& path) const override;
    std::size_t LongestPath() const override;
    std::string NameOf(const Source& source) const override;
};

}  // namespace pondrake
