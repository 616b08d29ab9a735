#include "KeyDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "Platform.h"
#include "QtText.h"

namespace pondrake {
namespace {

QLabel* Paragraph(const QString& text, Qt::TextFormat format, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(format);
    label->setWordWrap(true);
    return label;
}

QString WhereTheKeyIs() {
    const QString page = QString::fromLatin1(kRecoveryKeyPage);
    return QStringLiteral(
               "<p>Its recovery key is 48 digits in eight groups. It is usually kept:</p>"
               "<ul><li>in the Microsoft account used on that computer, at<br>"
               "<a href=\"%1\">%1</a></li>"
               "<li>on a printout, or in a file saved when BitLocker was turned on</li>"
               "<li>for a computer of a company or school, by its IT department</li></ul>")
        .arg(page);
}

// The reason as a sentence of its own.
QString Sentence(const std::string& reason) {
    QString text = QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size()));
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

}  // namespace

KeyDialog::KeyDialog(QWidget* parent, const std::string& volume, const std::string& reason)
    : QDialog(parent), field_(new QLineEdit) {
    setWindowTitle(ToQString(kMessageTitle));
    const QString name = QString::fromUtf8(volume.data(), static_cast<qsizetype>(volume.size()));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Paragraph(
        name + QStringLiteral(" is locked with BitLocker. Type its recovery key or its password "
                              "to read it."),
        Qt::PlainText, "volume"));
    QLabel* where = Paragraph(WhereTheKeyIs(), Qt::RichText, "where");
    where->setOpenExternalLinks(true);
    layout->addWidget(where);
    if (!reason.empty()) layout->addWidget(Paragraph(Sentence(reason), Qt::PlainText, "reason"));

    field_->setEchoMode(QLineEdit::Password);
    field_->setObjectName(QStringLiteral("key"));
    auto* row = new QFormLayout;
    row->addRow(QStringLiteral("Recovery key or password:"), field_);
    layout->addLayout(row);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* unlock = buttons->button(QDialogButtonBox::Ok);
    unlock->setText(QStringLiteral("Unlock"));
    unlock->setEnabled(false);
    connect(field_, &QLineEdit::textChanged, unlock,
            [unlock](const QString& text) { unlock->setEnabled(!text.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addSpacing(8);
    layout->addWidget(buttons);
    // As tall as its wrapped lines need at its width, no taller.
    setMinimumWidth(460);
    if (layout->hasHeightForWidth()) resize(460, layout->totalHeightForWidth(460));
    field_->setFocus();
}

disk::BitLockerKey KeyDialog::TakeKey() {
    QString typed = field_->text();
    // setText, unlike clear, also drops the undo steps, which hold what was
    // typed; the field's buffer is then this copy's alone, wiped below.
    field_->setText(QString());
    QByteArray utf8 = typed.toUtf8();
    disk::Secret secret(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    disk::WipeBytes(utf8.data(), static_cast<std::size_t>(utf8.size()));
    disk::WipeBytes(typed.data(), static_cast<std::size_t>(typed.size()) * sizeof(QChar));
    return disk::TypedKey(std::move(secret));
}

disk::BitLockerKeys::Ask KeyPrompt(QWidget& window) {
    QPointer<QWidget> owner(&window);
    return [owner](const std::string& volume,
                   const std::string& reason) -> std::optional<disk::BitLockerKey> {
        const QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || QThread::currentThread() != app->thread()) return std::nullopt;
        QWidget* parent = owner && owner->isVisible() ? owner.data() : nullptr;
        KeyDialog dialog(parent, volume, reason);
        if (dialog.exec() != QDialog::Accepted)
            throw Declined(volume + " stays locked: no key was given to unlock it");
        return dialog.TakeKey();
    };
}

}  // namespace pondrake
