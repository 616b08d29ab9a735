#include "Win32Platform.h"

#include <vector>

#include "Win32File.h"
#include "Win32Helpers.h"

#include <commdlg.h>

namespace pondrake {

std::u16string ValidPath(std::u16string_view vPath) {
    std::u16string path(vPath);
    if (path.empty() || path.back() != u'\\') path += u'\\';
    return path;
}

std::u16string DialogFilter(std::u16string_view filter) {
    std::u16string result(filter);
    for (char16_t& c : result)
        if (c == u'|') c = u'\0';
    result += u'\0';
    result += u'\0';
    return result;
}

std::u16string FolderOf(std::u16string_view path) {
    const auto cut = path.find_last_of(u"\\/");
    return std::u16string(cut == std::u16string_view::npos ? std::u16string_view{}
                                                           : path.substr(0, cut));
}

void Win32Platform::Show(std::u16string_view text) {
    MessageBoxW(owner_, WideView(std::u16string(text)), WideView(kMessageTitle), MB_OK);
}

void Win32Platform::ReportError(std::u16string_view text) { Show(text); }

std::optional<std::u16string> Win32Platform::AskSaveFileName(const SaveDialogSettings& settings) {
    const std::u16string filter = DialogFilter(settings.filter);
    // Room for the longest path Windows takes, and for the initial name whole.
    std::vector<wchar_t> file(std::max<std::size_t>(32768, settings.fileName.size() + 1), L'\0');
    std::copy(settings.fileName.begin(), settings.fileName.end(), file.begin());

    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = WideView(filter);
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = WideView(settings.title);
    dialog.Flags = static_cast<DWORD>(settings.flags);
    if (!GetSaveFileNameW(&dialog)) return std::nullopt;  // cancelled, or the dialog failed
    return FromWide(file.data());
}

std::u16string Win32Platform::ProgramFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) return FolderOf(FromWide({path.data(), length}));
        path.resize(path.size() * 2);  // cut short: try a larger buffer
    }
}

std::u16string Win32Platform::JoinPath(std::u16string_view folder, std::u16string_view name) const {
    return ValidPath(folder) + std::u16string(name);
}

std::optional<std::u16string> Win32Platform::WriteFile(std::u16string_view path,
                                                       std::string_view bytes) {
    return ReplaceFileContents(path, bytes);
}

}  // namespace pondrake
