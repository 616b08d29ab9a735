#pragma once
// The window's dialog that asks for the key of a volume locked with BitLocker:
// the input hidden, and where a recovery key is usually kept.
#include <QDialog>
#include <string>

#include "BitLocker.h"

class QLineEdit;

namespace pondrake {

// Where the recovery key of a Windows computer is usually kept.
inline constexpr char kRecoveryKeyPage[] = "https://account.microsoft.com/devices/recoverykey";

class KeyDialog final : public QDialog {
public:
    // `reason`: why the key given before did not unlock it; empty at first.
    KeyDialog(QWidget* parent, const std::string& volume, const std::string& reason);

    // What was typed, as a key; the field keeps none of it, nor its undo steps.
    disk::BitLockerKey TakeKey();

    QLineEdit* Field() const { return field_; }

private:
    QLineEdit* field_;
};

// Asks with the dialog, over `window` once that is shown (before, on its
// own); Cancel throws Declined. Only the GUI thread asks: elsewhere the
// volume stays locked.
disk::BitLockerKeys::Ask KeyPrompt(QWidget& window);

}  // namespace pondrake
