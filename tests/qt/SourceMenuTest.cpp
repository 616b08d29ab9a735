// The window says where its answer comes from and reads another source:
// from its context menu, the open dialog, or a file dropped on it.
#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <filesystem>

#include "ModalDriver.h"
#include "SourcesRig.h"

namespace pondrake::test {
namespace {

// A prefix at a path that does not exist. menuChoice shows the window reporting it as not
// installed.
Source Tree() { return {Source::Kind::Windows, (kExamples + "/windows").toStdString()}; }
Source Missing() { return {Source::Kind::Prefix, "/nonexistent"}; }

// A copy of the sample hive under `name` (the file system's bytes) in `dir`,
// gone with the test: Qt's listing skips a name that is no UTF-8, and so
// would QTemporaryDir's removal.
struct HiveCopy {
    // The path joins the folder's encoded bytes with the raw name, so a name that is not UTF-8
    // reaches the file system unchanged. copy_file throws if the copy fails.
    HiveCopy(const QTemporaryDir& dir, const std::string& name)
        : path(QFile::encodeName(dir.path()).toStdString() + "/" + name) {
        std::filesystem::copy_file(
            (kExamples + "/windows/Windows/System32/config/SOFTWARE").toStdString(), path);
    }
    // The removal takes an error_code so the destructor never throws. Declared after its
    // QTemporaryDir, the copy is removed first.
    ~HiveCopy() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string path;
};

}  // namespace

class SourceMenuTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { EnsureFontFamily(kForm1Layout.font); }

    void titleAndTooltipNameTheSource() {
        SourcesRig rig;
        // first = 1 starts on Tree and passes over Missing. The title adds a prefix to the label,
        // while the tooltip shows the label alone.
        QCOMPARE(int(rig.Start({Missing(), Tree()}, 1)), int(StartUp::WindowShown));
        const QString label = kExamples + "/windows (Windows)";
        QCOMPARE(rig.host.window().windowTitle(), QString("TOVASK Pondrake \u2014 ") + label);
        QCOMPARE(rig.host.window().toolTip(), label);
    }

