#pragma once
// The sources pondrake.exe reads: the machine's own registry, offline hives
// and mounted Windows trees; Wine prefixes are the Linux program's.
#include "SourceKinds.h"

namespace pondrake {

class Win32Sources final : public SourcesByKind {
public:
    explicit Win32Sources(char16_t decimalSeparator);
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
