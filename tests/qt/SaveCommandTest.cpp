// The save command end to end: the real message boxes, the real (non-native)
// file dialog driven by the test, and the bytes on disk.
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "ModalDriver.h"
#include "Privileges.h"
#include "QtRig.h"

namespace pondrake::test {
namespace {

// Returns the whole file, or the marker bytes "(missing)" when it cannot be opened, so an absent
// file can be checked with the same QCOMPARE as a written one.
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Replaces the file's contents. A failed open is recorded by QVERIFY, which returns from Put only,
// so the calling case keeps running.
void Put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

}  // namespace

// Each private slot is one case run by QTEST_MAIN in declaration order. Each case builds its own
// rig, so only dir_ carries over from one case to the next.
class SaveCommandTest : public QObject {
    Q_OBJECT

    // Starts the window on an installed registry and presses the save button with
    // the modal windows answered by the actions.
    std::vector<SeenModal> Press(const QString& userName, std::vector<ModalDriver::Action> actions,
                                 const std::u16string& serial = u"400-12345678") {
        // The rig is local, so the window and its registry last only for this one press. The
        // driver is declared after it and is destroyed first.
        QtRig rig;
        rig.Installed(u"7.0", serial);
        // QCOMPARE returns from its enclosing function on failure, and Press must return a vector.
        // Inside the lambda the failure returns from the lambda only, and Press carries on.
        [&] { QCOMPARE(int(rig.Start()), 0); }();
        static_cast<QLineEdit*>(rig.window.Control(role::UserName))->setText(userName);
        // The driver polls from before the click. The command's modal windows run their own event
        // loops, in which the driver's timer fires, so every modal has been answered and recorded
        // once click returns.
        ModalDriver driver(std::move(actions));
        rig.window.SaveButton()->click();
        return driver.seen;
    }

    // Builds the error box's expected text, for example "The serial was not saved to /dev/full", a
    // newline, then "No space left on device".
    static QString NotSaved(const QString& path, const char* reason) {
        return QStringLiteral("The serial was not saved to ") + path + QLatin1Char('\n') +
               QLatin1String(reason);
    }

    // dir_ is shared by every case for the whole run, which is why the cases use different file
    // names, such as a.txt, b.txt and c.txt.
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        // If the folder cannot be made, a failure in initTestCase stops every case from running.
        QVERIFY(dir_.isValid());
        // Lets the unprivileged cases reach their folders.
        QVERIFY(QFile::setPermissions(
            dir_.path(), QFile::permissions(dir_.path()) | QFile::ExeOther | QFile::ReadOther));
    }

    // A single space counts as a user name here, since the dialog opens, while the empty name in
    // outcomes opens none. The actions cancel the dialog and then confirm the "File not save" box,
    // so two modals are expected.
    void dialogOpensWithTheCommandsSettings() {
        const auto seen = Press(QStringLiteral(" "), {ModalDriver::Cancel, ModalDriver::ClickOk});
        QCOMPARE(seen.size(), 2u);
        QCOMPARE(seen[0].kind, QStringLiteral("dialog"));
        QCOMPARE(seen[0].title, QStringLiteral("Enter filename"));
        QCOMPARE(seen[0].acceptMode, QFileDialog::AcceptSave);
        QCOMPARE(seen[0].nameFilters, QStringList{QStringLiteral("TXT Files (*.TXT)")});
        // The dialog must not ask before replacing a file, which
        // existingFileIsReplacedWithoutAsking checks end to end.
        QVERIFY(seen[0].options.testFlag(QFileDialog::DontConfirmOverwrite));
        QCOMPARE(seen[0].directory, QCoreApplication::applicationDirPath());
        QCOMPARE(seen[0].fileName, QStringLiteral("InventorSerial.txt"));
        // The dialog opens over the main window while that window is still visible.
        QVERIFY(seen[0].parentShown);
    }

    // Each row gives the modal windows in the order they open: the file dialog, if any, then a
    // box, if any. An empty box means none.
    void outcomes_data() {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<int>("answer");  // -1 no dialog, 0 cancel, 1 the file name
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no user name")
            << "" << -1 << "a.txt"
            << "Please enter a username for Plorvex" << QByteArray("(missing)");
        QTest::newRow("cancelled") << "me" << 0 << "b.txt"
                                   << "File not save" << QByteArray("(missing)");
        QTest::newRow("saved") << "me" << 1 << "c.txt"
                               << "" << QByteArray("400-12345678\r\n");
        QTest::newRow("no extension added") << "me" << 1 << "serial"
                                            << "" << QByteArray("400-12345678\r\n");
    }

