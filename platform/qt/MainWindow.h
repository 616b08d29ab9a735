#pragma once
// The main window, drawn with Qt widgets from the layout table.
#include <QWidget>
#include <array>

#include "Platform.h"

class QPushButton;

namespace pondrake {

QFont FontOf(const FontDesign& design);

class MainWindow final : public QWidget, public Window {
public:
    explicit MainWindow(QWidget* parent = nullptr);

    std::u16string Text(ControlId id) const override;
    void SetText(ControlId id, std::u16string_view text) override;

    QWidget* Control(ControlId id) const { return controls_[static_cast<std::size_t>(id)]; }
    QPushButton* SaveButton() const;

private:
    std::array<QWidget*, kControlCount> controls_{};
};

// Registers the bundled copy of a font family that fontconfig does not know.
void EnsureFontFamily(const FontDesign& design);

}  // namespace pondrake
