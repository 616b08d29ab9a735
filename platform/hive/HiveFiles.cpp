// Finding a hive and its logs on a mounted Windows disk, where names may be in
// any case (ntfs-3g is case-sensitive, lowntfs-3g with ignore_case lower-cases).
#include <cstring>

#include "FileError.h"
#include "HiveImage.h"
#include "HiveRegistry.h"
#include "NameMatch.h"

namespace pondrake {
namespace {

namespace fs = std::filesystem;

// The entry of `folder` named `name`, by the rule of every Windows tree reader
// (NameMatch.h); empty when there is none. A name that exists as written is
// taken without listing the folder. A folder that cannot be looked into
// throws FileError with the system's reason.
fs::path FindIgnoringCase(const fs::path& folder, const fs::path& name) {
    if (CheckedKindOf(folder / name) != PathKind::None) return folder / name;
    const std::vector<fs::path> entries = FolderEntries(folder);
    std::vector<std::u16string> names;
    for (const fs::path& entry : entries) names.push_back(entry.filename().u16string());
    const NameMatch match = MatchName(names, name.u16string());
    if (match.kind == NameMatch::Kind::Twins)
        throw HiveError(
            CaseTwins(DisplayName(entries[match.index]), DisplayName(entries[match.other])));
    return match.kind == NameMatch::Kind::One ? entries[match.index] : fs::path();
}

std::unique_ptr<ReadSource> OpenLog(const fs::path& hive, const char* suffix) {
    try {
        fs::path log =
            FindIgnoringCase(hive.parent_path().empty() ? fs::path(".") : hive.parent_path(),
                             hive.filename().native() + fs::path(suffix).native());
        if (log.empty()) return nullptr;
        return OpenReadSource(log);
    } catch (const RegistryError&) {
        return nullptr;  // an unreadable log is one that is not there
    }
}

// Whether the last changes may be in the logs: the base block's two sequence
// numbers differ, or its checksum is wrong (a header torn while written). A
// clean hive needs no look into its folder, which on a folder of many hives
// would cost more than reading them.
bool Dirty(ReadSource& hive) {
    namespace base = hive::format::base;
    std::uint8_t head[base::kHeaderSize] = {};
    if (hive.ReadAt(0, head, sizeof head) < sizeof head) return true;  // the reader says why
    return !hive::BaseBlock::Parse(head).checksumOk ||
           std::memcmp(head + base::kPrimarySequence, head + base::kSecondarySequence, 4) != 0;
}

}  // namespace

std::unique_ptr<HiveRegistry> OpenHive(std::string name, std::unique_ptr<ReadSource> hive,
                                       const LogOpener& openLog, const AnsiCodePage& codePage) {
    const bool dirty = Dirty(*hive);
    return std::make_unique<HiveRegistry>(std::move(name), std::move(hive),
                                          dirty ? openLog(".LOG1") : nullptr,
                                          dirty ? openLog(".LOG2") : nullptr, codePage);
}

std::unique_ptr<HiveRegistry> OpenHive(const fs::path& file, const AnsiCodePage& codePage) {
    return OpenHive(
        DisplayName(file), OpenReadSource(file),
        [&](const char* suffix) { return OpenLog(file, suffix); }, codePage);
}

namespace {

// Each part of DIR/Windows/System32/config/SOFTWARE found, inside DIR;
// `entered` tells whether DIR itself could be looked into.
fs::path WalkToHive(const fs::path& windowsRoot, bool& entered) {
    fs::path at = windowsRoot;
    entered = false;
    for (const char* part : {"Windows", "System32", "config", "SOFTWARE"}) {
        at = FindIgnoringCase(at, part);
        entered = true;
        if (at.empty())
            throw NoWindowsError(
                DisplayName(windowsRoot) +
                " holds no Windows installation (no Windows/System32/config/SOFTWARE)");
        // Before anything below it is looked at: a link out of the tree may
        // lead to another disk's files, a FIFO or a device.
        if (const auto target = LeadsOutOf(windowsRoot, at))
            throw HiveError(DisplayName(at) + " is a symbolic link to " + *target + ", outside " +
                            DisplayName(windowsRoot) + "; only the Windows tree itself is read");
    }
    return at;
}

}  // namespace

fs::path FindWindowsHive(const fs::path& windowsRoot) {
    bool entered = false;
    return WalkToHive(windowsRoot, entered);
}

WindowsTree LookForWindows(const fs::path& windowsRoot) {
    bool entered = false;
    try {
        WalkToHive(windowsRoot, entered);
        return WindowsTree::Hive;
    } catch (const NoWindowsError&) {
        return WindowsTree::None;
    } catch (const FileError&) {
        return entered ? WindowsTree::Closed : WindowsTree::Unentered;
    } catch (const RegistryError&) {
        return WindowsTree::Closed;  // two names that differ only in case, a link out
    }
}

bool LooksLikeHive(const fs::path& file) {
    try {
        char head[4] = {};
        return OpenReadSource(file)->ReadAt(0, head, 4) == 4 && std::memcmp(head, "regf", 4) == 0;
    } catch (const FileError&) {
        return false;
    }
}

}  // namespace pondrake
