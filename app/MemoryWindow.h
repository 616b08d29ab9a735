#pragma once
// A window without widgets: the controls' texts only, as the layout creates
// them. For running the start-up with no display, and for tests.
#include <array>

#include "Platform.h"

namespace pondrake {

class MemoryWindow final : public Window {
public:
    MemoryWindow();
    std::u16string Text(ControlId id) const override;
    void SetText(ControlId id, std::u16string_view text) override;
    // Without a copy, for a serial of any size.
    const std::u16string& Caption(ControlId id) const;

private:
    std::array<std::u16string, kControlCount> texts_;
};

}  // namespace pondrake
