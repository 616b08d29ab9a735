#pragma once
// An offline registry hive (a Windows disk's SOFTWARE file) answering the
// ANSI calls as HKEY_LOCAL_MACHINE\SOFTWARE would, in either view. Only
// the cells on a lookup's path are read, a few pages at a time; damage there
// throws HiveError from the call, damage elsewhere goes unnoticed. Subkeys
// come in the hive's order (that of its subkey lists).
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AnsiCodePage.h"
#include "AnsiRegistry.h"
#include "HiveError.h"
#include "ReadSource.h"

namespace pondrake {

class HiveRegistry final : public AnsiRegistry {
public:
    // name: the hive's file as the user gave it, for messages. log1 and log2
    // (either may be null) are its transaction logs, replayed in memory when
    // the hive was not cleanly written. Throws HiveError for a file that is no
    // hive, of an unknown version, or with a damaged header.
    HiveRegistry(std::string name, std::unique_ptr<ReadSource> hive,
                 std::unique_ptr<ReadSource> log1, std::unique_ptr<ReadSource> log2,
                 const AnsiCodePage& codePage);

    // What the user should know although the hive could be read, such as
    // transaction logs that could not be replayed.
    const std::vector<std::string>& Warnings() const { return warnings_; }

private:
    const std::vector<std::string>& warnings_;
};

// A hive's transaction log by its suffix (".LOG1", ".LOG2"); null when absent.
using LogOpener = std::function<std::unique_ptr<ReadSource>(const char* suffix)>;

// The hive read through `hive`; its logs are asked for only when it was not
// cleanly written. name: the hive as messages call it. Throws HiveError.
std::unique_ptr<HiveRegistry> OpenHive(std::string name, std::unique_ptr<ReadSource> hive,
                                       const LogOpener& openLog, const AnsiCodePage& codePage);

// Opens the hive file with its transaction logs (FILE.LOG1 and FILE.LOG2 beside
// it, found ignoring case). Throws HiveError.
std::unique_ptr<HiveRegistry> OpenHive(const std::filesystem::path& file,
                                       const AnsiCodePage& codePage);

// The same, telling each warning (a hive read without its last changes).
inline std::unique_ptr<HiveRegistry> OpenHive(const std::filesystem::path& file,
                                              const AnsiCodePage& codePage,
                                              const std::function<void(const std::string&)>& warn) {
    auto hive = OpenHive(file, codePage);
    for (const std::string& warning : hive->Warnings()) warn(warning);
    return hive;
}

// A folder without DIR/Windows/System32/config/SOFTWARE.
class NoWindowsError : public HiveError {
public:
    using HiveError::HiveError;
};

// DIR/Windows/System32/config/SOFTWARE, each part as written when it exists,
// else matched ignoring case. Throws NoWindowsError when there is none,
// HiveError when two names differ only in case or a part is a symbolic link
// out of DIR, FileError with the system's reason when a folder on the way
// cannot be looked into.
std::filesystem::path FindWindowsHive(const std::filesystem::path& windowsRoot);

// What a folder holds on the way to its Windows hive, asking no more of the
// system than FindWindowsHive does.
enum class WindowsTree {
    None,       // no Windows/System32/config/SOFTWARE
    Hive,       // the hive's path, inside the folder
    Closed,     // the way to it cannot be taken: FindWindowsHive says why
    Unentered,  // the folder itself cannot be looked into
};
WindowsTree LookForWindows(const std::filesystem::path& windowsRoot);

// True when the file starts like a registry hive.
bool LooksLikeHive(const std::filesystem::path& file);

}  // namespace pondrake
