#include "FilesProbe.h"

#include "HiveRegistry.h"

namespace pondrake {

PathProbe::Is FilesProbe::What(const std::filesystem::path& path) const {
    // A path the system cannot look at is no missing one: the reason is said.
    switch (CheckedKindOf(path)) {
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
    // One that cannot be read is a tree whose reading says why.
    return LookForWindows(folder) != WindowsTree::None;
}

}  // namespace pondrake
