#include "KeyDialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "KeyFiles.h"
#include "Platform.h"
#include "QtSourceMenu.h"
#include "QtText.h"

namespace pondrake {
namespace {

constexpr int kWidth = 460;

QLabel* Paragraph(const QString& text, Qt::TextFormat format, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(format);
    label->setWordWrap(true);
    return label;
}

// "<name> is locked with BitLocker." on one line: the name elided in its
// middle to the line's width, where a long image name keeps both its folder
// and its end (the partition's number); whole in the tooltip.
class VolumeLine final : public QLabel {
public:
    explicit VolumeLine(const QString& name) : name_(name) {
        setObjectName(QStringLiteral("volume"));
        setTextFormat(Qt::PlainText);
        setToolTip(name);
        setText(name + kAfter);
    }
    // Never wider than the dialog: the name gives way instead.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        const QFontMetrics metrics = fontMetrics();
        const int room = contentsRect().width() - metrics.horizontalAdvance(kAfter);
        setText(metrics.elidedText(name_, Qt::ElideMiddle, std::max(room, 0)) + kAfter);
    }

private:
    static inline const QString kAfter = QStringLiteral(" is locked with BitLocker.");
    QString name_;
};

QString WhatToGive(const disk::LockedVolume& volume) {
    QString typed = volume.recoveryKey && volume.password ? "Type its recovery key or its password"
                    : volume.recoveryKey                  ? "Type its recovery key"
                    : volume.password                     ? "Type its password"
                                                          : "";
    if (typed.isEmpty()) return QStringLiteral("Choose its startup key file (.BEK) to read it.");
    if (volume.startupKey) typed += QStringLiteral(", or choose its startup key file (.BEK),");
    return typed + QStringLiteral(" to read it.");
}

QString FieldLabel(const disk::LockedVolume& volume) {
    return volume.recoveryKey && volume.password ? QStringLiteral("&Recovery key or password:")
           : volume.recoveryKey                  ? QStringLiteral("&Recovery key:")
                                                 : QStringLiteral("&Password:");
}

// Where the keys the volume takes are usually kept; empty for a password,
// which only its owner knows.
QString WhereTheKeysAre(const disk::LockedVolume& volume) {
    QString text;
    if (volume.recoveryKey)
        text += QStringLiteral(
                    "<p>Its recovery key is 48 digits in eight groups. It is usually kept:</p>"
                    "<ul><li>in the Microsoft account used on that computer, at<br>"
                    "<a href=\"%1\">%1</a></li>"
                    "<li>on a printout, or in a file saved when BitLocker was turned on "
                    "(open it with <i>Use a key file\u2026</i>)</li>"
                    "<li>for a computer of a company or school, by its IT department</li></ul>")
                    .arg(QString::fromLatin1(kRecoveryKeyPage));
    if (volume.startupKey)
        text += QStringLiteral(
            "<p>Its startup key is a .BEK file, usually on the USB stick that starts that "
            "computer.</p>");
    return text;
}

// A phrase of the disk layer as a sentence of its own.
QString Sentence(const std::string& phrase) {
    QString text = ToQString(phrase);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
    return text;
}

// Digits (of any script), dashes and spaces only: a recovery key being
// typed, or a password of digits.
bool LooksLikeRecoveryKey(QStringView text) {
    bool digit = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        if (QChar::isDigit(c))
            digit = true;
        else if (!QChar::isSpace(c) && QChar::category(c) != QChar::Punctuation_Dash)
            return false;
    }
    return digit;
}

