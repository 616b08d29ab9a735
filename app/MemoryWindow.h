#pragma once
// A window without widgets: the controls' texts only, as the layout creates
// them. For tests of Form1's logic.
#include <array>

#include "Platform.h"

namespace pondrake {

class MemoryWindow final : public Window {
public:
    MemoryWindow();
    std::u16string Text(ControlId id) const override;
    void SetText(ControlId id, std::u16string_view text) override;

private:
    std::array<std::u16string, kControlCount> texts_;
};

}  // namespace pondrake
