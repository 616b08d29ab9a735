/*
 * Opens a prefix's system.reg and builds the ANSI registry calls over a WineRegistryStore that
 * reads it. Read errors from the file source are rethrown as WineRegistryError, so callers see
 * only this reader's error type. A path that is empty, or that names nothing, yields a store with
 * no file.
 */
#include "WineRegistryFile.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace pondrake {
namespace {

namespace fs = std::filesystem;

// The system's read errors told as this reader's.
class WineFileSource final : public ReadSource {
public:
    explicit WineFileSource(std::unique_ptr<ReadSource> file) : file_(std::move(file)) {}
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        try {
            return file_->ReadAt(offset, into, size);
        } catch (const WineRegistryError&) {
            throw;
        } catch (const RegistryError& error) {
            throw WineRegistryError(error.what());
        }
    }

private:
    std::unique_ptr<ReadSource> file_;
};

// No file (or no folder above it) is no registry, not an error.
std::unique_ptr<ReadSource> OpenSystemReg(const fs::path& file) {
    if (file.empty()) return nullptr;
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // When status fails for another reason, the type check is skipped and opening the file reports
    // the error instead.
    if (status.type() == fs::file_type::not_found) return nullptr;
    // Checked before opening: a FIFO must not hold the open.
    if (!error && status.type() != fs::file_type::regular)
        throw WineRegistryError(file.string() + " is not a Wine registry file");
    try {
        return std::make_unique<WineFileSource>(OpenReadSource(file));
    } catch (const RegistryError& failed) {
        throw WineRegistryError(failed.what());
    }
}

}  // namespace

std::filesystem::path DefaultWinePrefix() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0') return prefix;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') return std::filesystem::path(home) / ".wine";
    // With neither variable set, the result is an empty path, which ForPrefix turns into a
    // registry with no file.
    return {};
}

WineRegistryFile WineRegistryFile::ForPrefix(const std::filesystem::path& prefix,
                                             const AnsiCodePage& codePage) {
    // An empty prefix must not become the relative path system.reg in the working directory.
    if (prefix.empty()) return WineRegistryFile(std::filesystem::path(), codePage);
    return WineRegistryFile(prefix / "system.reg", codePage);
}

// Store() returns the store just handed to the base, so the cast recovers the WineRegistryStore
// made here.
WineRegistryFile::WineRegistryFile(const std::filesystem::path& systemReg,
                                   const AnsiCodePage& codePage)
    : AnsiRegistry(
          std::make_unique<WineRegistryStore>(OpenSystemReg(systemReg), systemReg.string()),
          codePage),
      store_(static_cast<WineRegistryStore&>(Store())) {}

}  // namespace pondrake
