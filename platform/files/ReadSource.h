#pragma once
// Files as every reader takes them: positioned reads of small pieces, so that
// only what a lookup follows is ever read; and what is at a path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pondrake {

class ReadSource {
public:
    virtual ~ReadSource() = default;
    // The bytes read: fewer than asked only at the end of the file. A failing
    // read throws FileError.
    virtual std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) = 0;
};

// The file for reading, by the system's calls; only regular files: a FIFO,
// a device, a socket or a file of /proc or /sys is refused before it is
// opened. Throws FileError with the system's reason when it cannot be opened.
std::unique_ptr<ReadSource> OpenReadSource(const std::filesystem::path& file);

// What the system says is at a path; None too when it cannot be asked.
enum class PathKind { None, File, Folder };
PathKind KindOf(const std::filesystem::path& path);
// The same, but a path the system cannot look at (a folder on the way that
// cannot be entered, a loop of symbolic links) throws FileError with the
// system's reason, naming the path.
PathKind CheckedKindOf(const std::filesystem::path& path);

// The entries of a folder as `folder / name`, in the system's order; throws
// FileError with the system's reason when it cannot be listed. Windows
// answers these without std::filesystem, whose operations would weigh more
// than the rest of the program's reading.
std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder);

// Where `entry`, a path inside the folder `tree`, leads when it is a symbolic
// link (on Windows also a junction) to somewhere outside `tree`, for
// messages; nullopt when it is no link or stays inside. Throws FileError when
// the link cannot be followed.
std::optional<std::string> LeadsOutOf(const std::filesystem::path& tree,
                                      const std::filesystem::path& entry);

// The path as the user wrote it, for messages.
inline std::string DisplayName(const std::filesystem::path& file) {
    const auto text = file.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace pondrake
