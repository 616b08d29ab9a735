#pragma once
// What Form1's logic needs from the platform it runs on.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Layout.h"
#include "VbRuntime.h"

namespace pondrake {

// The window as the logic sees it: a label's caption or Text1's text.
class Window {
public:
    virtual ~Window() = default;
    virtual std::u16string Text(ControlId id) const = 0;
    virtual void SetText(ControlId id, std::u16string_view text) = 0;
};

// What a label shows of a text: the part before its first NUL, as a Win32
// control keeps it. The saved serial and the records hold the same part.
inline std::u16string_view LabelText(std::u16string_view text) {
    return text.substr(0, text.find(u'\0'));
}

struct SaveDialogSettings {
    std::u16string title;
    std::u16string filter;    // "description|patterns", pairs joined by "|"
    int flags = 0;            // common-dialog flags; a no-op where the dialog has none (Qt)
    std::u16string fileName;  // initial, with its folder
};

// Every message box's title.
inline constexpr char16_t kMessageTitle[] = u"Pondrake";
// The window's menu item that asks for another source, and its dialog's title.
inline constexpr char16_t kOpenSourceItem[] = u"Open a hive, folder or disk image\u2026";

// UserMessages::Show is the modal box: title kMessageTitle, one OK, no icon, a
// "\r" shown as a line break.
class Platform : public UserMessages {
public:
    // The chosen name as given, or nothing when the dialog was cancelled or closed.
    virtual std::optional<std::u16string> AskSaveFileName(const SaveDialogSettings& settings) = 0;
    // Where the save dialog starts.
    virtual std::u16string ProgramFolder() = 0;
    // The folder's path with the name added, by the platform's rule.
    virtual std::u16string JoinPath(std::u16string_view folder, std::u16string_view name) const = 0;
    // Replaces the file's contents; the system's reason when that failed.
    virtual std::optional<std::u16string> WriteFile(std::u16string_view path,
                                                    std::string_view bytes) = 0;
    // The report of a run-time error nobody handled; the program ends after it.
    virtual void ReportError(std::u16string_view text) = 0;
};

// Thrown out of a read by what it asked the user (a key) when they cancelled:
// the window goes back to the answer it showed, without a message; at
// start-up, what() is the message.
class Declined : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A platform's window around Form1: shows it, runs its event loop.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual Platform& Services() = 0;
    virtual Window& Form() = 0;
    // Shows the window; a click of Command1 calls onCommand1.
    virtual void Show(std::function<void()> onCommand1) = 0;
    // Until the window is closed (status 0) or Quit is called.
    virtual int RunEventLoop() = 0;
    virtual void Quit(int status) = 0;

    // Where the answer shown comes from: the title bar after the form's own
    // caption, and its tooltip.
    virtual void ShowSource(std::u16string_view /*label*/) {}
    // Other sources to read: `labels` in the window's context menu, the one
    // whose answer is shown (`shown`) marked; choose(i) reads the i-th; a
    // path the user opens or drops goes to open(path), as
    // the file calls take it: the file system's own bytes (UTF-8 on Windows),
    // so that a name that is no UTF-8 can still be read. Either may offer the
    // sources again while it runs: call a copy.
    virtual void OfferSources(const std::vector<std::u16string>& /*labels*/, std::size_t /*shown*/,
                              std::function<void(std::size_t)> /*choose*/,
                              std::function<void(const std::string&)> /*open*/) {}
};

}  // namespace pondrake
