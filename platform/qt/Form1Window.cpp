/*
 * Builds the fixed-size form window from the layout table kForm1Layout. Each control spec becomes
 * a Qt label, line edit or push button, placed at its twips rectangle converted to pixels and
 * stored in controls_ by id. A second pass over the specs, in tabIndex order, chains the focusable
 * controls into the Tab order. Text and SetText read and write any control's text by id, picking
 * the widget class with qobject_cast. FontOf turns a font spec into a QFont; EnsureFontFamily
 * registers a bundled font file when the family is not installed.
 */
#include "Form1Window.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace pondrake {
namespace {

// The explicit length copies exactly the view's range, so the view need not be null-terminated.
QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Each field is converted on its own; width and height are scaled as lengths, not computed from
// right and bottom edges.
QRect PixelRect(const ControlSpec& c) {
    return {TwipsToPixels(c.left), TwipsToPixels(c.top), TwipsToPixels(c.width),
            TwipsToPixels(c.height)};
}

// Each widget is parented to the form, so Qt deletes it with the window. A kind outside the three
// cases yields nullptr.
QWidget* Create(const ControlSpec& spec, QWidget* parent) {
    switch (spec.kind) {
        case ControlKind::Label: {
            auto* label = new QLabel(ToQString(spec.text), parent);
            // A serial is data, never markup.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            // NoFocus is what the constructor's Tab loop tests, so labels never join the Tab
            // chain.
            label->setFocusPolicy(Qt::NoFocus);
            return label;
        }
        case ControlKind::TextBox: return new QLineEdit(ToQString(spec.text), parent);
        case ControlKind::Button: {
            auto* button = new QPushButton(ToQString(spec.text), parent);
            button->setAutoDefault(false);
            return button;
        }
    }
    return nullptr;
}

}  // namespace

QFont FontOf(const FontSpec& spec) {
    // The family bytes are decoded as UTF-8 with their explicit length.
    QFont font(QString::fromUtf8(spec.family.data(), static_cast<qsizetype>(spec.family.size())));
    font.setPointSize(spec.pointSize);
    // The weight is passed through unchanged, so it must already be on QFont's weight scale.
    font.setWeight(static_cast<QFont::Weight>(spec.weight));
    font.setItalic(spec.italic);
    font.setUnderline(spec.underline);
    font.setStrikeOut(spec.strikeout);
    // The charset has no counterpart: Qt's texts are Unicode.
    return font;
}

// Installed families are compared case-insensitively. For a missing family "Foo", the file tried
// is /usr/share/wine/fonts/foo.ttf. If that file is absent, nothing is registered and Qt
// substitutes a font.
void EnsureFontFamily(const FontSpec& spec) {
    const QString family =
        QString::fromUtf8(spec.family.data(), static_cast<qsizetype>(spec.family.size()));
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive)) return;
    // Debian's fonts-wine ships the metric-compatible Tahoma.
    const QString bundled = QStringLiteral("/usr/share/wine/fonts/") + family.toLower() + ".ttf";
    if (QFile::exists(bundled)) QFontDatabase::addApplicationFont(bundled);
}

Form1Window::Form1Window(QWidget* parent) : QWidget(parent) {
    const FormSpec& form = kForm1Layout;
    setWindowTitle(ToQString(form.title));
    // With a fixed size the absolute geometries below stay valid, since the user cannot resize.
    setFixedSize(TwipsToPixels(form.clientWidth), TwipsToPixels(form.clientHeight));
    setFont(FontOf(form.font));

    // Each tabIndex, like each id below, must be below kControlCount and used once; the second
    // loop dereferences every slot.
    std::array<const ControlSpec*, kControlCount> byTabIndex{};
    for (const ControlSpec& spec : form.controls) {
        QWidget* control = Create(spec, this);
        control->setObjectName(QString::fromLatin1(spec.name.data(),
                                                   static_cast<qsizetype>(spec.name.size())));
        control->setGeometry(PixelRect(spec));
        controls_[static_cast<std::size_t>(spec.id)] = control;
        byTabIndex[static_cast<std::size_t>(spec.tabIndex)] = &spec;
    }
    QWidget* previous = nullptr;
    // setTabOrder(a, b) puts b right after a, so chaining neighbours gives the whole order. For
    // example, a label at 0, a box at 1 and a button at 2 give box then button.
    for (const ControlSpec* spec : byTabIndex) {
        QWidget* control = Control(spec->id);
        if (control->focusPolicy() == Qt::NoFocus) continue;
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }
}

// Label, then line edit; any other control is taken to be a push button.
std::u16string Form1Window::Text(ControlId id) const {
    QWidget* control = Control(id);
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text().toStdU16String();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text().toStdU16String();
    return static_cast<QPushButton*>(control)->text().toStdU16String();
}

void Form1Window::SetText(ControlId id, std::u16string_view text) {
    QWidget* control = Control(id);
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(ToQString(text));
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(ToQString(text));
    else
        static_cast<QPushButton*>(control)->setText(ToQString(text));
}

// The cast relies on the layout making Command1 a button.
QPushButton* Form1Window::Command1() const {
    return static_cast<QPushButton*>(Control(ControlId::Command1));
}

}  // namespace pondrake
