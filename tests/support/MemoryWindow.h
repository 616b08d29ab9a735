#pragma once
// A window without widgets: the controls' texts only, as the layout creates
// them. Form1's logic runs over it with no toolkit.
#include <array>

#include "Platform.h"

namespace pondrake::test {

class MemoryWindow final : public Window {
public:
    MemoryWindow() {
        for (const ControlDesign& control : kForm1Layout.controls)
            texts_[static_cast<std::size_t>(control.id)] = control.text;
    }
    std::u16string Text(ControlId id) const override {
        return texts_[static_cast<std::size_t>(id)];
    }
    void SetText(ControlId id, std::u16string_view text) override {
        texts_[static_cast<std::size_t>(id)] = text;
    }

private:
    std::array<std::u16string, kControlCount> texts_;
};

}  // namespace pondrake::test
