// A volume locked with BitLocker, read in the window: its key asked in a
// dialog whether the volume was chosen from the menu, dropped, opened or
// named at start-up; a wrong key asks again with the reason, Cancel goes
// back to the answer shown. The volumes Windows made have their data area
// trimmed: once unlocked, such a volume reads as damaged, which tells an
// unlocked volume from a locked one. A volume filled with the sample tree,
// where its fixture has made one, is read to its serial.
#include <QLineEdit>
#include <QtTest>

#include "KeyDialog.h"
#include "ModalDriver.h"
#include "SourcesRig.h"

namespace pondrake::test {
namespace {

constexpr char kPassword[] = "anaconda";
constexpr char kRecoveryPassword[] = "235818-357951-253979-013365-241120-245575-342914-591910";

QString Trimmed() { return qEnvironmentVariable("PONDRAKE_BITLOCKER") + "/bitlk-aes-xts-128.img"; }
QString Filled() {
    return qEnvironmentVariable("PONDRAKE_BITLOCKER_FILLED") + "/aes-xts-128/aes-xts-128.img";
}
Source Locked(const QString& path) { return {Source::Kind::BitLocker, path.toStdString()}; }
QString Damaged() { return Trimmed() + " is damaged: "; }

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

}  // namespace

class KeyDialogTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        EnsureFontFamily(kForm1Layout.font);
        if (!QFile::exists(Trimmed())) QSKIP("the BitLocker volumes are not unpacked");
    }

    void menuNamesALockedVolume() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Trimmed())})), int(StartUp::WindowShown));
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        QCOMPARE(menu->actions().at(1)->text(), Trimmed() + " (locked with BitLocker)");
    }

    void dialogNamesTheVolumeAndWhereItsKeyIs() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Locked(Trimmed())})), int(StartUp::WindowShown));
        ModalDriver driver({ModalDriver::Cancel});
        rig.Choose(1);
        QCOMPARE(driver.seen.size(), std::size_t{1});
        const SeenModal& dialog = driver.seen[0];
        QCOMPARE(dialog.title, QString("Pondrake"));
        QCOMPARE(dialog.echo, QLineEdit::Password);
        QVERIFY(dialog.parentShown);
        QVERIFY2(dialog.text.startsWith(Trimmed() + " is locked with BitLocker."),
                 qPrintable(dialog.text));
        for (const char* where :
             {"https://account.microsoft.com/devices/recoverykey", "Microsoft account", "printout",
              "saved when BitLocker", "IT department"})
            QVERIFY2(dialog.text.contains(QLatin1String(where)), where);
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
        QTest::newRow("recovery password")
            << QList<QString>{kRecoveryPassword} << QStringList{dialog, box} << "" << true;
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
        QTest::newRow("password") << QString::fromUtf8("p\xc3\xa4ss w0rd")
                                  << int(disk::BitLockerKey::Kind::Password);
        QTest::newRow("recovery password")
            << kRecoveryPassword << int(disk::BitLockerKey::Kind::RecoveryPassword);
    }

    void takeKey() {
        QFETCH(QString, typed);
        QFETCH(int, kind);
        KeyDialog dialog(nullptr, "/dev/sdb3", "");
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