    void controlsStayWhereTheyAre() {
        // The plain host, with no sources, is the reference: the window with sources must keep the
        // same size and the same geometry for every control.
        QtWindowHost plain;
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix()})), int(StartUp::WindowShown));
        QCOMPARE(rig.host.window().size(), plain.window().size());
        for (std::size_t i = 0; i < kControlCount; ++i) {
            const auto id = static_cast<ControlId>(i);
            QCOMPARE(rig.host.window().Control(id)->geometry(),
                     plain.window().Control(id)->geometry());
        }
    }

    void menuListsSourcesThenOpen() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Tree()})), int(StartUp::WindowShown));
        // MakeMenu's menu is owned here and is deleted when the pointer goes.
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? "-" : action->text());
        QCOMPARE(texts,
                 QStringList({kExamples + "/prefix (Wine prefix)", kExamples + "/windows (Windows)",
                              "-", QString::fromStdU16String(kOpenSourceItem)}));
        // A right click on the background pops the same menu up.
        menu.reset();
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(3, 3),
                                rig.host.window().mapToGlobal(QPoint(3, 3)));
        QCoreApplication::sendEvent(&rig.host.window(), &click);
        QMenu* shown = rig.host.window().findChild<QMenu*>();
        QVERIFY(shown != nullptr && shown->isVisible());
        QCOMPARE(shown->actions().size(), 4);
        // Closes the popup so it does not outlast the case.
        shown->close();
    }

    // choice indexes the menu built from Prefix, Tree and Missing: 1 is Tree and 2 is Missing.
    void menuChoice_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("box");  // empty: none
        QTest::addColumn<QString>("title");
        QTest::newRow("another source") << 1 << "400-87654321"
                                        << "" << kExamples + "/windows (Windows)";
        QTest::newRow("not installed: the answer stays")
            << 2 << "400-12345678"
            << "Autodesk Inventor has to be installed to use Plorvex"
            << kExamples + "/prefix (Wine prefix)";
    }

    void menuChoice() {
        QFETCH(int, choice);
        QFETCH(QString, serial);
        QFETCH(QString, box);
        QFETCH(QString, title);
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Tree(), Missing()})), int(StartUp::WindowShown));
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        // The driver answers one box. When no box opens, its action stays unused and seen stays
        // empty.
        ModalDriver driver({ModalDriver::ClickOk});
        menu->actions().at(choice)->trigger();
        QCOMPARE(driver.seen.size(), box.isEmpty() ? std::size_t{0} : std::size_t{1});
        if (!box.isEmpty()) QCOMPARE(driver.seen[0].text, box);
        QCOMPARE(rig.Serial(), serial);
        QCOMPARE(rig.host.window().toolTip(), title);
    }

    // The source shown is the menu's checked item: after a choice, after a
    // choice whose read failed, after a drop.
    void menuMarksTheSourceShown() {
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix(), Tree(), Missing()})), int(StartUp::WindowShown));
        const auto checked = [&rig] {
            std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
            QList<int> marked;
            for (int i = 0; i < menu->actions().size(); ++i)
                if (menu->actions().at(i)->isChecked()) marked << i;
            return marked;
        };
        // At start, the first source is the checked one.
        QCOMPARE(checked(), QList<int>{0});
        const auto choose = [&rig](int i) {
            std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
            menu->actions().at(i)->trigger();
        };
        choose(1);
        QCOMPARE(checked(), QList<int>{1});
        {
            ModalDriver driver({ModalDriver::ClickOk});
            // The block destroys the driver after the failed choice, so the drop below has no one
            // to answer a box.
            choose(2);  // not installed
        }
        QCOMPARE(checked(), QList<int>{1});
        rig.Drop(kExamples + "/windows/Windows/System32/config/SOFTWARE");
        // After the drop, index 3 is the checked item, the place right after the three starting
        // sources.
        QCOMPARE(checked(), QList<int>{3});
    }

    void drop_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<bool>("box");
        QTest::newRow("a Windows folder") << kExamples + "/windows"
                                          << "400-87654321" << false;
        QTest::newRow("a hive") << kExamples + "/windows/Windows/System32/config/SOFTWARE"
                                << "400-87654321" << false;
        QTest::newRow("no hive: the answer stays") << kExamples + "/windows/README.md"
                                                   << "400-12345678" << true;
    }

    void drop() {
        QFETCH(QString, path);
        QFETCH(QString, serial);
        QFETCH(bool, box);
        SourcesRig rig;
        // Starting on Prefix alone makes 400-12345678 the serial that the failed drop must leave
        // in place.
        QCOMPARE(int(rig.Start({Prefix()})), int(StartUp::WindowShown));
        ModalDriver driver({ModalDriver::ClickOk});
        rig.Drop(path);
        QCOMPARE(driver.seen.size(), box ? std::size_t{1} : std::size_t{0});
        if (box) QVERIFY(driver.seen[0].text.endsWith(" is not a registry hive"));
        QCOMPARE(rig.Serial(), serial);
    }

    // The bytes of a name that is no UTF-8 reach the reader as they are; the
    // title shows them as U+FFFD.
    void droppedNameThatIsNoUtf8() {
        QTemporaryDir dir;
        const HiveCopy hive(dir, "\xff.hive");
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix()})), int(StartUp::WindowShown));
        ModalDriver driver({ModalDriver::ClickOk});
        // The URL is built from percent-encoded bytes, keeping "/" as it is, so it carries the raw
        // name rather than a QString's decoding of it.
        rig.Drop(QUrl::fromEncoded("file://" +
                                   QByteArray::fromStdString(hive.path).toPercentEncoding("/")));
        QCOMPARE(driver.seen.size(), std::size_t{0});
        QCOMPARE(rig.Serial(), QString("400-87654321"));
        QCOMPARE(rig.host.window().toolTip(), dir.path() + QString::fromUtf16(u"/\uFFFD.hive"));
    }

    // The menu's last item reads what the dialog chose, by the bytes the
    // file system holds for its name.
    void openItemReadsTheChosenFile() {
        QTemporaryDir dir;
        // The name is valid UTF-8 here. decodeName gives the QString that the dialog is typed
        // with, and the reader must get back the same bytes.
        const HiveCopy copy(dir, "h\xc3\xa9.hive");
        const QString hive = QFile::decodeName(copy.path.c_str());
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix()})), int(StartUp::WindowShown));
        std::unique_ptr<QMenu> menu(rig.host.sources().MakeMenu());
        ModalDriver driver({ModalDriver::Choose(hive)});
        // The last item is the open item, which opens the file dialog.
        menu->actions().last()->trigger();
        // Only the dialog opens, and no error box follows.
        QCOMPARE(driver.seen.size(), std::size_t{1});
        QCOMPARE(rig.Serial(), QString("400-87654321"));
        QCOMPARE(rig.host.window().toolTip(), hive);
    }

    void openDialogTakesAFolderOrAFile_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("folder") << kExamples + "/windows";
        QTest::newRow("file") << kExamples + "/windows/Windows/System32/config/SOFTWARE";
    }

    void openDialogTakesAFolderOrAFile() {
        QFETCH(QString, path);
        SourcesRig rig;
        QCOMPARE(int(rig.Start({Prefix()})), int(StartUp::WindowShown));
        ModalDriver driver({ModalDriver::Choose(path)});
        // AskSourcePath returns the chosen path for a folder and for a file alike.
        QCOMPARE(rig.host.sources().AskSourcePath(), path);
        ModalDriver cancel({ModalDriver::Cancel});
        // A cancelled dialog gives an empty path.
        QCOMPARE(rig.host.sources().AskSourcePath(), QString());
    }
};

}  // namespace pondrake::test

// The moc output for this file's Q_OBJECT class is included after the test's main.
QTEST_MAIN(pondrake::test::SourceMenuTest)
#include "SourceMenuTest.moc"
