#pragma once
// The window's dialog that asks for the key of a volume locked with BitLocker:
// only what the volume takes, typed hidden or read from a key file chosen or
// dropped, with the recovery key's ID and where that key is usually kept.
#include <QDialog>
#include <QFileDialog>
#include <optional>
#include <string>

#include "BitLocker.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pondrake {

// Where the recovery key of a Windows computer is usually kept.
inline constexpr char kRecoveryKeyPage[] = "https://account.microsoft.com/devices/recoverykey";

class KeyDialog final : public QDialog {
public:
    // `dialogOptions`: those of the window's file dialogs, for the key file's.
    KeyDialog(QWidget* parent, const disk::LockedVolume& volume,
              QFileDialog::Options dialogOptions = {});
    ~KeyDialog() override;

    // What was typed last time, back in the field and selected: a wrong key
    // is corrected or typed over, not typed again from the start.
    void Retype(const disk::Secret& typed);

    // The key given: a key file's, else what was typed. The field keeps none
    // of it, nor its undo steps.
    disk::BitLockerKey TakeKey();

    QLineEdit* Field() const { return field_; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ChooseKeyFile();
    // The key the file (or folder) holds answers the dialog; when it holds
    // none, why is shown and the dialog stays open.
    void TakeKeyFile(const std::string& file);
    void Typed(const QString& text);
    // Why the key given did not unlock it, `path` (the volume's or the key
    // file's) elided in it; empty: nothing.
    void ShowReason(const std::string& reason, const std::string& path);
    // As tall as its wrapped lines need at its width.
    void FitHeight();
    QString TakeText();

    disk::LockedVolume volume_;
    QFileDialog::Options dialogOptions_;
    QLineEdit* field_;
    QCheckBox* show_;
    QLabel* problem_;  // what is wrong with a recovery key as it is typed
    QLabel* reason_;
    QPushButton* unlock_ = nullptr;
    std::optional<disk::BitLockerKey> fileKey_;
};

// Asks with the dialog, over `window` once that is shown (before, on its
// own); Cancel throws Declined. A wrong key typed comes back in the field.
// Only the GUI thread asks: elsewhere the volume stays locked, as does one
// that takes nothing the user can give here.
disk::BitLockerKeys::Ask KeyPrompt(QWidget& window, QFileDialog::Options dialogOptions = {});

}  // namespace pondrake
