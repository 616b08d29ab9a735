#pragma once
// The main window's platform on Windows: message boxes, the common save
// dialog, the program's folder and the output file.
#include <string>

#include "Platform.h"

struct HWND__;

namespace pondrake {

class Win32Platform final : public Platform {
public:
    // Boxes and the dialog are owned by this window once it is set.
    void SetOwner(HWND__* owner) { owner_ = owner; }

    void Show(std::u16string_view text) override;
    std::optional<std::u16string> AskSaveFileName(const SaveDialogSettings& settings) override;
    std::u16string ProgramFolder() override;
    // Windows' rule: ValidPath(folder) + name.
    std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) const override;
    std::optional<std::u16string> WriteFile(std::u16string_view path,
                                            std::string_view bytes) override;
    void ReportError(std::u16string_view text) override;

private:
    HWND__* owner_ = nullptr;
};

// "description|patterns|..." as the common dialog takes it: each part ended
// by a zero, the whole by one more.
std::u16string DialogFilter(std::u16string_view filter);

// The folder part of a module path, without the final "\".
std::u16string FolderOf(std::u16string_view path);

// vPath with a trailing "\" unless it already has one.
std::u16string ValidPath(std::u16string_view vPath);

}  // namespace pondrake
