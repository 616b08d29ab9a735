#pragma once
// The main window under Qt with its platform services, for the shared flow.
#include "MainWindow.h"
#include "QtPlatform.h"

namespace pondrake {

// Names the program's desktop entry (Wayland's app id) and, where the program
// is installed beside its icon, takes the icon from the theme. A program run
// from the build tree has no icon to find, and the theme's search through
// every one of its folders would cost the first paint several milliseconds.
void JoinDesktopEntry();

class QtWindowHost final : public WindowHost {
public:
    // Tests add QFileDialog::DontUseNativeDialog to drive the dialog.
    explicit QtWindowHost(QFileDialog::Options dialogOptions = {}) : platform_(dialogOptions) {}

    Platform& Services() override { return platform_; }
    Window& Form() override { return window_; }
    void Show(std::function<void()> onSave) override;
    int RunEventLoop() override;
    void Quit(int status) override;

    MainWindow& window() { return window_; }

private:
    QtPlatform platform_;
    MainWindow window_;
};

}  // namespace pondrake
