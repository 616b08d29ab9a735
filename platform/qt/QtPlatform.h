#pragma once
// The platform for the main window under Qt: message boxes, the save dialog,
// the program folder and the output file.
#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "Platform.h"

namespace pondrake {

// "\r\n" and a lone "\r" or "\n" each become one line break.
QString MessageText(std::u16string_view text);

// "description|patterns|..." as Qt's name filters; patterns already named in
// the description's parentheses are not repeated.
QStringList NameFilters(std::u16string_view filter);

// Modal, titled kMessageTitle, no icon, one OK.
void ShowMessageBox(QWidget* parent, std::u16string_view text);

class QtPlatform final : public Platform {
public:
    // Tests add QFileDialog::DontUseNativeDialog to drive the dialog.
    explicit QtPlatform(QFileDialog::Options dialogOptions = {});

    // Parent of the boxes and the dialog, once it is shown.
    void SetWindow(QWidget* window) { window_ = window; }

    void Show(std::u16string_view text) override;
    std::optional<std::u16string> AskSaveFileName(const SaveDialogSettings& settings) override;
    // The executable's folder, or the home folder where that is not writable.
    std::u16string ProgramFolder() override;
    std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) const override;
    std::optional<std::u16string> WriteFile(std::u16string_view path,
                                            std::string_view bytes) override;
    void ReportError(std::u16string_view text) override;

private:
    QWidget* Parent() const;

    QFileDialog::Options dialogOptions_;
    QPointer<QWidget> window_;
};

}  // namespace pondrake
