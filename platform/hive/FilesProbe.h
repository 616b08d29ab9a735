#pragma once
// What is at a path, for telling a source's kind, answered by the calls the
// hive reader already makes of the system: the same on every platform; one
// that reads disks adds them.
#include "SourceKinds.h"

namespace pondrake {

class FilesProbe : public PathProbe {
public:
    Is What(const std::filesystem::path& path) const override;
    bool StartsLikeHive(const std::filesystem::path& file) const override;
    bool HoldsWindows(const std::filesystem::path& folder) const override;
};

}  // namespace pondrake
