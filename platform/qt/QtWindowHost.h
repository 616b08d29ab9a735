#pragma once
// Form1 as a Qt window with its platform services, for the shared flow.
#include "Form1Window.h"
#include "QtPlatform.h"

namespace pondrake {

class QtWindowHost final : public WindowHost {
public:
    // Tests add QFileDialog::DontUseNativeDialog to drive the dialog.
    explicit QtWindowHost(QFileDialog::Options dialogOptions = {}) : platform_(dialogOptions) {}

    Platform& Services() override { return platform_; }
    Window& Form() override { return window_; }
    void Show(std::function<void()> onCommand1) override;
    int RunEventLoop() override;
    void Quit(int status) override;

    Form1Window& window() { return window_; }

private:
    QtPlatform platform_;
    Form1Window window_;
};

}  // namespace pondrake
