// A volume locked with BitLocker, read in the window: its key asked in a
// dialog whether the volume was chosen from the menu, dropped, opened or
// named at start-up; a wrong key asks again with the reason, Cancel goes
// back to the answer shown. The volumes Windows made have their data area
// trimmed: once unlocked, such a volume reads as damaged, which tells an
// unlocked volume from a locked one. A volume filled with the sample tree,
// where its fixture has made one, is read to its serial.
//
// The dialog itself, made for volumes of each set of protectors: what it
// asks for, the key files it takes (chosen or dropped), what it says of a
// recovery key as it is typed, and the volume's name fitted to its width.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "KeyDialog.h"
#include "ModalDriver.h"
#include "SourcesRig.h"

namespace pondrake::test {
namespace {

using Kind = disk::BitLockerKey::Kind;

constexpr char kPassword[] = "anaconda";
constexpr char kRecoveryKey[] = "235818-357951-253979-013365-241120-245575-342914-591910";
// The ID of bitlk-aes-xts-128's recovery key, as Windows writes it.
constexpr char kKeyId[] = "64311DEA-4587-4029-924A-BA299647998E";
// Another volume's (bitlk-aes-xts-256's).
constexpr char kOtherKeyId[] = "83ABDB8F-3218-4BFD-ACED-215E1E189BDF";
constexpr char kOtherKey[] = "404558-436711-420860-678557-638220-018909-039941-695321";
// The startup keys of bitlk-aes-xts-128-startup-key and of its Windows 11 twin.
constexpr char kStartupKey[] = "4381F759-C4F8-4DE0-BB61-FC33A831BDA5.BEK";
constexpr char kOtherStartupKey[] = "AA80A52B-9B66-47AE-B097-33F536FFBB07.BEK";

QString Image(const QString& name) {
    return qEnvironmentVariable("PONDRAKE_BITLOCKER") + "/" + name + ".img";
}
QString InBitLocker(const QString& file) {
    return qEnvironmentVariable("PONDRAKE_BITLOCKER") + "/" + file;
}
QString Trimmed() { return Image("bitlk-aes-xts-128"); }
QString Filled() {
    return qEnvironmentVariable("PONDRAKE_BITLOCKER_FILLED") + "/aes-xts-128/aes-xts-128.img";
}
Source Locked(const QString& path) { return {Source::Kind::BitLocker, path.toStdString()}; }
QString Damaged(const QString& image = Trimmed()) { return image + " is damaged: "; }

// What the window shows of its answer: the serial and where it comes from.
struct Shown {
    QString serial, source;
    bool operator==(const Shown&) const = default;
};
Shown ShownBy(SourcesRig& rig) { return {rig.Serial(), rig.host.window().toolTip()}; }
const Shown kPrefixShown{"400-12345678", kExamples + "/prefix (Wine prefix)"};

QStringList Kinds(const std::vector<SeenModal>& seen) {
    QStringList kinds;
    for (const SeenModal& one : seen) kinds << one.kind;
    return kinds;
}

// A volume with the protectors `protectors` names ("password", "recovery
// key", "startup key").
disk::LockedVolume Volume(const QString& protectors, const std::string& name = "/dev/sdb3") {
    disk::LockedVolume volume;
    volume.name = name;
    volume.password = protectors.contains("password");
    volume.recoveryKey = protectors.contains("recovery key");
    volume.startupKey = protectors.contains("startup key");
    if (volume.recoveryKey) volume.recoveryKeyId = kKeyId;
    return volume;
}

// What a key dialog shows, read from its parts.
struct View {
    QString name, nameTip, give, id, idTip, where, reason, fieldLabel, problem, typed, selected;
    bool field = false, unlock = false;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString all;  // every label's text, one a line
};

QString TextOf(QWidget* dialog, const char* name) {
    auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
    return label != nullptr && label->isVisibleTo(dialog) ? label->text() : QString();
}

View ViewOf(QWidget* dialog) {
    View v;
    auto* name = dialog->findChild<QLabel*>("volume");
    v.name = name->text();
    v.nameTip = name->toolTip();
    v.give = TextOf(dialog, "give");
    v.id = TextOf(dialog, "keyId");
    if (auto* id = dialog->findChild<QLabel*>("keyId")) v.idTip = id->toolTip();
    v.where = TextOf(dialog, "where");
    v.reason = TextOf(dialog, "reason");
    v.fieldLabel = TextOf(dialog, "keyLabel").remove('&');
    v.problem = TextOf(dialog, "problem");
    auto* field = dialog->findChild<QLineEdit*>("key");
    v.field = field->isVisibleTo(dialog);
    v.typed = field->text();
    v.selected = field->selectedText();
    v.echo = field->echoMode();
    QPushButton* unlock = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    v.unlock = unlock->isVisibleTo(dialog) && unlock->isEnabled();
    QStringList all;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        if (label->isVisibleTo(dialog)) all << label->text();
    v.all = all.join('\n');
    return v;
}

// Reads the dialog as it opens, then cancels it.
ModalDriver::Action ViewThenCancel(View& into) {
    return [&into](QWidget* modal) {
        into = ViewOf(modal);
        ModalDriver::Cancel(modal);
    };
}

// Presses a button of the dialog once the driver is done with it: what the
// button opens is then a modal of its own for the driver to answer.
ModalDriver::Action PressLater(const char* button) {
    return [button](QWidget* modal) {
        QMetaObject::invokeMethod(modal->findChild<QPushButton*>(button), &QAbstractButton::click,
                                  Qt::QueuedConnection);
    };
}

// A recovery key file as Windows saves it: UTF-16LE with its mark, CRLF lines.
void WriteRecoveryKeyFile(const QString& path, const QString& id, const QString& key) {
    const QString text =
        "BitLocker Drive Encryption recovery key\r\n\r\n"
        "To verify that this is the correct recovery key, compare the start of the following "
        "identifier with the identifier value displayed on your PC.\r\n\r\n"
        "Identifier:\r\n\r\n\t" +
        id +
        "\r\n\r\n"
        "If the above identifier matches the one displayed by your PC, then use the following key "
        "to unlock your drive.\r\n\r\n"
        "Recovery Key:\r\n\r\n\t" +
        key +
        "\r\n\r\n"
        "If the above identifier doesn't match the one displayed by your PC, then this isn't the "
        "right key to unlock your drive.\r\n"
        "Try another recovery key, or refer to https://go.microsoft.com/fwlink/?LinkID=260589 for "
        "additional assistance.\r\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    file.write(bytes);
}

// The dialog brought up to `width` as the window system does it.
void ShowAt(KeyDialog& dialog, int width) {
    dialog.show();
    dialog.resize(width, dialog.height());
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
}

QString InDigits(const QString& ascii, char16_t zero) {
    QString text = ascii;
    for (QChar& c : text)
        if (c >= '0' && c <= '9') c = QChar(char16_t(zero + (c.unicode() - '0')));
    return text;
}

}  // namespace

class KeyDialogTest : public QObject {
    Q_OBJECT

