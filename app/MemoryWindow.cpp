#include "MemoryWindow.h"

namespace pondrake {

MemoryWindow::MemoryWindow() {
    for (const ControlDesign& control : kForm1Layout.controls)
        texts_[static_cast<std::size_t>(control.id)] = control.text;
}

std::u16string MemoryWindow::Text(ControlId id) const {
    return texts_[static_cast<std::size_t>(id)];
}

void MemoryWindow::SetText(ControlId id, std::u16string_view text) {
    texts_[static_cast<std::size_t>(id)] = text;
}

}  // namespace pondrake