void Wipe(QString& text) {
    if (!text.isEmpty())
        disk::WipeBytes(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
}

disk::Secret SecretOf(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    disk::Secret secret(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    disk::WipeBytes(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return secret;
}

}  // namespace

KeyDialog::KeyDialog(QWidget* parent, const disk::LockedVolume& volume,
                     QFileDialog::Options dialogOptions)
    : QDialog(parent),
      volume_(volume),
      dialogOptions_(dialogOptions),
      field_(new QLineEdit),
      show_(new QCheckBox(QStringLiteral("&Show"))),
      problem_(Paragraph(QString(), Qt::PlainText, "problem")),
      reason_(Paragraph(QString(), Qt::PlainText, "reason")) {
    setWindowTitle(ToQString(kMessageTitle));
    setAcceptDrops(true);
    const bool typed = volume.password || volume.recoveryKey;
    auto* layout = new QVBoxLayout(this);
    auto* name = new VolumeLine(ToQString(volume.name));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);
    layout->addWidget(Paragraph(WhatToGive(volume), Qt::PlainText, "give"));
    layout->addSpacing(6);
    if (volume.recoveryKey && !volume.recoveryKeyId.empty()) {
        // As Windows' recovery screen shows it, to be matched with the saved key.
        QLabel* id = Paragraph(
            QStringLiteral("Recovery key ID: ") + ToQString(disk::ShortKeyId(volume.recoveryKeyId)),
            Qt::PlainText, "keyId");
        id->setToolTip(ToQString(volume.recoveryKeyId));
        id->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(id);
    }
    if (const QString where = WhereTheKeysAre(volume); !where.isEmpty()) {
        QLabel* label = Paragraph(where, Qt::RichText, "where");
        label->setOpenExternalLinks(true);
        layout->addWidget(label);
    }
    layout->addWidget(reason_);

    field_->setEchoMode(QLineEdit::Password);
    field_->setObjectName(QStringLiteral("key"));
    // A file dropped on the field is a key file, not text to type in.
    field_->setAcceptDrops(false);
    show_->setObjectName(QStringLiteral("show"));
    connect(show_, &QCheckBox::toggled, field_, [this](bool shown) {
        field_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    auto* fieldLabel = new QLabel(FieldLabel(volume));
    fieldLabel->setObjectName(QStringLiteral("keyLabel"));
    fieldLabel->setBuddy(field_);
    auto* row = new QHBoxLayout;
    row->addWidget(field_, 1);
    row->addWidget(show_);
    layout->addSpacing(4);
    layout->addWidget(fieldLabel);
    layout->addLayout(row);
    // A line kept for it: what is wrong shows without the dialog jumping.
    problem_->setMinimumHeight(problem_->fontMetrics().height());
    layout->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    unlock_ = buttons->button(QDialogButtonBox::Ok);
    unlock_->setText(QStringLiteral("Unlock"));
    unlock_->setEnabled(false);
    auto* keyFile = new QPushButton(QStringLiteral("Use a &key file\u2026"));
    keyFile->setObjectName(QStringLiteral("keyFile"));
    connect(keyFile, &QPushButton::clicked, this, &KeyDialog::ChooseKeyFile);
    connect(field_, &QLineEdit::textChanged, this, &KeyDialog::Typed);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(keyFile);
    bottom->addStretch(1);
    bottom->addWidget(buttons);
    layout->addSpacing(4);
    layout->addLayout(bottom);

    // Enter in the field unlocks; it never opens the file dialog by surprise.
    keyFile->setAutoDefault(false);
    unlock_->setDefault(typed);
    if (!typed) {
        for (QWidget* part : {static_cast<QWidget*>(fieldLabel), static_cast<QWidget*>(field_),
                              static_cast<QWidget*>(show_), static_cast<QWidget*>(problem_),
                              static_cast<QWidget*>(unlock_)})
            part->hide();
        keyFile->setDefault(true);
    }
    setMinimumWidth(kWidth);
    resize(kWidth, height());
    ShowReason(volume.reason, volume.name);
    if (typed)
        field_->setFocus();
    else
        keyFile->setFocus();
}

KeyDialog::~KeyDialog() {
    field_->blockSignals(true);
    QString left = TakeText();
    Wipe(left);
}

void KeyDialog::Retype(const disk::Secret& typed) {
    // The field's copy is the only one: nothing else to wipe.
    field_->setText(QString::fromUtf8(reinterpret_cast<const char*>(typed.data()),
                                      static_cast<qsizetype>(typed.size())));
    field_->selectAll();
}

QString KeyDialog::TakeText() {
    QString typed = field_->text();
    // setText, unlike clear, also drops the undo steps, which hold what was
    // typed; the field's buffer is then this copy's alone, for the caller to wipe.
    field_->setText(QString());
    return typed;
}

disk::BitLockerKey KeyDialog::TakeKey() {
    QString typed = TakeText();
    if (fileKey_) {
        Wipe(typed);
        disk::BitLockerKey key = *std::move(fileKey_);
        fileKey_.reset();
        return key;
    }
    disk::Secret secret = SecretOf(typed);
    Wipe(typed);
    return disk::TypedKey(std::move(secret));
}

void KeyDialog::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPath(event->mimeData()).empty()) event->acceptProposedAction();
}

void KeyDialog::dropEvent(QDropEvent* event) {
    const std::string path = LocalPath(event->mimeData());
    if (path.empty()) return;
    event->acceptProposedAction();
    TakeKeyFile(path);
}

void KeyDialog::ChooseKeyFile() {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose a BitLocker key file"), QString(),
        QStringLiteral("BitLocker keys (*.BEK *.bek *.TXT *.txt);;All files (*)"), nullptr,
        dialogOptions_);
    if (!file.isEmpty()) TakeKeyFile(QFile::encodeName(file).toStdString());
}

