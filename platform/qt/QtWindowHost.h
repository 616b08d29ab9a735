#pragma once
// Form1 as a Qt window with its platform services, for the shared flow.
#include "Form1Window.h"
#include "QtPlatform.h"
#include "QtSourceMenu.h"

namespace pondrake {

class QtWindowHost final : public WindowHost {
public:
    // Tests add QFileDialog::DontUseNativeDialog to drive the dialog.
    explicit QtWindowHost(QFileDialog::Options dialogOptions = {})
        : platform_(dialogOptions), sources_(window_, dialogOptions) {}

    Platform& Services() override { return platform_; }
    Window& Form() override { return window_; }
    void Show(std::function<void()> onCommand1) override;
    int RunEventLoop() override;
    void Quit(int status) override;
    void ShowSource(std::u16string_view label) override { sources_.ShowSource(label); }
    void OfferSources(const std::vector<std::u16string>& labels,
                      std::function<void(std::size_t)> choose,
                      std::function<void(const std::u16string&)> open) override {
        sources_.Offer(labels, std::move(choose), std::move(open));
    }

    Form1Window& window() { return window_; }
    QtSourceMenu& sources() { return sources_; }

private:
    QtPlatform platform_;
    Form1Window window_;
    QtSourceMenu sources_;
};

}  // namespace pondrake
