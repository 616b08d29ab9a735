#pragma once
// Answers modal windows as they open, in order, recording what each one
// looked like; a modal window nobody expected is recorded and rejected so a
// test fails instead of hanging.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <vector>

namespace pondrake::test {

// How long a wait may take before the test counts it as never ending: only a
// guard against hanging, far beyond what a busy machine needs. Waits end as
// soon as what they wait for has happened.
inline constexpr int kHangGuardMs = 60000;

struct SeenModal {
    QString kind;  // "box", "dialog" or the class of anything else
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    bool parentShown = false;
    // A file dialog's settings as it opened.
    QStringList nameFilters;
    QFileDialog::Options options;
    QString directory, fileName;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    // Another dialog's field, when it has one.
    QLineEdit::EchoMode echo = QLineEdit::Normal;
};

class ModalDriver : public QObject {
public:
    using Action = std::function<void(QWidget*)>;

    explicit ModalDriver(std::vector<Action> actions) : actions_(std::move(actions)) {
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
        timer_.start(5);
    }

    std::vector<SeenModal> seen;

    // Clicks the box's OK button.
    static void ClickOk(QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) return ok->click();
        }
        static_cast<QDialog*>(modal)->reject();
    }
    static void Cancel(QWidget* modal) { static_cast<QDialog*>(modal)->reject(); }
    // Types `text` key by key, as a keyboard does (QTest::keyClicks takes
    // Latin-1 only).
    static void Type(QWidget* field, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(field, &release);
        }
    }
    // Types a key into the key dialog's field, then presses Unlock.
    static Action TypeKey(const QString& key) {
        return [key](QWidget* modal) {
            Type(modal->findChild<QLineEdit*>(QStringLiteral("key")), key);
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
    }
    // Types a name into the file dialog, then presses its accept button.
    static Action Choose(const QString& name) {
        return [name](QWidget* modal) {
            auto* dialog = static_cast<QFileDialog*>(modal);
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(name);
            static_cast<QDialog*>(dialog)
                ->accept();  // QFileDialog::accept, as the Save button calls it
        };
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) return;
        for (const auto& done : handled_)
            if (done == modal) return;
        handled_.emplace_back(modal);
        seen.push_back(Describe(modal));
        if (next_ < actions_.size()) {
            actions_[next_++](modal);
        } else {
            seen.back().kind = QStringLiteral("unexpected ") + seen.back().kind;
            if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        }
    }

    static SeenModal Describe(QWidget* modal) {
        SeenModal s;
        s.kind = QString::fromLatin1(modal->metaObject()->className());
        s.title = modal->windowTitle();
        s.parentShown = modal->parentWidget() != nullptr && modal->parentWidget()->isVisible();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s.kind = QStringLiteral("box");
            s.text = box->text();
            s.icon = box->icon();
            for (QAbstractButton* b : box->buttons()) s.buttons << b->text();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            s.kind = QStringLiteral("dialog");
            s.nameFilters = dialog->nameFilters();
            s.options = dialog->options();
            s.directory = dialog->directory().absolutePath();
            s.fileName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            s.acceptMode = dialog->acceptMode();
        } else {
            // Its paragraphs, in order, one a line.
            QStringList texts;
            for (QLabel* label : modal->findChildren<QLabel*>())
                if (!label->text().isEmpty()) texts << label->text();
            s.text = texts.join(QLatin1Char('\n'));
            if (auto* field = modal->findChild<QLineEdit*>()) s.echo = field->echoMode();
        }
        return s;
    }

    std::vector<Action> actions_;
    std::size_t next_ = 0;
    std::vector<QPointer<QWidget>> handled_;
    QTimer timer_;
};

}  // namespace pondrake::test