void KeyDialog::TakeKeyFile(const std::string& file) {
    KeysRead read = ReadKeyFile(file);
    if (read.keys.empty()) {
        ShowReason(read.problem, file);
        return;
    }
    fileKey_ = std::move(read.keys[disk::KeyFor(volume_, read.keys)]);
    accept();
}

void KeyDialog::Typed(const QString& text) {
    const disk::Secret typed = SecretOf(text);
    // Digits may be a password: then the key's problems are only told.
    const bool onlyKey = !volume_.password;
    QString problem;
    if (onlyKey || LooksLikeRecoveryKey(text)) {
        const std::string found = disk::RecoveryKeyProblem(typed, false);
        if (!found.empty()) problem = Sentence(found);
    }
    if (problem != problem_->text()) {
        problem_->setText(problem);
        FitHeight();
    }
    unlock_->setEnabled(!text.isEmpty() &&
                        (!onlyKey || disk::RecoveryKeyProblem(typed, true).empty()));
}

void KeyDialog::ShowReason(const std::string& reason, const std::string& path) {
    const QString whole = reason.empty() ? QString() : Sentence(reason);
    // A path longer than a line would be cut at the label's edge, not wrapped.
    const QMargins margins = layout()->contentsMargins();
    const QString name = ToQString(path);
    const QString fitted = reason_->fontMetrics().elidedText(
        name, Qt::ElideMiddle, kWidth - margins.left() - margins.right());
    QString text = whole;
    if (!name.isEmpty()) text.replace(name, fitted);
    reason_->setText(text);
    reason_->setToolTip(text == whole ? QString() : whole);
    reason_->setVisible(!text.isEmpty());
    FitHeight();
}

void KeyDialog::FitHeight() {
    QLayout* lines = layout();
    if (lines == nullptr || !lines->hasHeightForWidth()) return;
    lines->activate();
    resize(width(), lines->totalHeightForWidth(width()));
}

disk::BitLockerKeys::Ask KeyPrompt(QWidget& window, QFileDialog::Options dialogOptions) {
    QPointer<QWidget> owner(&window);
    // What was typed last and for which volume: a key that did not unlock it
    // comes back in the next dialog, asked at once, to be corrected.
    struct Typed {
        std::string volume;
        disk::Secret text;
    };
    auto last = std::make_shared<Typed>();
    return [owner, dialogOptions,
            last](const disk::LockedVolume& locked) -> std::optional<disk::BitLockerKey> {
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr || QThread::currentThread() != app->thread()) return std::nullopt;
        disk::Secret before = std::move(last->text);
        const bool again = last->volume == locked.name && !locked.reason.empty();
        last->volume.clear();
        // A TPM or a smart card cannot be given here: its message says so.
        if (!locked.password && !locked.recoveryKey && !locked.startupKey) return std::nullopt;
        QWidget* parent = owner && owner->isVisible() ? owner.data() : nullptr;
        KeyDialog dialog(parent, locked, dialogOptions);
        if (again && !before.empty()) dialog.Retype(before);
        before = disk::Secret();
        if (dialog.exec() != QDialog::Accepted)
            throw Declined(locked.name + " stays locked: no key was given to unlock it");
        disk::BitLockerKey key = dialog.TakeKey();
        if (key.file.empty()) {
            last->volume = locked.name;
            last->text = disk::Secret(key.value.data(), key.value.size());
            // A wrong key is asked about again before the event loop runs; a
            // right one is not kept twice for the rest of the run.
            QTimer::singleShot(0, app, [last] {
                last->text = disk::Secret();
                last->volume.clear();
            });
        }
        return key;
    };
}

}  // namespace pondrake