    QTemporaryDir files_;
    // Key files written as Windows writes them.
    QString recoveryKeyFile_, otherRecoveryKeyFile_, emptyFile_, stick_;

private slots:
    void initTestCase() {
        EnsureFontFamily(kForm1Layout.font);
        if (!QFile::exists(Trimmed())) QSKIP("the BitLocker volumes are not unpacked");
        QVERIFY(files_.isValid());
        recoveryKeyFile_ = files_.filePath(QString("BitLocker Recovery Key %1.TXT").arg(kKeyId));
        WriteRecoveryKeyFile(recoveryKeyFile_, kKeyId, kRecoveryKey);
        otherRecoveryKeyFile_ =
            files_.filePath(QString("BitLocker Recovery Key %1.TXT").arg(kOtherKeyId));
        WriteRecoveryKeyFile(otherRecoveryKeyFile_, kOtherKeyId, kOtherKey);
        emptyFile_ = files_.filePath("empty.txt");
        QFile empty(emptyFile_);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        // A stick with two volumes' recovery key files, the other's first by name.
        stick_ = files_.filePath("stick");
        QVERIFY(QDir().mkpath(stick_));
        WriteRecoveryKeyFile(stick_ + "/1.TXT", kOtherKeyId, kOtherKey);
        WriteRecoveryKeyFile(stick_ + "/2.TXT", kKeyId, kRecoveryKey);
    }

