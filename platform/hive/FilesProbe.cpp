#include "FilesProbe.h"

#include "HiveRegistry.h"

namespace pondrake {

PathProbe::Is FilesProbe::What(const std::filesystem::path& path) const {
    switch (KindOf(path)) {
        case PathKind::None: return Is::Missing;
        case PathKind::File: return Is::File;
        case PathKind::Folder: return Is::Folder;
    }
    return Is::Missing;
}

bool FilesProbe::StartsLikeHive(const std::filesystem::path& file) const {
    return LooksLikeHive(file);
}

bool FilesProbe::HoldsWindows(const std::filesystem::path& folder) const {
    try {
        FindWindowsHive(folder);
        return true;
    } catch (const HiveError&) {
        return false;  // none there, or two names that differ only in case
    }
}

}  // namespace pondrake
