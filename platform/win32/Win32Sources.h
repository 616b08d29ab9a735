#pragma once
// The sources pondrake.exe reads: the machine's own registry, offline hives,
// mounted Windows trees and other machines' registries over the network;
// Wine prefixes are the Linux program's.
#include <chrono>

#include "Options.h"
#include "SourceKinds.h"

namespace pondrake {

class Win32Sources final : public SourcesByKind {
public:
    // `remoteLimit`: how long another machine may take to answer.
    explicit Win32Sources(char16_t decimalSeparator,
                          std::chrono::milliseconds remoteLimit = Options::kDefaultTimeout);
    std::unique_ptr<AnsiCodePage> MakeCodePage() const override;
    // Arguments arrive as UTF-8; Windows paths are UTF-16.
    std::filesystem::path PathOf(const std::string& path) const override;
    ListFile OpenList(const std::string& name) const override;
    std::size_t LongestPath() const override;
    std::string NameOf(const Source& source) const override;
    // The other drives that hold Windows (see Win32Discovery.h).
    std::vector<std::string> Discover() const override;
};

}  // namespace pondrake