    void outcomes() {
        QFETCH(QString, userName);
        QFETCH(int, answer);
        QFETCH(QString, fileName);
        QFETCH(QString, box);
        QFETCH(QByteArray, bytes);
        // The path lies in dir_ even for rows that open no dialog, so that Read returning
        // "(missing)" shows nothing was written.
        const QString path = dir_.filePath(fileName);
        // One action is added for each modal expected, in the order they open. A modal beyond them
        // would be recorded as unexpected and would make the sizes at 289 differ. For example,
        // "cancelled" gives Cancel and then ClickOk, two in all.
        std::vector<ModalDriver::Action> actions;
        if (answer == 0) actions.push_back(ModalDriver::Cancel);
        if (answer == 1) actions.push_back(ModalDriver::Choose(path));
        if (!box.isEmpty()) actions.push_back(ModalDriver::ClickOk);

        const auto seen = Press(userName, actions);
        QCOMPARE(seen.size(), actions.size());
        // seen[0] is the file dialog only in rows that answered one. In the "no user name" row,
        // seen[0] is the box.
        if (answer >= 0) QCOMPARE(seen[0].kind, QStringLiteral("dialog"));
        if (!box.isEmpty()) {
            QCOMPARE(seen.back().kind, QStringLiteral("box"));
            QCOMPARE(seen.back().title, QStringLiteral("Pondrake"));
            QCOMPARE(seen.back().text, box);
            QCOMPARE(seen.back().icon, QMessageBox::NoIcon);
            QCOMPARE(seen.back().buttons, QStringList{QStringLiteral("OK")});
        }
        QCOMPARE(Read(path), bytes);
        // For "c.txt" this checks that "c.txt.txt" is absent, and for "serial" that "serial.txt"
        // is absent.
        QVERIFY(!QFile::exists(path + ".txt"));
    }

