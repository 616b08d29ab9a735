#include "SourceKinds.h"

#include <algorithm>
#include <vector>

namespace pondrake {
namespace {

namespace fs = std::filesystem;
using Is = PathProbe::Is;

// What a folder in a list of sources that is neither a Windows tree nor a
// Wine prefix is told to be, after its path.
constexpr char kNoInstallation[] = " holds no Windows installation or Wine registry";

bool WinePrefixes(const OptionSet& set) { return set.winePrefix; }
bool Remotes(const OptionSet& set) { return set.remote; }

// \\HOST, as Windows names another machine; never a path of this one.
bool IsMachineName(std::string_view line) {
    return line.size() > 2 && line.starts_with("\\\\") &&
           line.find_first_of("\\/", 2) == std::string_view::npos;
}

std::string MachineName(std::string_view given) {
    return given.starts_with("\\\\") ? std::string(given) : "\\\\" + std::string(given);
}

bool IsHive(const PathProbe& probe, const fs::path& path, Is is) {
    return is == Is::File && probe.StartsLikeHive(path);
}

// A mounted tree by its layout; a disk, a partition or an image by its bytes.
bool IsWindows(const PathProbe& probe, const fs::path& path, Is is) {
    return is == Is::Folder ? probe.HoldsWindows(path) : probe.IsDisk(path);
}

// A prefix is one by its registry: a folder without one is no installation
// that is missing Inventor.
bool IsWinePrefix(const PathProbe& probe, const fs::path& path, Is is) {
    return is == Is::Folder && probe.What(path / "system.reg") != Is::Missing;
}

// The platform's own source first, then in the order of the help's options;
// a path of no named kind last.
constexpr SourceKind kKinds[] = {
    {.kind = Source::Kind::Machine, .own = true},
    {.kind = Source::Kind::Prefix,
     .option = "--prefix",
     .value = "DIR",
     .help = "Read the Wine prefix DIR (default: $WINEPREFIX, else ~/.wine).",
     .offered = WinePrefixes,
     .refused = "--prefix names a Wine prefix, which only the Linux program reads; on Windows the "
                "registry of this machine is read",
     .unread = "Wine prefixes are read by the Linux program only",
     .label = u" (Wine prefix)",
     .recognise = IsWinePrefix,
     .tried = 3},
    {.kind = Source::Kind::Hive,
     .option = "--hive",
     .value = "FILE",
     .help = "Read the offline SOFTWARE hive FILE.",
     .label = u" (hive)",
     .recognise = IsHive,
     .tried = 1},
    {.kind = Source::Kind::Windows,
     .option = "--windows",
     .value = "PATH",
     .help = "Read the Windows installation at PATH: a mounted disk's root, or on Linux the disk, "
             "partition or disk image itself, unmounted.",
     .label = u" (Windows)",
     .recognise = IsWindows,
     .tried = 2},
    // A partition found locked with BitLocker: read as Windows, once a key
    // unlocks it. A path given is told a disk and read as Windows anyway.
    {.kind = Source::Kind::BitLocker,
     .unread = "BitLocker volumes are read by the Linux program only",
     .label = u" (locked with BitLocker)",
     .locked = true},
    {.kind = Source::Kind::Remote,
     .option = "--remote",
     .value = "HOST",
     .help = "Read the registry of the Windows machine HOST over the network (the Windows "
             "program; \\\\HOST in a list of sources).",
     .offered = Remotes,
     .refused = "--remote reads a Windows machine's registry over the network; run pondrake.com "
                "on Windows, or run Pondrake on that machine itself",
     .unread = "other machines' registries are read by the Windows program only",
     .label = u" (remote)",
     .listed = true,
     .named = IsMachineName,
     .spelled = MachineName,
     .waits = true},
    {.kind = Source::Kind::Guess},
};

constexpr bool EachKindAtItsPlace() {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<std::size_t>(kKinds[i].kind) != i) return false;
    return true;
}
static_assert(EachKindAtItsPlace(), "a row for every kind, in the order of Source::Kind");

// The rows that tell a path's kind, in the order they are asked.
const std::vector<const SourceKind*>& Recognisers() {
    static const std::vector<const SourceKind*> rows = [] {
        std::vector<const SourceKind*> told;
        for (const SourceKind& row : kKinds)
            if (row.recognise) told.push_back(&row);
        std::stable_sort(told.begin(), told.end(),
                         [](const auto* a, const auto* b) { return a->tried < b->tried; });
        return told;
    }();
    return rows;
}

}  // namespace

std::span<const SourceKind> SourceKinds() { return kKinds; }

const SourceKind& SourceKindOf(Source::Kind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

Source::Kind KindAt(const std::string& name, const fs::path& path, const PathProbe& probe) {
    const Is is = probe.What(path);
    for (const SourceKind* row : Recognisers())
        if (row->recognise(probe, path, is)) return row->kind;
    if (is == Is::Missing) throw RegistryError(name + " does not exist");
    if (is == Is::Folder) throw RegistryError(name + kNoInstallation);
    return Source::Kind::Hive;
}

std::optional<Source> NamedByLine(const std::string& line) {
    for (const SourceKind& row : kKinds)
        if (row.named && row.named(line))
            return Source{row.kind, row.spelled ? row.spelled(line) : line};
    return std::nullopt;
}

void SourcesByKind::Reads(Source::Kind kind, RegistryOpener open) {
    ReadsInstallations(
        kind, [this, open = std::move(open)](const Source& source, const AnsiCodePage& codePage,
                                             const Warn& warn) {
            return std::vector<Installation>{{NameOf(source), [open, source, &codePage, &warn] {
                                                  return open(source, codePage, warn);
                                              }}};
        });
}

void SourcesByKind::ReadsInstallations(Source::Kind kind, InstallationsOpener open) {
    openers_[kind] = std::move(open);
}

Source SourcesByKind::Told(const Source& source) const {
    if (!source.unread.empty()) throw RegistryError(source.unread);
    if (source.kind != Source::Kind::Guess) return source;
    // A path opened in the window may name a machine too.
    if (std::optional<Source> named = NamedByLine(source.path)) return *named;
    return {KindAt(source.path, PathOf(source.path), probe_), source.path};
}

std::vector<Installation> SourcesByKind::InstallationsOf(const Source& told,
                                                         const AnsiCodePage& codePage,
                                                         const Warn& warn) const {
    const auto opener = openers_.find(told.kind);
    if (opener == openers_.end())
        throw RegistryError(told.path + ": " + std::string(SourceKindOf(told.kind).unread));
    return opener->second(told, codePage, warn);
}

std::vector<Installation> SourcesByKind::Installations(const Source& source,
                                                       const AnsiCodePage& codePage,
                                                       const Warn& warn) const {
    return InstallationsOf(Told(source), codePage, warn);
}

std::unique_ptr<RegistryApi> SourcesByKind::Open(const Source& source, const AnsiCodePage& codePage,
                                                 const Warn& warn) const {
    const Source told = Told(source);
    std::vector<Installation> found = InstallationsOf(told, codePage, warn);
    if (found.size() == 1) return found[0].open();
    // The window reads one registry: a disk with several is asked to name one.
    if (found.empty()) throw RegistryError(source.path + " holds no Windows installation");
    std::string names;
    for (const Installation& one : found) names += (names.empty() ? "" : ", ") + one.name;
    throw RegistryError(source.path + " holds " + std::to_string(found.size()) +
                        " Windows installations (" + names + "); name one, as in " +
                        std::string(SourceKindOf(told.kind).option) + " " + found[0].name);
}

}  // namespace pondrake
