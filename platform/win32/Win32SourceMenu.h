#pragma once
// Where the window's answer comes from, and the ways to read another: the
// title bar and a tooltip, a context menu on the window's background, a
// folder-or-file dialog and files dropped on the window. It watches the
// window's messages from outside (a subclass): the form's controls and their
// own menus stay as they are.
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

namespace pondrake {

class Win32SourceMenu {
public:
    Win32SourceMenu() = default;
    ~Win32SourceMenu();
    Win32SourceMenu(const Win32SourceMenu&) = delete;
    Win32SourceMenu& operator=(const Win32SourceMenu&) = delete;

    // Once the window exists; its caption then is the form's own title.
    void Attach(HWND window);
    void ShowSource(std::u16string_view label);
    // `shown` is the source whose answer the window shows: its item is checked.
    void Offer(std::vector<std::u16string> labels, std::size_t shown,
               std::function<void(std::size_t)> choose,
               std::function<void(const std::u16string&)> open);

private:
    // Menu commands: the i-th source is kFirstSourceCommand + i.
    static constexpr UINT kOpenCommand = 0x7000;
    static constexpr UINT kFirstSourceCommand = 0x7001;

    static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The background's menu; the caller destroys it.
    HMENU MakeMenu() const;
    // What a command of that menu does.
    void Run(UINT command);
    void Dropped(HDROP drop);
    std::u16string AskSourcePath() const;

    HWND window_ = nullptr;
    HWND tooltip_ = nullptr;
    WNDPROC previous_ = nullptr;
    std::wstring title_;
    std::wstring tip_;  // TTM_ADDTOOL keeps a pointer to it
    std::vector<std::u16string> labels_;
    std::size_t shown_ = 0;
    std::function<void(std::size_t)> choose_;
    std::function<void(const std::u16string&)> open_;
};

}  // namespace pondrake
