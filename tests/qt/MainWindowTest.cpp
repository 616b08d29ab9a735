// Start-up and layout through the real Qt window.
#include <QAccessible>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "ModalDriver.h"
#include "QtRig.h"

namespace pondrake::test {

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    // initTestCase runs once before every other slot, so whatever EnsureFontFamily does with the
    // layout's font is in place before windowFollowsTheTable reads QFontInfo, which reports the
    // family actually resolved rather than the one requested.
    void initTestCase() { EnsureFontFamily(kForm1Layout.font); }

    // Each row sets up the registry (an installed version, or none, and whether the serial read
    // fails), then gives the expected Start result, the texts of the two value fields and the
    // single message box expected, if any.
    void startUp_data() {
        QTest::addColumn<QString>("version");  // empty: not installed
        QTest::addColumn<bool>("serialUnreadable");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("versionValue");
        QTest::addColumn<QString>("serialValue");
        QTest::addColumn<QString>("box");  // empty: none

        // The outcome column is an int, so the StartUp values are cast here and cast again at the
        // comparison in startUp.
        const int shown = int(StartUp::WindowShown), fatal = int(StartUp::FatalMessage);
        QTest::newRow("installed") << "7.0" << false << shown << "Inventor 7.0"
                                   << "400-1"
                                   << "";
        QTest::newRow("not installed") << "" << false << fatal << ""
                                       << ""
                                       << "Autodesk Inventor has to be installed to use Plorvex";
        // The expected text joins its three lines with \n, so the comparison checks that the shown
        // box uses \n line breaks.
        QTest::newRow("too old, carriage returns as line breaks")
            << "5.1" << false << fatal << ""
            << ""
            << "Sorry, Plorvex uses Inventor API routines that's only implemented from version "
               "5.3\nThe actual version in the registrydatabase is Inventor 5.1\nStart Inventor "
               "in a later version and try again...";
        QTest::newRow("serial unreadable")
            << "7.0" << true << fatal << "Inventor 7.0"
            << ""
            << "No serialnumber information in registrydatabase, ending...";
        // A version string of "x" is expected to end in the error report with run-time error 5,
        // not in the fatal message the too-old row gets.
        QTest::newRow("run-time error") << "x" << false << int(StartUp::ErrorReport) << ""
                                        << ""
                                        << "Run-time error '5': Invalid procedure call or argument";
    }