    void menuNamesALockedVolume() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Trimmed())})), int(StartUp::WindowShown));
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        QCOMPARE(menu->actions().at(1)->text(), Trimmed() + " (locked with BitLocker)");
    }

    // Windows' volumes as the dialog shows them: what each takes, and its
    // recovery key's ID as Windows' recovery screen shows it.
    void dialogNamesTheVolumeAndItsKey_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("give");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("guid");
        QTest::newRow("password and recovery key")
            << "bitlk-aes-xts-128"
            << "Type its recovery key or its password to read it."
            << "64311DEA" << kKeyId;
        QTest::newRow("smart card and recovery key") << "bitlk-aes-xts-128-smart-card"
                                                     << "Type its recovery key to read it."
                                                     << "1F9DA098"
                                                     << "1F9DA098-0CC4-464D-A101-188E70F434A6";
        QTest::newRow("startup key too")
            << "bitlk-aes-xts-128-startup-key"
            << "Type its recovery key or its password, or choose its startup key file (.BEK), to "
               "read it."
            << "294BC732"
            << "294BC732-F82F-404C-A2CE-D1094ED59506";
    }

    void dialogNamesTheVolumeAndItsKey() {
        QFETCH(QString, image);
        QFETCH(QString, give);
        QFETCH(QString, id);
        QFETCH(QString, guid);
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Image(image))})), int(StartUp::WindowShown));
        View view;
        ModalDriver driver({ViewThenCancel(view)});
        rig.Choose(1);
        QCOMPARE(driver.seen.size(), std::size_t{1});
        const SeenModal& dialog = driver.seen[0];
        QCOMPARE(dialog.title, QString("Pondrake"));
        QVERIFY(dialog.parentShown);
        QCOMPARE(view.echo, QLineEdit::Password);
        QCOMPARE(view.nameTip, Image(image));
        QVERIFY2(view.name.endsWith(" is locked with BitLocker."), qPrintable(view.name));
        QCOMPARE(view.give, give);
        QCOMPARE(view.id, "Recovery key ID: " + id);
        QCOMPARE(view.idTip, guid);
        for (const char* where :
             {"48 digits", "https://account.microsoft.com/devices/recoverykey", "Microsoft account",
              "printout", "saved when BitLocker", "IT department"})
            QVERIFY2(view.where.contains(QLatin1String(where)), where);
    }

    // Made for each set of protectors: only what the volume takes is asked
    // for, and "recovery key" is said only of a volume that has one.
    void askedForWhatItTakes_data() {
        QTest::addColumn<QString>("protectors");
        QTest::addColumn<QString>("give");
        QTest::addColumn<QString>("fieldLabel");  // empty: no field
        QTest::newRow("password, recovery key")
            << "password recovery key"
            << "Type its recovery key or its password to read it."
            << "Recovery key or password:";
        QTest::newRow("recovery key") << "recovery key"
                                      << "Type its recovery key to read it."
                                      << "Recovery key:";
        QTest::newRow("password") << "password"
                                  << "Type its password to read it."
                                  << "Password:";
        QTest::newRow("recovery key, startup key")
            << "recovery key startup key"
            << "Type its recovery key, or choose its startup key file (.BEK), to read it."
            << "Recovery key:";
        QTest::newRow("startup key") << "startup key"
                                     << "Choose its startup key file (.BEK) to read it."
                                     << "";
    }

    void askedForWhatItTakes() {
        QFETCH(QString, protectors);
        QFETCH(QString, give);
        QFETCH(QString, fieldLabel);
        const disk::LockedVolume volume = Volume(protectors);
        KeyDialog dialog(nullptr, volume);
        const View view = ViewOf(&dialog);
        QCOMPARE(view.give, give);
        QCOMPARE(view.fieldLabel, fieldLabel);
        QCOMPARE(view.field, !fieldLabel.isEmpty());
        QCOMPARE(view.id.isEmpty(), !volume.recoveryKey);
        QCOMPARE(view.all.contains("recovery key", Qt::CaseInsensitive), volume.recoveryKey);
        QVERIFY(!view.all.contains("recovery password", Qt::CaseInsensitive));
        QCOMPARE(view.where.contains(".BEK file"), volume.startupKey);
        auto* keyFile = dialog.findChild<QPushButton*>("keyFile");
        QVERIFY(keyFile->isVisibleTo(&dialog));
        // Enter takes what is typed, or, with nothing to type, opens the file dialog.
        QCOMPARE(keyFile->isDefault(), fieldLabel.isEmpty());
    }

    // A volume nothing given here unlocks (a TPM's) is not asked about.
    void nothingToGiveAsksNothing() {
        QWidget window;
        ModalDriver driver({});
        disk::LockedVolume tpm = Volume("");
        QVERIFY(!KeyPrompt(window)(tpm));
        QVERIFY(driver.seen.empty());
    }

    // Each answer to the dialog after the volume was chosen from the menu:
    // the dialogs and boxes that follow, what the last dialog said, and what
    // the window shows after.
    void answers_data() {
        QTest::addColumn<QList<QString>>("keys");  // empty: Cancel
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QString>("lastDialogSays");  // empty: nothing checked
        QTest::addColumn<bool>("unlocked");           // a box says it is damaged
        const QString dialog = "QDialog", box = "box";
        const QString wrong = "The password does not unlock " + Trimmed() + ".";
        QTest::newRow("password") << QList<QString>{kPassword} << QStringList{dialog, box} << ""
                                  << true;
        QTest::newRow("recovery key")
            << QList<QString>{kRecoveryKey} << QStringList{dialog, box} << "" << true;
        // Typed over the wrong key, which comes back selected.
        QTest::newRow("wrong, then right") << QList<QString>{"not it", kPassword}
                                           << QStringList{dialog, dialog, box} << wrong << true;
        QTest::newRow("cancel") << QList<QString>{""} << QStringList{dialog} << "" << false;
        QTest::newRow("wrong, then cancel")
            << QList<QString>{"not it", ""} << QStringList{dialog, dialog} << wrong << false;
    }

    void answers() {
        QFETCH(QList<QString>, keys);
        QFETCH(QStringList, kinds);
        QFETCH(QString, lastDialogSays);
        QFETCH(bool, unlocked);
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Trimmed())})), int(StartUp::WindowShown));
        std::vector<ModalDriver::Action> actions;
        for (const QString& key : keys)
            actions.push_back(key.isEmpty() ? ModalDriver::Action(ModalDriver::Cancel)
                                            : ModalDriver::TypeKey(key));
        actions.push_back(ModalDriver::ClickOk);
        ModalDriver driver(actions);
        rig.Choose(1);
        QCOMPARE(Kinds(driver.seen), kinds);
        if (!lastDialogSays.isEmpty())
            QVERIFY2(driver.seen[kinds.lastIndexOf("QDialog")].text.contains(lastDialogSays),
                     qPrintable(driver.seen[kinds.lastIndexOf("QDialog")].text));
        if (unlocked)
            QVERIFY2(driver.seen.back().text.startsWith(Damaged()),
                     qPrintable(driver.seen.back().text));
        // Neither a damaged volume nor one left locked takes the answer's place.
        QCOMPARE(ShownBy(rig), kPrefixShown);
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        QVERIFY(menu->actions().at(0)->isChecked());
    }

    // A wrong key comes back hidden and selected, to be corrected or typed
    // over; Show shows it. Once cancelled, the volume asked about again
    // starts from an empty field.
    void wrongKeyComesBack() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Trimmed())})), int(StartUp::WindowShown));
        View again, shown, later;
        ModalDriver driver({ModalDriver::TypeKey("not it"),
                            [&](QWidget* modal) {
                                again = ViewOf(modal);
                                modal->findChild<QCheckBox*>("show")->click();
                                ViewThenCancel(shown)(modal);
                            },
                            ViewThenCancel(later)});
        rig.Choose(1);
        QCOMPARE(again.reason, "The password does not unlock " + Trimmed() + ".");
        QCOMPARE(again.typed, QString("not it"));
        QCOMPARE(again.selected, QString("not it"));
        QCOMPARE(again.echo, QLineEdit::Password);
        QCOMPARE(shown.echo, QLineEdit::Normal);
        QCOMPARE(shown.typed, QString("not it"));
        rig.Choose(1);
        QCOMPARE(Kinds(driver.seen), (QStringList{"QDialog", "QDialog", "QDialog"}));
        QCOMPARE(later.typed, QString());
        QCOMPARE(later.reason, QString());
    }

    // A key file chosen with the button, in the window: its key unlocks the
    // volume; a startup key of another volume asks again, nothing typed.
    void keyFileUnlocks_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("startup key")
            << Image("bitlk-aes-xts-128-startup-key") << InBitLocker(kStartupKey) << true;
        QTest::newRow("recovery key file") << Trimmed() << recoveryKeyFile_ << true;
        QTest::newRow("another volume's startup key")
            << Image("bitlk-aes-xts-128-startup-key") << InBitLocker(kOtherStartupKey) << false;
    }

    void keyFileUnlocks() {
        QFETCH(QString, image);
        QFETCH(QString, file);
        QFETCH(bool, unlocked);
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(image)})), int(StartUp::WindowShown));
        View again;
        ModalDriver driver(
            {PressLater("keyFile"), ModalDriver::Choose(file),
             unlocked ? ModalDriver::Action(ModalDriver::ClickOk) : ViewThenCancel(again)});
        rig.Choose(1);
        QCOMPARE(Kinds(driver.seen),
                 (QStringList{"QDialog", "dialog", unlocked ? "box" : "QDialog"}));
        QCOMPARE(driver.seen[1].nameFilters,
                 (QStringList{"BitLocker keys (*.BEK *.bek *.TXT *.txt)", "All files (*)"}));
        if (unlocked) {
            QVERIFY2(driver.seen.back().text.startsWith(Damaged(image)),
                     qPrintable(driver.seen.back().text));
        } else {
            QVERIFY2(again.reason.contains(kOtherStartupKey), qPrintable(again.reason));
            QCOMPARE(again.typed, QString());
        }
        QCOMPARE(ShownBy(rig), kPrefixShown);
    }

    // A key file chosen with the button or dropped on the dialog: the key it
    // holds answers the dialog; one that holds none says why, and the
    // dialog stays open with what was typed.
    void keyFileAnswers_data() {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<QString>("file");  // empty: the file dialog cancelled
        QTest::addColumn<int>("kind");      // None: the dialog stays open
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");
        const QString startup = InBitLocker(kStartupKey);
        for (const bool drop : {false, true}) {
            const char* way = drop ? "dropped" : "chosen";
            QTest::addRow("%s startup key", way) << drop << startup << int(Kind::StartupKey) << ""
                                                 << "";
            QTest::addRow("%s recovery key file", way)
                << drop << recoveryKeyFile_ << int(Kind::RecoveryPassword) << kRecoveryKey << "";
            QTest::addRow("%s empty file", way)
                << drop << emptyFile_ << int(Kind::None) << ""
                << "The key file " + emptyFile_ + " could not be read: it is empty.";
        }
        QTest::newRow("file dialog cancelled") << false << "" << int(Kind::None) << ""
                                               << "";
        QTest::newRow("dropped stick with two volumes' keys")
            << true << stick_ << int(Kind::RecoveryPassword) << kRecoveryKey << "";
    }

    void keyFileAnswers() {
        QFETCH(bool, drop);
        QFETCH(QString, file);
        QFETCH(int, kind);
        QFETCH(QString, value);
        QFETCH(QString, reason);
        KeyDialog dialog(nullptr, Volume("password recovery key startup key"));
        dialog.show();
        ModalDriver::Type(dialog.Field(), "typed");
        ModalDriver driver({file.isEmpty() ? ModalDriver::Action(ModalDriver::Cancel)
                                           : ModalDriver::Choose(file)});
        if (drop) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(file)});
            const QPoint at(5, 5);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&dialog, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&dialog, &dropped);
            QVERIFY(driver.seen.empty());
        } else {
            dialog.findChild<QPushButton*>("keyFile")->click();
            QCOMPARE(Kinds(driver.seen), QStringList{"dialog"});
        }
        const View view = ViewOf(&dialog);
        QCOMPARE(view.reason, reason);
        if (kind == int(Kind::None)) {
            QVERIFY(dialog.isVisible());
            QCOMPARE(view.typed, QString("typed"));
            return;
        }
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        const disk::BitLockerKey key = dialog.TakeKey();
        QCOMPARE(int(key.kind), kind);
        if (!value.isEmpty())
            QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.value.data()),
                                qsizetype(key.value.size())),
                     value.toLatin1());
        if (key.identifier)
            QCOMPARE(QString::fromStdString(disk::GuidText(*key.identifier)), kKeyId);
    }

    // What is typed as a recovery key is checked as it is typed: the group
    // that is wrong is named at once. Without a password, Unlock waits for
    // a whole recovery key; with one, digits may be the password.
    void recoveryKeyAsTyped_data() {
        QTest::addColumn<QString>("protectors");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("unlock");
        const QString mistyped = "235818-357951-253978";
        const QString group3 = "Group 3 is mistyped (each group is divisible by 11).";
        const QString other = "It holds a character that is no digit, dash or space.";
        const QString arabic = InDigits(QString(kRecoveryKey).replace('-', QChar(0xA0)), 0x0660);
        QTest::newRow("group 3 mistyped") << "recovery key" << mistyped << group3 << false;
        QTest::newRow("group 3 mistyped, with a password")
            << "password recovery key" << mistyped << group3 << true;
        QTest::newRow("half typed") << "recovery key"
                                    << "235818-357951-25"
                                    << "" << false;
        QTest::newRow("whole") << "recovery key" << kRecoveryKey << "" << true;
        QTest::newRow("more than 8 groups")
            << "recovery key" << QString(kRecoveryKey) + "-1"
            << "It has more than 8 groups (a recovery key has 8 of 6 digits)." << false;
        QTest::newRow("Arabic-Indic digits, no-break spaces")
            << "recovery key" << arabic << "" << true;
        QTest::newRow("Arabic-Indic digits, group 3 mistyped")
            << "recovery key" << InDigits(mistyped, 0x0660) << group3 << false;
        QTest::newRow("letters") << "recovery key"
                                 << "not it" << other << false;
        QTest::newRow("letters, with a password") << "password recovery key"
                                                  << "not it"
                                                  << "" << true;
        QTest::newRow("digits, with a password")
            << "password recovery key"
            << "123456"
            << "Group 1 is mistyped (each group is divisible by 11)." << true;
    }

    void recoveryKeyAsTyped() {
        QFETCH(QString, protectors);
        QFETCH(QString, typed);
        QFETCH(QString, problem);
        QFETCH(bool, unlock);
        KeyDialog dialog(nullptr, Volume(protectors));
        QVERIFY(!ViewOf(&dialog).unlock);
        ModalDriver::Type(dialog.Field(), typed);
        View view = ViewOf(&dialog);
        QCOMPARE(view.problem, problem);
        QCOMPARE(view.unlock, unlock);
        // Put right, it says no more.
        dialog.Field()->selectAll();
        ModalDriver::Type(dialog.Field(), kRecoveryKey);
        view = ViewOf(&dialog);
        QCOMPARE(view.problem, QString());
        QVERIFY(view.unlock);
    }

    // The name elided in its middle to the dialog's width, never widening
    // it; whole in the tooltip, and on the line where there is room. The
    // reason that names it is wrapped, the name elided in it where it is
    // longer than a line.
    void nameFitsTheWidth_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<bool>("wholeInReason");
        const QString image = "/media/evidence/image_of_dead_laptop_from_accounting_2019.vhdx#3";
        const QString longer =
            "/media/evidence/image_of_the_dead_laptop_from_accounting_in_2019_"
            "second_copy.vhdx#3";
        QTest::newRow("long, narrow") << image << 460 << false << true;
        QTest::newRow("long, wide") << image << 1200 << true << true;
        QTest::newRow("longer than a line") << longer << 460 << false << false;
        QTest::newRow("short") << "/dev/sdb3" << 460 << true << true;
    }

    void nameFitsTheWidth() {
        QFETCH(QString, name);
        QFETCH(int, width);
        QFETCH(bool, whole);
        QFETCH(bool, wholeInReason);
        disk::LockedVolume volume = Volume("password", name.toStdString());
        volume.reason = "the password does not unlock " + volume.name;
        KeyDialog dialog(nullptr, volume);
        ShowAt(dialog, width);
        QCOMPARE(dialog.width(), width);
        QVERIFY(dialog.minimumSizeHint().width() <= 460);
        auto* line = dialog.findChild<QLabel*>("volume");
        QCOMPARE(line->toolTip(), name);
        const QString text = line->text();
        QVERIFY2(line->fontMetrics().horizontalAdvance(text) <= line->contentsRect().width(),
                 qPrintable(text));
        if (whole) {
            QCOMPARE(text, name + " is locked with BitLocker.");
        } else {
            // Both ends kept: the folder, and the partition's number.
            QVERIFY2(text.startsWith("/media/") && text.contains(QChar(0x2026)) &&
                         text.endsWith(".vhdx#3 is locked with BitLocker."),
                     qPrintable(text));
        }
        auto* reason = dialog.findChild<QLabel*>("reason");
        const QString said = "The password does not unlock " + name + ".";
        QCOMPARE(reason->text() == said, wholeInReason);
        QCOMPARE(reason->toolTip(), wholeInReason ? QString() : said);
    }

    // A key that unlocked the volume once unlocks it again unasked.
    void aKeyTypedServesAgain() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Trimmed())})), int(StartUp::WindowShown));
        {
            ModalDriver driver({ModalDriver::TypeKey(kPassword), ModalDriver::ClickOk});
            rig.Choose(1);
            QCOMPARE(Kinds(driver.seen), (QStringList{"QDialog", "box"}));
        }
        ModalDriver driver({ModalDriver::ClickOk});
        rig.Choose(1);
        QCOMPARE(Kinds(driver.seen), QStringList{"box"});
        QVERIFY(driver.seen[0].text.startsWith(Damaged()));
    }

    void droppedOrOpened_data() {
        QTest::addColumn<bool>("drop");
        QTest::newRow("dropped") << true;
        QTest::newRow("opened") << false;
    }

    // Told a disk by its bytes, it is asked for as one chosen from the menu:
    // cancelled, then unlocked.
    void droppedOrOpened() {
        QFETCH(bool, drop);
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix()})), int(StartUp::WindowShown));
        std::vector<ModalDriver::Action> actions;
        QStringList kinds;
        for (const ModalDriver::Action& answer :
             {ModalDriver::Action(ModalDriver::Cancel), ModalDriver::TypeKey(kPassword)}) {
            if (!drop) actions.push_back(ModalDriver::Choose(Trimmed())), kinds << "dialog";
            actions.push_back(answer);
            kinds << "QDialog";
        }
        actions.push_back(ModalDriver::ClickOk);
        kinds << "box";
        ModalDriver driver(actions);
        const auto read = [&] {
            if (drop) return rig.Drop(Trimmed());
            std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
            menu->actions().last()->trigger();
        };
        read();
        QCOMPARE(ShownBy(rig), kPrefixShown);
        read();
        QCOMPARE(Kinds(driver.seen), kinds);
        QVERIFY(driver.seen.back().text.startsWith(Damaged()));
        QCOMPARE(ShownBy(rig), kPrefixShown);
    }

    // Named at start-up, before the window is shown: the dialog has no
    // window over which to open; Cancel ends the start-up with why.
    void atStartUp_data() {
        QTest::addColumn<QString>("key");  // empty: Cancel
        QTest::addColumn<QString>("box");
        QTest::newRow("key") << kPassword << Damaged();
        QTest::newRow("cancel") << "" << Trimmed() + " stays locked: no key was given to unlock it";
    }

    void atStartUp() {
        QFETCH(QString, key);
        QFETCH(QString, box);
        SourcesRig rig;
        ModalDriver driver(
            {key.isEmpty() ? ModalDriver::Action(ModalDriver::Cancel) : ModalDriver::TypeKey(key),
             ModalDriver::ClickOk});
        QCOMPARE(int(rig.Start({Locked(Trimmed())})), int(StartUp::FatalMessage));
        QCOMPARE(Kinds(driver.seen), (QStringList{"QDialog", "box"}));
        QVERIFY(!driver.seen[0].parentShown);
        QVERIFY2(driver.seen[1].text.startsWith(box), qPrintable(driver.seen[1].text));
        QVERIFY(!rig.host.window().isVisible());
    }

    // A volume filled with the sample tree: read once unlocked, and named as
    // the Windows installation it holds, chosen from the menu or at start-up.
    void filledVolumeIsRead_data() {
        QTest::addColumn<bool>("atStartUp");
        QTest::newRow("from the menu") << false;
        QTest::newRow("at start-up") << true;
    }

    void filledVolumeIsRead() {
        QFETCH(bool, atStartUp);
        if (!QFile::exists(Filled())) QSKIP("no BitLocker volume filled with a Windows tree");
        SourcesRig rig;
        ModalDriver driver({ModalDriver::TypeKey("not it"), ModalDriver::TypeKey(kPassword)});
        if (atStartUp) {
            QCOMPARE(int(rig.Start({Locked(Filled()), Prefix()})), int(StartUp::WindowShown));
        } else {
            QCOMPARE(int(rig.Start({Prefix(), Locked(Filled())})), int(StartUp::WindowShown));
            rig.Choose(1);
        }
        QCOMPARE(Kinds(driver.seen), (QStringList{"QDialog", "QDialog"}));
        QCOMPARE(ShownBy(rig), (Shown{"400-87654321", Filled() + " (Windows)"}));
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        const int at = atStartUp ? 0 : 1;
        QCOMPARE(menu->actions().at(at)->text(), Filled() + " (Windows)");
        QVERIFY(menu->actions().at(at)->isChecked());
    }

    // What was typed goes into the key and out of the field.
    void takeKey_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("kind");
        QTest::newRow("password") << QString::fromUtf8("p\xc3\xa4ss w0rd") << int(Kind::Password);
        QTest::newRow("recovery key") << kRecoveryKey << int(Kind::RecoveryPassword);
    }

    void takeKey() {
        QFETCH(QString, typed);
        QFETCH(int, kind);
        KeyDialog dialog(nullptr, Volume("password recovery key"));
        ModalDriver::Type(dialog.Field(), typed);
        const disk::BitLockerKey key = dialog.TakeKey();
        QCOMPARE(int(key.kind), kind);
        const QByteArray utf8 = typed.toUtf8();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(key.value.data()),
                            qsizetype(key.value.size())),
                 utf8);
        QVERIFY(dialog.Field()->text().isEmpty());
        dialog.Field()->undo();
        QVERIFY(dialog.Field()->text().isEmpty());
    }
};

}  // namespace pondrake::test

QTEST_MAIN(pondrake::test::KeyDialogTest)
#include "KeyDialogTest.moc"
