#include "Win32File.h"

#include "SystemMessage.h"
#include "Win32Helpers.h"

namespace pondrake {
namespace {

// A new file in the target's folder. Its name is short whatever the target's,
// so that any name the file system allows can be saved; it is returned in temp.
HANDLE CreateBeside(const std::wstring& target, std::wstring& temp) {
    std::size_t end = target.find_last_of(L"\\/");
    if (end != std::wstring::npos) {
        ++end;
    } else {
        end =
            target.size() > 1 && target[1] == L':' ? 2 : 0;  // "C:name": the drive's current folder
    }
    const std::wstring folder = target.substr(0, end);
    for (unsigned n = 0; n < 100; ++n) {
        temp = folder + L"~pondrake-" + DecimalDigits(GetCurrentProcessId()) + L"-" +
               DecimalDigits(n) + L".tmp";
        HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

DWORD MoveIntoPlace(const std::wstring& temp, const std::wstring& target) {
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool existingFile =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // ReplaceFileW keeps the old file's attributes and security.
    if (existingFile && ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return ERROR_SUCCESS;
    if (existingFile) {
        const DWORD error = GetLastError();
        // Only these leave the new file unmoved with the old one out of the way.
        if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
            error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
            return error;
    }
    if (MoveFileExW(temp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return ERROR_SUCCESS;
    return GetLastError();
}

}  // namespace

bool WriteAll(void* file, std::string_view bytes) {
    // In pieces a DWORD can count.
    while (!bytes.empty()) {
        const DWORD piece = bytes.size() < (1u << 30) ? static_cast<DWORD>(bytes.size()) : 1u << 30;
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), piece, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::optional<std::u16string> ReplaceFileContents(std::u16string_view path,
                                                  std::string_view bytes) {
    const std::wstring target = WideString(path);
    if (target.empty() || target.find(L'\0') != std::wstring::npos)
        return SystemMessage(ERROR_INVALID_NAME);
    std::wstring temp;
    HANDLE file = CreateBeside(target, temp);
    if (file == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());

    DWORD error = ERROR_SUCCESS;
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_SUCCESS) error = MoveIntoPlace(temp, target);
    if (error != ERROR_SUCCESS) {
        DeleteFileW(temp.c_str());
        return SystemMessage(error);
    }
    return std::nullopt;
}

}  // namespace pondrake
