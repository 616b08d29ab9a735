#pragma once
// The main window under Qt with its platform services, for the shared flow.
#include "KeyDialog.h"
#include "MainWindow.h"
#include "QtPlatform.h"
#include "QtSourceMenu.h"

namespace pondrake {

// Names the program's desktop entry (Wayland's app id) and, where the program
// is installed beside its icon, takes the icon from the theme. A program run
// from the build tree has no icon to find, and the theme's search through
// every one of its folders would cost the first paint several milliseconds.
void JoinDesktopEntry();

class QtWindowHost final : public WindowHost {
public:
    // Tests add QFileDialog::DontUseNativeDialog to drive the dialog.
    explicit QtWindowHost(QFileDialog::Options dialogOptions = {})
        : dialogOptions_(dialogOptions),
          platform_(dialogOptions),
          sources_(window_, dialogOptions) {}

    Platform& Services() override { return platform_; }
    Window& Form() override { return window_; }
    void Show(std::function<void()> onSave) override;
    int RunEventLoop() override;
    void Quit(int status) override;
    void ShowSource(std::u16string_view label) override { sources_.ShowSource(label); }
    void OfferSources(const std::vector<std::u16string>& labels, std::size_t shown,
                      std::function<void(std::size_t)> choose,
                      std::function<void(const std::string&)> open) override {
        sources_.Offer(labels, shown, std::move(choose), std::move(open));
    }

    // Asks for the key of a locked volume in a dialog over the window; tests
    // answer it as they answer the other dialogs.
    disk::BitLockerKeys::Ask KeyPrompt() { return pondrake::KeyPrompt(window_, dialogOptions_); }

    MainWindow& window() { return window_; }
    QtSourceMenu& sources() { return sources_; }

private:
    QFileDialog::Options dialogOptions_;
    QtPlatform platform_;
    MainWindow window_;
    QtSourceMenu sources_;
};

}  // namespace pondrake
