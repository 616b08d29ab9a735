// Hive files read with ReadFile at an offset, sharing the file with everyone:
// a hive Windows has loaded stays locked and gets a message of its own.
#include <windows.h>

#include <algorithm>

#include "HiveError.h"
#include "ReadSource.h"

namespace pondrake {
namespace {

std::string SystemMessage(::DWORD code) {
    wchar_t* text = nullptr;
    const ::DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide(text != nullptr ? text : L"", length);
    LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty()) return "error " + std::to_string(code);
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

std::string Failure(const std::string& name, ::DWORD code) {
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return name + " is in use by Windows (the running system's own registry cannot be read "
                      "this way)";
    return "cannot read " + name + ": " + SystemMessage(code);
}

class Win32ReadSource final : public ReadSource {
public:
    Win32ReadSource(HANDLE file, std::string name) : file_(file), name_(std::move(name)) {}
    ~Win32ReadSource() override { CloseHandle(file_); }
    Win32ReadSource(const Win32ReadSource&) = delete;
    Win32ReadSource& operator=(const Win32ReadSource&) = delete;

    std::size_t ReadAt(std::uint64_t offset, void* into, std::size_t size) override {
        std::size_t done = 0;
        while (done < size) {
            OVERLAPPED at{};
            at.Offset = static_cast<::DWORD>(offset + done);
            at.OffsetHigh = static_cast<::DWORD>((offset + done) >> 32);
            ::DWORD got = 0;
            const ::DWORD want = static_cast<::DWORD>(std::min<std::size_t>(size - done, 1u << 30));
            if (!ReadFile(file_, static_cast<char*>(into) + done, want, &got, &at)) {
                const ::DWORD code = GetLastError();
                if (code == ERROR_HANDLE_EOF) break;
                throw HiveError(Failure(name_, code));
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

std::unique_ptr<ReadSource> OpenReadSource(const std::filesystem::path& file) {
    const std::string name = DisplayName(file);
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw HiveError(Failure(name, GetLastError()));
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        throw HiveError("cannot read " + name + ": it is not a regular file");
    }
    return std::make_unique<Win32ReadSource>(handle, name);
}

}  // namespace pondrake
