#pragma once
// The kinds of source, once: the option that names each, how the window's
// title calls it, and how a path of no named kind (a line of --sources, a path
// dropped on the window) is told to be one. Each platform registers the opener
// of every kind it reads (SourcesByKind): a new kind is its name in
// Source::Kind, its row in SourceKinds.cpp and its openers, nothing more.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Inventory.h"

namespace pondrake {

// What is at a path, as far as telling a source's kind needs, asked of the
// platform's file system. Nothing here waits on a FIFO or a device.
class PathProbe {
public:
    enum class Is { Missing, File, Folder };

    virtual ~PathProbe() = default;
    // Throws RegistryError with the system's reason when it cannot tell
    // (a folder on the way that cannot be entered, a loop of links).
    virtual Is What(const std::filesystem::path& path) const = 0;
    // Whether a file starts as a registry hive does.
    virtual bool StartsLikeHive(const std::filesystem::path& file) const = 0;
    // Whether the folder holds Windows/System32/config/SOFTWARE, names in any
    // case; also when the way there cannot be taken, which its reading says.
    virtual bool HoldsWindows(const std::filesystem::path& folder) const = 0;
    // Whether the platform reads the path as a disk, a partition or a disk
    // image; also a partition of one ("disk.vhdx#3"), which is no file.
    virtual bool IsDisk(const std::filesystem::path&) const { return false; }
};

struct SourceKind {
    Source::Kind kind;
    // The option that names one ("--prefix"), its value's name and its help;
    // empty when no option does.
    std::string_view option = {}, value = {}, help = {};
    // Whether a program offers the option; null: every program does.
    bool (*offered)(const OptionSet& set) = nullptr;
    // What a program that does not read the kind says: given the option, and
    // after the path of one it was given otherwise.
    std::string_view refused = {}, unread = {};
    // The platform's own source, which the platform names.
    bool own = false;
    // After the path in the window's title and its menu of sources.
    std::u16string_view label = {};
    // A volume found locked: once the window has read it, it is named as
    // what it held, a Windows installation.
    bool locked = false;
    // Listed in the help where it is refused too: the help says which program reads it.
    bool listed = false;
    // Whether a line of a list names one by its words alone, before anything
    // is asked of the file system (which for \\HOST would reach the network).
    bool (*named)(std::string_view line) = nullptr;
    // What is kept of the path given with the option or a line it names: as
    // its records name it.
    std::string (*spelled)(std::string_view given) = nullptr;
    // Reading one is waiting on another machine, not computing: many more
    // of them are read at once than there are cores.
    bool waits = false;
    // Whether the path holds one, told by what is there; null: none is told so.
    bool (*recognise)(const PathProbe& probe, const std::filesystem::path& path,
                      PathProbe::Is is) = nullptr;
    // Recognisers are asked in this order, lowest first: where two would say
    // yes, the first is right (a hive's header may end as a boot sector does).
    int tried = 0;
};

// Every kind, in the order of the help's options.
std::span<const SourceKind> SourceKinds();
const SourceKind& SourceKindOf(Source::Kind kind);

// A line of a list as the source it names by its words alone (\\HOST), its
// path as the kind keeps it; nothing when its kind is told by what is there.
std::optional<Source> NamedByLine(const std::string& line);

// The kind of the source at `path` (`name` as the user gave it), by the first
// recogniser that says yes; a file none claims is read as a hive, whose opener
// says what it lacks. Throws RegistryError for a path that is not there and a
// folder that is no kind's.
Source::Kind KindAt(const std::string& name, const std::filesystem::path& path,
                    const PathProbe& probe);

// A platform's sources read kind by kind: the opener of every kind it reads
// registered once, the kind of a path of none told by the table.
class SourcesByKind : public SourceOpener {
public:
    std::unique_ptr<RegistryApi> Open(const Source& source, const AnsiCodePage& codePage,
                                      const Warn& warn) const final;
    std::vector<Installation> Installations(const Source& source, const AnsiCodePage& codePage,
                                            const Warn& warn) const final;

protected:
    // The one registry a source of a kind holds; throws RegistryError.
    using RegistryOpener = std::function<std::unique_ptr<RegistryApi>(
        const Source& source, const AnsiCodePage& codePage, const Warn& warn)>;
    // Every installation a source of a kind holds (a disk may hold several);
    // throws RegistryError.
    using InstallationsOpener = std::function<std::vector<Installation>(
        const Source& source, const AnsiCodePage& codePage, const Warn& warn)>;

    SourcesByKind(char16_t decimalSeparator, const PathProbe& probe)
        : SourceOpener(decimalSeparator), probe_(probe) {}
    // The openers keep the object they were registered on.
    SourcesByKind(const SourcesByKind&) = delete;
    SourcesByKind& operator=(const SourcesByKind&) = delete;
    // Each kind the platform reads, once; a source reaches its opener with its kind told.
    void Reads(Source::Kind kind, RegistryOpener open);
    void ReadsInstallations(Source::Kind kind, InstallationsOpener open);

private:
    // The source with its kind told, when it came with none.
    Source Told(const Source& source) const;
    std::vector<Installation> InstallationsOf(const Source& told, const AnsiCodePage& codePage,
                                              const Warn& warn) const;

    const PathProbe& probe_;
    std::map<Source::Kind, InstallationsOpener> openers_;
};

}  // namespace pondrake