    void startUp() {
        QFETCH(QString, version);
        QFETCH(bool, serialUnreadable);
        QFETCH(int, outcome);
        QFETCH(QString, versionValue);
        QFETCH(QString, serialValue);
        QFETCH(QString, box);

        QtRig rig;
        // An empty version leaves the registry unseeded. Any seeded install uses serial "400-1",
        // which is why only the installed row expects that serial to be shown.
        if (!version.isEmpty()) rig.Installed(version.toStdU16String(), u"400-1");
        // Only the query for "SerialNumber" is denied, so the version is still read. The row
        // therefore expects "Inventor 7.0" shown together with the fatal box.
        if (serialUnreadable)
            rig.faults.Inject(FaultyRegistry::Call::Query, ERROR_ACCESS_DENIED, "SerialNumber");
        // The driver answers a modal by clicking OK and records every modal it sees. Start would
        // otherwise block on the first box.
        ModalDriver driver({ModalDriver::ClickOk});
        QCOMPARE(int(rig.Start()), outcome);

        // The window must be visible exactly when the outcome is WindowShown, and hidden for both
        // the fatal and the error-report outcomes.
        QCOMPARE(rig.window.isVisible(), outcome == int(StartUp::WindowShown));
        QCOMPARE(QString::fromStdU16String(rig.window.Text(role::VersionValue)), versionValue);
        QCOMPARE(QString::fromStdU16String(rig.window.Text(role::SerialValue)), serialValue);
        // An empty box column means no modal may appear at all.
        if (box.isEmpty()) {
            QCOMPARE(driver.seen.size(), 0u);
            return;
        }
        QCOMPARE(driver.seen.size(), 1u);
        const SeenModal& seen = driver.seen[0];
        QCOMPARE(seen.kind, QStringLiteral("box"));
        QCOMPARE(seen.title, QStringLiteral("Pondrake"));
        QCOMPARE(seen.text, box);
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QStringList{QStringLiteral("OK")});
        // Each box must come up before the main window is shown.
        QVERIFY(!seen.parentShown);
    }

    // For example, Label6 sits at x 504 with width 65, so it ends at 569. That is the same right
    // edge as Command1, which runs from 8 with width 561.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("pixels");
        QTest::newRow("Label1") << "Label1" << QRect(8, 8, 233, 33);
        QTest::newRow("Label6") << "Label6" << QRect(504, 8, 65, 25);
        QTest::newRow("Text1") << "Text1" << QRect(256, 88, 217, 25);
        QTest::newRow("Command1") << "Command1" << QRect(8, 128, 561, 33);
    }

    void layout() {
        QFETCH(QString, name);
        QFETCH(QRect, pixels);
        MainWindow window;
        // Controls are looked up by objectName, so renaming a control breaks this lookup.
        auto* control = window.findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        QCOMPARE(control->geometry(), pixels);
    }

    // Every control in kForm1Layout is checked against its design row. Geometry is each design
    // value divided by 15 with integer truncation, so both 120 and 134 map to 8.
    void windowFollowsTheTable() {
        MainWindow window;
        QCOMPARE(window.windowTitle(), QStringLiteral("TOVASK Pondrake"));
        // Minimum equal to maximum makes the window fixed-size at 577 by 167.
        QCOMPARE(window.minimumSize(), QSize(577, 167));
        QCOMPARE(window.maximumSize(), QSize(577, 167));
        for (const ControlDesign& design : kForm1Layout.controls) {
            // The name is built from data() and size() with an explicit length, so no terminating
            // zero is needed.
            const QString name = QString::fromLatin1(design.name.data(), design.name.size());
            QWidget* control = window.Control(design.id);
            QCOMPARE(control->objectName(), name);
            QCOMPARE(control->geometry(), QRect(design.left / 15, design.top / 15,
                                                design.width / 15, design.height / 15));
            QCOMPARE(window.Text(design.id), std::u16string(design.text));
            const QFontInfo font(control->font());
            QCOMPARE(font.family(), QStringLiteral("Tahoma"));
            // The point size is read from the requested font, while the family, weight and styles
            // come from the resolved QFontInfo.
            QCOMPARE(control->font().pointSize(), 12);
            QCOMPARE(font.weight(), 400);
            QVERIFY(!font.italic() && !font.underline() && !font.strikeOut());
            if (design.kind == ControlKind::Label) {
                QVERIFY2(!(control->focusPolicy() & Qt::TabFocus), "a label never takes Tab");
                // Plain text format keeps label text such as "<b>" from being taken as markup.
                QCOMPARE(static_cast<QLabel*>(control)->textFormat(), Qt::PlainText);
                const Qt::TextInteractionFlags selectable =
                    Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
                // Only the two selection bits are compared; any other interaction flags a label
                // has are ignored here.
                QCOMPARE(static_cast<QLabel*>(control)->textInteractionFlags() & selectable,
                         design.copyable ? selectable : Qt::TextInteractionFlags());
            }
        }
    }

    void tabGoesFromUserNameToSaveButtonAndBack() {
        MainWindow window;
        window.show();
        // Focus and Tab only move inside an exposed, active window, hence the wait before any key
        // is sent.
        QVERIFY(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
        QWidget* userName = window.Control(role::UserName);
        QWidget* saveButton = window.Control(role::SaveButton);
        userName->setFocus();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), userName, kHangGuardMs);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The first Tab lands on the save button and the second returns to the user name. No other
        // control may take Tab focus between them in either direction.
        QCOMPARE(QApplication::focusWidget(), saveButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), userName);
    }

    // The values to copy; texts Qt would otherwise take as markup or mnemonics.
    void copy_data() {
        // The ControlId travels as an int and is turned back with ControlId(value) in copy.
        QTest::addColumn<int>("value");  // a ControlId
        QTest::addColumn<QString>("text");
        const int serial = int(role::SerialValue), version = int(role::VersionValue);
        QTest::newRow("serial") << serial << "400-12345678";
        // The ampersand and tags must be selected and copied exactly as typed.
        QTest::newRow("serial with markup and an ampersand") << serial << "<b>4&0</b> 1";
        QTest::newRow("version") << version << "Inventor 2024";
    }

    // Clicked (the focus comes), all selected and copied with the keyboard.
    void copy() {
        QFETCH(int, value);
        QFETCH(QString, text);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
        auto* label = static_cast<QLabel*>(window.Control(ControlId(value)));
        label->setText(text);
        // The clipboard is seeded so that a Ctrl+C which copies nothing still fails the final
        // comparison.
        QApplication::clipboard()->setText(QStringLiteral("before"));

        // The click at (2, 2) lies inside every label and must give it focus before Ctrl+A can
        // select.
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), label, kHangGuardMs);
        QTest::keyClick(label, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(label->selectedText(), text);
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), text);
    }

    // A drag across the serial selects it; the selection copies as typed.
    void serialSelectsByMouse() {
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, kHangGuardMs));
        window.SetText(role::SerialValue, u"400-12345678");
        auto* label = static_cast<QLabel*>(window.Control(role::SerialValue));
        // Half the font height keeps the whole drag on the first text line.
        const int y = label->fontMetrics().height() / 2;
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(1, y));
        // The drag runs from x 1 to width minus 2, staying inside the label so the release still
        // lands on it.
        QTest::mouseMove(label, QPoint(label->width() - 2, y));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(label->width() - 2, y));
        QCOMPARE(label->selectedText(), QStringLiteral("400-12345678"));
        QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("400-12345678"));
    }

    void userNameBoxIsNamedByItsLabel() {
        MainWindow window;
        QWidget* userName = window.Control(role::UserName);
        QWidget* userNameLabel = window.Control(role::UserNameLabel);
        QAccessibleInterface* box = QAccessible::queryAccessibleInterface(userName);
        QVERIFY(box != nullptr);
        QCOMPARE(box->role(), QAccessible::EditableText);
        // The accessible name of the box must equal its label's text.
        QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Your username:"));
        bool labelled = false;
        // Any one Label relation pointing at the user-name label is enough to pass.
        for (const auto& [other, relation] : box->relations(QAccessible::Label))
            labelled = labelled || other->object() == userNameLabel;
        QVERIFY2(labelled, "the box is labelled by its label");
    }
};

}  // namespace pondrake::test

// QTEST_MAIN creates the application and runs each private slot. The .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(pondrake::test::MainWindowTest)
#include "MainWindowTest.moc"
