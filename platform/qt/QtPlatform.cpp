/*
 * Supplies the window's platform services on Qt. Message boxes and the save dialog hang on the
 * main window only while it exists and is visible, and are shown on their own otherwise. The save
 * dialog takes a pipe-separated filter string and an initial path. The program folder falls back
 * to home when it is not writable, and file writes go through ReplaceFileContents, whose reason
 * comes back as UTF-16.
 */
#include "QtPlatform.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>

#include "QtText.h"
#include "ReplaceFile.h"

namespace pondrake {

// CRLF must be replaced first: converting lone CRs first would turn "a\r\nb" into two line breaks
// rather than one.
QString MessageText(std::u16string_view text) {
    QString result = ToQString(text);
    result.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return result;
}

// Pairs alternate description and patterns: "Text|*.txt;*.log|All|*.*" gives "Text (*.txt *.log)"
// and "All (*.*)". An unpaired last part is dropped, and "Text (*.txt)|*.txt" is not suffixed
// twice.
QStringList NameFilters(std::u16string_view filter) {
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString named = QLatin1Char('(') + patterns + QLatin1Char(')');
        filters << (description.endsWith(named) ? description
                                                : description + QLatin1Char(' ') + named);
    }
    return filters;
}

void ShowMessageBox(QWidget* parent, std::u16string_view text) {
    QMessageBox box(parent);
    box.setWindowTitle(ToQString(kMessageTitle));
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(MessageText(text));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QtPlatform::QtPlatform(QFileDialog::Options dialogOptions) : dialogOptions_(dialogOptions) {}

QWidget* QtPlatform::Parent() const {
    // The QPointer is null once the window is destroyed, so a dialog never hangs on a deleted or
    // hidden parent.
    return window_ && window_->isVisible() ? window_.data() : nullptr;
}

void QtPlatform::Show(std::u16string_view text) { ShowMessageBox(Parent(), text); }

void QtPlatform::ReportError(std::u16string_view text) { ShowMessageBox(Parent(), text); }

std::optional<std::u16string> QtPlatform::AskSaveFileName(const SaveDialogSettings& settings) {
    QFileDialog dialog(Parent(), ToQString(settings.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt's own overwrite question is turned off.
    dialog.setOptions(dialogOptions_ | QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(NameFilters(settings.filter));
    // settings.flags: Qt's dialog has no counterpart.
    const QString initial = ToQString(settings.fileName);
    // "/home/a/x.txt" gives the folder "/home/a" and the file "x.txt". "/x.txt" (slash at 0) gives
    // the folder "/", and "x.txt" (no slash) keeps the dialog's folder and selects "x.txt".
    const qsizetype slash = initial.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) dialog.setDirectory(initial.left(slash == 0 ? 1 : slash));
    dialog.selectFile(initial.mid(slash + 1));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    // Accepted with nothing selected gives an empty name, unlike nullopt for Cancel.
    return chosen.isEmpty() ? std::u16string() : chosen.first().toStdU16String();
}

std::u16string QtPlatform::ProgramFolder() {
    const QString folder = QCoreApplication::applicationDirPath();
    // AT_EACCESS checks writability with the effective user and group ids.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) == 0)
        return folder.toStdU16String();
    return QDir::homePath().toStdU16String();
}

std::u16string QtPlatform::JoinPath(std::u16string_view folder, std::u16string_view name) const {
    std::u16string path(folder);
    // A slash is added only when missing; an empty folder yields "/" + name.
    if (path.empty() || path.back() != u'/') path += u'/';
    return path + std::u16string(name);
}

std::optional<std::u16string> QtPlatform::WriteFile(std::u16string_view path,
                                                    std::string_view bytes) {
    // The path is encoded as the system's file-name bytes. The reason is decoded as local 8-bit
    // text, the encoding strerror uses.
    const auto reason =
        ReplaceFileContents(QFile::encodeName(ToQString(path)).toStdString(), bytes);
    if (!reason) return std::nullopt;
    return QString::fromLocal8Bit(reason->data(), static_cast<qsizetype>(reason->size()))
        .toStdU16String();
}

}  // namespace pondrake
