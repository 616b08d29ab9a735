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
// taken without listing the folder.
fs::path FindIgnoringCase(const fs::path& folder, const fs::path& name) {
    if (KindOf(folder / name) != PathKind::None) return folder / name;
    const auto entries = FolderEntries(folder);
    if (!entries) return {};
    std::vector<std::u16string> names;
    for (const fs::path& entry : *entries) names.push_back(entry.filename().u16string());
    const NameMatch match = MatchName(names, name.u16string());
    if (match.kind == NameMatch::Kind::Twins)
        throw HiveError(
            CaseTwins(DisplayName((*entries)[match.index]), DisplayName((*entries)[match.other])));
    return match.kind == NameMatch::Kind::One ? (*entries)[match.index] : fs::path();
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

fs::path FindWindowsHive(const fs::path& windowsRoot) {
    fs::path at = windowsRoot;
    for (const char* part : {"Windows", "System32", "config", "SOFTWARE"}) {
        at = FindIgnoringCase(at, part);
        if (at.empty())
            throw HiveError(DisplayName(windowsRoot) +
                            " holds no Windows installation (no Windows/System32/config/SOFTWARE)");
    }
    return at;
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