    // Each row makes the write fail a different way, and the box must report the system's reason.
    void failedSaves_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("before");  // empty: no file
        // The ro folder has no write bit for anyone, and the case runs unprivileged so that root's
        // rights cannot bypass the bits.
        QTest::newRow("read-only folder") << "ro/serial.txt"
                                          << "Permission denied" << QByteArray();
        // Writes to /dev/full fail for lack of space.
        QTest::newRow("full disk") << "/dev/full"
                                   << "No space left on device" << QByteArray();
        // The old file is written first, and then the 4-byte size limit at 333 makes writing the
        // longer serial fail.
        QTest::newRow("existing file survives") << "kept.txt"
                                                << "File too large" << QByteArray("old serial\r\n");
    }

    void failedSaves() {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFETCH(QByteArray, before);
        // Each row gets its own subfolder, so the leftover count at 344 sees only that row's
        // files.
        const QTemporaryDir row(dir_.filePath(QStringLiteral("row-XXXXXX")));
        // Gives the row folder the same permissions as dir_, which initTestCase opened to others,
        // so the unprivileged user can reach ro inside it.
        QVERIFY(QFile::setPermissions(row.path(), QFile::permissions(dir_.path())));
        // The absolute target /dev/full is used as it is. Every other target lies inside the row
        // folder.
        const QString path = target.startsWith('/') ? target : row.filePath(target);
        if (target.startsWith(QLatin1String("ro/"))) {
            QVERIFY(QDir(row.path()).mkdir(QStringLiteral("ro")));
            QVERIFY(QFile::setPermissions(row.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner |
                                                                  QFile::ReadOther |
                                                                  QFile::ExeOther));
        }
        // An empty before means no file exists when the save runs.
        if (!before.isEmpty()) Put(path, before);

        std::vector<SeenModal> seen;
        {
            // The privileges are dropped only for the ro row. Both this and the size limit live
            // only to the end of the block, so the checks below run without them.
            std::optional<Unprivileged> nobody;
            if (target.startsWith(QLatin1String("ro/"))) nobody.emplace();
            // The limit applies only when an old file exists. The serial passed below is longer
            // than four bytes, so the write goes past the limit.
            FileSizeLimit limit(before.isEmpty() ? RLIM_INFINITY : 4);
            seen = Press(QStringLiteral("me"), {ModalDriver::Choose(path), ModalDriver::ClickOk},
                         u"a serial longer than four bytes");
        }
        QCOMPARE(seen.size(), 2u);
        QCOMPARE(seen[1].title, QStringLiteral("Pondrake"));
        // NotSaved takes a C string, so the reason is passed as Latin-1 bytes.
        QCOMPARE(seen[1].text, NotSaved(path, reason.toLatin1().constData()));
        // A failed save leaves the old file's bytes exactly as they were.
        if (!before.isEmpty()) QCOMPARE(Read(path), before);
        if (target.startsWith(QLatin1String("ro/"))) QVERIFY(!QFile::exists(path));
        // No temporary file stays behind.
        const QFileInfo info(path);
        // /dev is skipped because its files do not belong to the test. The Hidden flag makes a
        // dot-named leftover count too. The count is 0, or 1 for the kept file.
        if (info.absolutePath() != QLatin1String("/dev"))
            QCOMPARE(QDir(info.absolutePath()).entryList(QDir::Files | QDir::Hidden).size(),
                     before.isEmpty() ? 0 : 1);
    }

    // The longer old file must be replaced without a confirming modal, so only the dialog is seen.
    // The write is in the Windows-1252 code page, so the serial's first letter becomes the single
    // byte 0xC9, and the result is shorter than the old contents.
    void existingFileIsReplacedWithoutAsking() {
        const QString path = dir_.filePath(QStringLiteral("replace.TXT"));
        Put(path, "an older and longer serial\r\n");
        const auto seen = Press(QStringLiteral("me"), {ModalDriver::Choose(path)}, u"\u00C9-1");
        QCOMPARE(seen.size(), 1u);
        QCOMPARE(Read(path), QByteArray("\xC9-1\r\n"));
    }

    // The first press saves to another folder. The second press's dialog, seen[1], must still open
    // on the program folder with the default name. Cancelling it brings the "File not save" box,
    // for three modals in all.
    void initialNameIsNotRemembered() {
        const QString elsewhere = dir_.filePath(QStringLiteral("elsewhere.txt"));
        QtRig rig;
        rig.Installed(u"7.0", u"1");
        rig.Start();
        static_cast<QLineEdit*>(rig.window.Control(role::UserName))->setText("me");
        ModalDriver driver(
            {ModalDriver::Choose(elsewhere), ModalDriver::Cancel, ModalDriver::ClickOk});
        rig.window.SaveButton()->click();
        rig.window.SaveButton()->click();
        QCOMPARE(driver.seen.size(), 3u);
        QCOMPARE(driver.seen[1].directory, QCoreApplication::applicationDirPath());
        QCOMPARE(driver.seen[1].fileName, QStringLiteral("InventorSerial.txt"));
    }

    // Only c.doc must be left out. a.txt is listed beside b.TXT even though the filter is written
    // "*.TXT".
    void filterMatchesTxtInAnyCase() {
        QTemporaryDir files;
        for (const char* name : {"a.txt", "b.TXT", "c.doc"}) Put(files.filePath(name), "x");
        QStringList listed;
        Press(QStringLiteral("me"),
              {[&](QWidget* modal) {
                   auto* dialog = static_cast<QFileDialog*>(modal);
                   auto* model = dialog->findChild<QFileSystemModel*>();
                   // The model says when it has read the whole folder; a file
                   // wrongly shown is in it by then, however slow the machine.
                   const QString wanted = QFileInfo(files.path()).canonicalFilePath();
                   // Both the flag and the connection's context object are local to the action.
                   // Destroying watch when the lambda returns disconnects the signal, so the model
                   // cannot call into a lambda that no longer exists.
                   bool loaded = false;
                   QObject watch;
                   QObject::connect(
                       model, &QFileSystemModel::directoryLoaded, &watch, [&](const QString& path) {
                           // Canonical paths resolve symlinks, so the folder still matches when
                           // the model reports it under another spelling.
                           loaded = loaded || QFileInfo(path).canonicalFilePath() == wanted;
                       });
                   dialog->setDirectory(files.path());
                   // qWaitFor keeps processing events while it waits, which lets the model load
                   // the folder and send the signal.
                   QVERIFY(QTest::qWaitFor([&] { return loaded; }, kHangGuardMs));
                   const QModelIndex folder = model->index(files.path());
                   // The names are read from the dialog's file system model, as rows under the
                   // folder's index.
                   for (int row = 0; row < model->rowCount(folder); ++row)
                       listed << model->index(row, 0, folder).data().toString();
                   // Cancelling the dialog brings the "File not save" box, which the second action
                   // confirms.
                   ModalDriver::Cancel(modal);
               },
               ModalDriver::ClickOk});
        // The model's order is not fixed, so the names are sorted before the compare.
        listed.sort();
        QCOMPARE(listed, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.TXT")}));
    }

    // ProgramFolder gives the program's folder when it is writable and the home folder otherwise.
    // Run as root, the case also drops privileges, so that root's build folder is not writable and
    // home is expected.
    void programFolderFallsBackToHome() {
        QtPlatform platform;
        const QString folder = QCoreApplication::applicationDirPath();
        const bool writable = QFileInfo(folder).isWritable();
        QCOMPARE(QString::fromStdU16String(platform.ProgramFolder()),
                 writable ? folder : QDir::homePath());
        if (::geteuid() != 0) return;
        Unprivileged nobody;  // the build folder is root's
        QCOMPARE(QString::fromStdU16String(platform.ProgramFolder()), QDir::homePath());
    }

    void emptyNameIsNotAccepted() {
        // Qt's dialog keeps itself open on an empty name; cancelling then
        // is the only way out.
        const auto seen = Press(QStringLiteral("me"), {[](QWidget* modal) {
                                                           // With an empty name, accept leaves the dialog open,
                                                           // which the next line checks before cancelling.
                                                           ModalDriver::Choose(QString())(modal);
                                                           QVERIFY(modal->isVisible());
                                                           ModalDriver::Cancel(modal);
                                                       },
                                                       ModalDriver::ClickOk});
        QCOMPARE(seen.size(), 2u);
        // The cancel leads to the same box as any other cancel.
        QCOMPARE(seen[1].text, QStringLiteral("File not save"));
    }
};

}  // namespace pondrake::test

QTEST_MAIN(pondrake::test::SaveCommandTest)
#include "SaveCommandTest.moc"
