// Files read with ReadFile at an offset, sharing the file with everyone:
// a hive Windows has loaded stays locked and gets a message of its own.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "FileError.h"
#include "ReadSource.h"
#include "SystemMessage.h"

namespace pondrake {
namespace {

// UTF-8, as every message of the readers is.
std::string Utf8(std::u16string_view text) {
    // char16_t and wchar_t are both UTF-16 units on Windows, so the view is passed as it is. The
    // first call only measures; a failing measure gives 0 and so an empty string.
    const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
    const int length = static_cast<int>(text.size());
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// Other codes get the system's text with its final periods dropped, so that it ends the sentence
// "cannot read name: reason".
std::string Failure(const std::string& name, ::DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return name +
               " is in use by Windows (the running system's own registry cannot be read "
               "this way)";
    std::u16string reason = SystemMessage(code);
    while (!reason.empty() && reason.back() == u'.') reason.pop_back();
    return "cannot read " + name + ": " + Utf8(reason);
}

// Owns the handle and closes it in the destructor; copying is deleted so that it is closed exactly
// once.
class Win32ReadSource final : public ReadSource {
public:
    Win32ReadSource(HANDLE file, std::string name) : file_(file), name_(std::move(name)) {}
    ~Win32ReadSource() override { CloseHandle(file_); }
    Win32ReadSource(const Win32ReadSource&) = delete;
    Win32ReadSource& operator=(const Win32ReadSource&) = delete;

    // Each piece passes its own offset in an OVERLAPPED, so no file pointer is shared between
    // reads. ERROR_HANDLE_EOF or zero bytes ends the loop early, returning what was read so far.
    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            OVERLAPPED at{};
            at.Offset = static_cast<::DWORD>(offset + done);
            // The 64-bit offset is split in two: 0x100000200 gives Offset 0x200 and OffsetHigh 1.
            at.OffsetHigh = static_cast<::DWORD>((offset + done) >> 32);
            ::DWORD got = 0;
            // ReadFile counts bytes in a DWORD, so each call reads at most 1 GiB; a 3 GiB request
            // takes three calls.
            const ::DWORD want = static_cast<::DWORD>(std::min<std::size_t>(size - done, 1u << 30));
            if (!ReadFile(file_, static_cast<char*>(into) + done, want, &got, &at)) {
                const ::DWORD code = GetLastError();
                if (code == ERROR_HANDLE_EOF) break;
                throw FileError(Failure(name_, code));
            }
            if (got == 0) break;
            done += got;
        }
        return done;
    }

private:
    HANDLE file_;
    std::string name_;
};

}  // namespace

// All three sharing flags let a file be opened even while other programs hold it open for writing
// or deleting.
std::unique_ptr<ReadSource> OpenReadSource(const std::filesystem::path& file) {
    const std::string name = DisplayName(file);
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw FileError(Failure(name, GetLastError()));
    // Only FILE_TYPE_DISK is accepted, so a pipe or a console handle is refused. The handle is
    // closed before throwing.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw FileError("cannot read " + name + ": it is not a regular file");
    }
    return std::make_unique<Win32ReadSource>(handle, name);
}

PathKind KindOf(const std::filesystem::path& path) {
    try {
        return CheckedKindOf(path);
    } catch (const FileError&) {
        return PathKind::None;
    }
}

PathKind CheckedKindOf(const std::filesystem::path& path) {
    // Attributes answer for a file Windows holds locked, where an open would not.
    const ::DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const ::DWORD code = GetLastError();
        // These codes mean nothing is at the path. Any other failure, such as access denied,
        // throws.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
            code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH)
            return PathKind::None;
        throw FileError(Failure(DisplayName(path), code));
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

std::vector<std::filesystem::path> FolderEntries(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // A drive's empty root has not even "." in it; a file has no entries.
        const ::DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY)
            return {};
        throw FileError(Failure(DisplayName(folder), code));
    }
    std::vector<std::filesystem::path> entries;
    // The first entry already came with FindFirstFileW. The listing ends on the first failing
    // FindNextFileW.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(folder / name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return entries;
}

// Only reparse points count as links; an entry whose attributes cannot be read gives nullopt.
std::optional<std::string> LeadsOutOf(const std::filesystem::path& tree,
                                      const std::filesystem::path& entry) {
    const ::DWORD attributes = GetFileAttributesW(entry.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return std::nullopt;
    // Opens with no access rights; FILE_FLAG_BACKUP_SEMANTICS lets a folder be opened too.
    // GetFinalPathNameByHandleW then gives the path with every link resolved.
    const auto real = [](const std::filesystem::path& path) {
        HANDLE handle =
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw FileError(Failure(DisplayName(path), GetLastError()));
        std::wstring final(MAX_PATH, L'\0');
        ::DWORD length =
            GetFinalPathNameByHandleW(handle, final.data(), static_cast<::DWORD>(final.size()), 0);
        // When the buffer is too small, the call returns the size it needs, counting the
        // terminating null. The buffer is enlarged and the call is made again.
        if (length >= final.size()) {
            final.resize(length);
            length = GetFinalPathNameByHandleW(handle, final.data(),
                                               static_cast<::DWORD>(final.size()), 0);
        }
        const ::DWORD code = GetLastError();
        CloseHandle(handle);
        if (length == 0 || length >= final.size())
            throw FileError(Failure(DisplayName(path), code));
        final.resize(length);
        while (final.size() > 1 && final.back() == L'\\') final.pop_back();
        return final;
    };
    const std::wstring target = real(entry), root = real(tree);
    // Case-insensitive ordinal prefix, then either the end or a backslash. With root \\?\C:\data,
    // \\?\C:\data\x is inside and \\?\C:\database is not.
    const bool inside =
        target.size() >= root.size() &&
        CompareStringOrdinal(target.data(), static_cast<int>(root.size()), root.data(),
                             static_cast<int>(root.size()), TRUE) == CSTR_EQUAL &&
        (target.size() == root.size() || target[root.size()] == L'\\');
    if (inside) return std::nullopt;
    return DisplayName(std::filesystem::path(target));
}

std::u16string SystemMessage(std::uint32_t error) {
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, so the pointer's address
    // is passed as the buffer and freed with LocalFree. Language 0 lets the system choose.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (length > 0 && buffer != nullptr) text.assign(buffer, buffer + length);
    if (buffer != nullptr) LocalFree(buffer);
    // System messages end in a line break, and sometimes a space before it.
    while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' '))
        text.pop_back();
    if (text.empty()) {
        // The ASCII text widens one char at a time, giving "Error 1234".
        for (char c : "Error " + std::to_string(error)) text += static_cast<char16_t>(c);
    }
    return text;
}

}  // namespace pondrake
