/*
 * Builds the fixed-size main window from the layout table kForm1Layout. Each control design
 * becomes a Qt label, line edit or push button, placed at its twips rectangle in pixels and kept
 * in controls_ by id. The focusable controls are then chained into the Tab order by tabIndex, and
 * the user-name label is made the buddy of its box. Text and SetText read and write any control's
 * text by id through qobject_cast, and SaveButton hands out the save button. FontOf and
 * EnsureFontFamily turn the layout's font into a QFont and supply a bundled file for a missing
 * family.
 */
#include "MainWindow.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "QtText.h"

namespace pondrake {
namespace {

// The four values are converted separately; width and height are scaled as lengths.
QRect PixelRect(const ControlDesign& c) {
    return {TwipsToPixels(c.left), TwipsToPixels(c.top), TwipsToPixels(c.width),
            TwipsToPixels(c.height)};
}

// Each widget is parented to the window, which deletes it; an unknown kind yields nullptr.
QWidget* Create(const ControlDesign& design, QWidget* parent) {
    switch (design.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(ToQString(design.text), parent);
            // A serial is data, never markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            // Keyboard selection gives the label click focus without Tab focus. The constructor's
            // loop tests the TabFocus bit, so such labels stay out of the Tab chain while still
            // letting the text be copied.
            if (design.copyable) {
                // Takes the focus by a click (for the keyboard's selection), never by Tab.
                label->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                               Qt::TextSelectableByKeyboard);
            } else {
                // With no focus at all, a plain label is skipped by the Tab loop as well.
                label->setFocusPolicy(Qt::NoFocus);
            }
            return label;
        }
        case ControlKind::TextBox: return new QLineEdit(ToQString(design.text), parent);
        case ControlKind::Button: {
            auto* button = new QPushButton(ToQString(design.text), parent);
            // Turned off so focus alone never makes the button a default button pressed by Enter.
            button->setAutoDefault(false);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

QFont FontOf(const FontDesign& design) {
    // The family goes through ToQString, and the weight is cast unchanged onto QFont's scale.
    QFont font(ToQString(design.family));
    font.setPointSize(design.pointSize);
    font.setWeight(static_cast<QFont::Weight>(design.weight));
    font.setItalic(design.italic);
    font.setUnderline(design.underline);
    font.setStrikeOut(design.strikeout);
    // The charset has no counterpart: Qt's texts are Unicode.
    return font;
}

// The check is case-insensitive. For a missing family "Foo", /usr/share/wine/fonts/foo.ttf is
// registered if it exists; otherwise Qt substitutes a font.
void EnsureFontFamily(const FontDesign& design) {
    const QString family = ToQString(design.family);
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive)) return;
    // Debian's fonts-wine ships the metric-compatible Tahoma.
    const QString bundled = QStringLiteral("/usr/share/wine/fonts/") + family.toLower() + ".ttf";
    if (QFile::exists(bundled)) QFontDatabase::addApplicationFont(bundled);
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    const FormDesign& form = kForm1Layout;
    setWindowTitle(ToQString(form.title));
    // A fixed size keeps the absolute control geometries valid.
    setFixedSize(TwipsToPixels(form.clientWidth), TwipsToPixels(form.clientHeight));
    setFont(FontOf(form.font));

    // Indexed by tabIndex: each index must be below kControlCount and appear once, since every
    // slot is dereferenced below.
    std::array<const ControlDesign*, kControlCount> byTabIndex{};
    for (const ControlDesign& design : form.controls) {
        QWidget* control = Create(design, this);
        control->setObjectName(ToQString(design.name));
        control->setGeometry(PixelRect(design));
        // controls_ is indexed by id under the same rule, and Control reads it back.
        controls_[static_cast<std::size_t>(design.id)] = control;
        byTabIndex[static_cast<std::size_t>(design.tabIndex)] = &design;
    }
    QWidget* previous = nullptr;
    for (const ControlDesign* design : byTabIndex) {
        QWidget* control = Control(design->id);
        // Line edits and buttons have StrongFocus, which contains TabFocus; a click-focus label
        // does not, so it is skipped.
        if (!(control->focusPolicy() & Qt::TabFocus)) continue;
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }
    // Assistive technology names the box after its label.
    static_cast<QLabel*>(Control(role::UserNameLabel))->setBuddy(Control(role::UserName));
}

// Label, then line edit; any other control is taken to be a push button.
std::u16string MainWindow::Text(ControlId id) const {
    QWidget* control = Control(id);
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text().toStdU16String();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdU16String();
    return static_cast<QPushButton*>(control)->text().toStdU16String();
}

void MainWindow::SetText(ControlId id, std::u16string_view text) {
    QWidget* control = Control(id);
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(ToQString(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(ToQString(text));
    else
        static_cast<QPushButton*>(control)->setText(ToQString(text));
}

// The cast relies on the layout making that role a button.
QPushButton* MainWindow::SaveButton() const {
    return static_cast<QPushButton*>(Control(role::SaveButton));
}

}  // namespace pondrake
