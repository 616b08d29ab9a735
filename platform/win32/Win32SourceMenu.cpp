/*
 * Shows in a window's caption and tooltip which source the answer comes from, and lets the user
 * pick or open another. Attach records the caption and puts Subclass in front of the window
 * procedure. It keeps this object and the previous procedure as window properties, so messages can
 * still be forwarded after the object is gone. Offer stores the labels and callbacks. Subclass
 * uses them for files dropped on the window and for the background's context menu, built by
 * MakeMenu and acted on by Run. It forwards every other message and clears the object's handles on
 * WM_NCDESTROY.
 */
#include "Win32SourceMenu.h"

#include "Platform.h"
#include "Win32Helpers.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windowsx.h>

namespace pondrake {
namespace {

// Name of the window property holding this object; Subclass finds the object through it.
constexpr wchar_t kSelf[] = L"Pondrake.SourceMenu";
// The window procedure below the subclass, kept on the window: a subclass
// installed after this one may still call here once this object is gone.
constexpr wchar_t kPrevious[] = L"Pondrake.Previous";

}  // namespace

// The tooltip goes first. Removing kSelf turns Subclass into a plain forwarder. The previous
// procedure is put back only while Subclass is still the window's procedure; otherwise Subclass
// stays in the chain and keeps forwarding through kPrevious.
Win32SourceMenu::~Win32SourceMenu() {
    if (tooltip_ != nullptr) DestroyWindow(tooltip_);  // its own subclass goes with it
    // window_ is null after WM_NCDESTROY, and IsWindow covers a window destroyed some other way.
    if (window_ != nullptr && IsWindow(window_)) {
        RemovePropW(window_, kSelf);  // from now on the messages pass through
        // Out of the chain when on top of it; else the window's end lets go.
        if (GetWindowLongPtrW(window_, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&Subclass)) {
            SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous_));
            RemovePropW(window_, kPrevious);
        }
    }
}

// The caption is taken before any ShowSource call, so every later caption appends to the form's
// own title rather than to an earlier label.
void Win32SourceMenu::Attach(HWND window) {
    window_ = window;
    const int length = GetWindowTextLengthW(window);
    title_.assign(static_cast<std::size_t>(length) + 1, L'\0');
    // One extra unit for the terminator; the string is then cut to the count actually copied,
    // which may be shorter.
    title_.resize(static_cast<std::size_t>(GetWindowTextW(window, title_.data(), length + 1)));
    // Set before the procedure is swapped, so the first message reaching Subclass already finds
    // the object.
    SetPropW(window, kSelf, this);
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
    SetPropW(window, kPrevious, reinterpret_cast<HANDLE>(previous_));
    // Without this the window gets no WM_DROPFILES messages.
    DragAcceptFiles(window, TRUE);

    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    // The tooltip is owned by the window, and TTS_ALWAYSTIP shows it even while the window is
    // inactive.
    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window,
                               nullptr, nullptr, nullptr);
    if (tooltip_ != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        // TTF_IDISHWND makes uId the window handle, so the whole window is the tool. TTF_SUBCLASS
        // lets the tooltip watch the window's mouse messages itself.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window;
        tool.uId = reinterpret_cast<UINT_PTR>(window);
        tool.lpszText = tip_.data();
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

// Appends the label after an em dash to the saved title: title "Form" and label "C:\Windows" give
// "Form — C:\Windows".
void Win32SourceMenu::ShowSource(std::u16string_view label) {
    SetWindowTextW(window_, (title_ + L" \u2014 " + WideString(label)).c_str());
    // Reassigning may move tip_'s buffer, so the tooltip is then handed the new pointer.
    tip_ = WideString(label);
    if (tooltip_ == nullptr) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window_;
    tool.uId = reinterpret_cast<UINT_PTR>(window_);
    tool.lpszText = tip_.data();
    SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// Only stores the values; they take effect on the next menu or drop. An empty open callback turns
// both the menu and drops off.
void Win32SourceMenu::Offer(std::vector<std::u16string> labels, std::size_t shown,
                            std::function<void(std::size_t)> choose,
                            std::function<void(const std::u16string&)> open) {
    labels_ = std::move(labels);
    shown_ = shown;
    choose_ = std::move(choose);
    open_ = std::move(open);
}

// With three labels the items carry commands 0x7001 to 0x7003, and the open item carries 0x7000.
HMENU Win32SourceMenu::MakeMenu() const {
    HMENU menu = CreatePopupMenu();
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        // "&" would mark a shortcut key: a path's own is doubled.
        std::wstring text;
        // Widens each UTF-16 unit one for one, since wchar_t is 16 bits on Windows.
        for (const char16_t c : labels_[i]) text += c == u'&' ? L"&&" : std::wstring(1, c);
        AppendMenuW(menu, MF_STRING, kFirstSourceCommand + i, text.c_str());
    }
    // When shown_ is out of range, no item is checked.
    if (shown_ < labels_.size()) {
        const UINT last = kFirstSourceCommand + static_cast<UINT>(labels_.size()) - 1;
        CheckMenuRadioItem(menu, kFirstSourceCommand, last, kFirstSourceCommand + shown_,
                           MF_BYCOMMAND);
    }
    // The separator appears only when some source is listed above the open item.
    if (!labels_.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kOpenCommand, WideView(kOpenSourceItem));
    return menu;
}

// Command 0, returned when the menu is dismissed, matches neither branch and does nothing.
void Win32SourceMenu::Run(UINT command) {
    // Copies: reading a source may offer the sources again.
    if (command == kOpenCommand) {
        const std::u16string path = AskSourcePath();
        const auto open = open_;
        if (!path.empty() && open) open(path);
    } else if (command >= kFirstSourceCommand && command - kFirstSourceCommand < labels_.size()) {
        const auto choose = choose_;
        if (choose) choose(command - kFirstSourceCommand);
    }
}

// The shell's browser with files shown picks a folder (a Windows tree) or a
// file (a hive, an image) alike; the open dialog picks only one of the two.
std::u16string Win32SourceMenu::AskSourcePath() const {
    BROWSEINFOW browse{};
    browse.hwndOwner = window_;
    browse.lpszTitle = WideView(kOpenSourceItem);
    browse.ulFlags = BIF_BROWSEINCLUDEFILES | BIF_EDITBOX | BIF_NONEWFOLDERBUTTON;
    // BIF_EDITBOX also lets the user type a path. A cancel returns null, which gives an empty
    // path.
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
    if (chosen == nullptr) return {};
    // SHGetPathFromIDListW writes up to MAX_PATH characters; the string is then cut at the
    // terminator.
    std::wstring path(MAX_PATH, L'\0');
    const bool ok = SHGetPathFromIDListW(chosen, path.data());
    // Freed before ok is tested, so the ID list is released on both outcomes.
    CoTaskMemFree(chosen);
    if (!ok) return {};
    path.resize(wcslen(path.c_str()));
    return FromWide(path);
}

// Only the first of several dropped files is used. DragFinish releases the drop on every path,
// even when nothing is opened.
void Win32SourceMenu::Dropped(HDROP drop) {
    std::u16string path;
    // 0xFFFFFFFF asks for the number of files dropped.
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) > 0) {
        // The length excludes the terminator, hence the extra unit below.
        const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
        std::wstring name(length + 1, L'\0');
        name.resize(DragQueryFileW(drop, 0, name.data(), length + 1));
        path = FromWide(name);
    }
    DragFinish(drop);
    const auto open = open_;
    if (!path.empty() && open) open(path);
}

// Finds the object through the window property rather than a stored pointer, so it still works
// after the object has been destroyed.
LRESULT CALLBACK Win32SourceMenu::Subclass(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    auto* self = static_cast<Win32SourceMenu*>(GetPropW(window, kSelf));
    const auto previous = reinterpret_cast<WNDPROC>(GetPropW(window, kPrevious));
    // The previous procedure runs first. Then the properties are removed and the object's handles
    // cleared, so the destructor does not touch the gone window or its owned tooltip.
    if (message == WM_NCDESTROY) {
        // The window's last message: its properties go with it.
        const LRESULT result = previous != nullptr
                                   ? CallWindowProcW(previous, window, message, wParam, lParam)
                                   : DefWindowProcW(window, message, wParam, lParam);
        RemovePropW(window, kSelf);
        RemovePropW(window, kPrevious);
        if (self != nullptr) self->window_ = self->tooltip_ = nullptr;
        return result;
    }
    // Reached once the destructor has removed kSelf: messages go to the saved procedure, or to
    // DefWindowProcW when none was saved.
    if (self == nullptr) {
        return previous != nullptr ? CallWindowProcW(previous, window, message, wParam, lParam)
                                   : DefWindowProcW(window, message, wParam, lParam);
    }
    const bool offered = static_cast<bool>(self->open_);
    if (message == WM_DROPFILES && offered) {
        self->Dropped(reinterpret_cast<HDROP>(wParam));
        return 0;
    }
    // On the background only: the labels' and the box's menus are their own.
    if (message == WM_CONTEXTMENU && offered && reinterpret_cast<HWND>(wParam) == window) {
        int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
        // GET_X_LPARAM sign-extends, so a keyboard-raised menu's coordinates really compare equal
        // to -1.
        if (x == -1 && y == -1) {  // from the keyboard: at the window's corner
            POINT corner{0, 0};
            ClientToScreen(window, &corner);
            x = corner.x;
            y = corner.y;
        }
        HMENU menu = self->MakeMenu();
        // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND, and returns 0
        // when the menu is dismissed. TPM_NONOTIFY suppresses the menu's notification messages.
        const UINT command = static_cast<UINT>(TrackPopupMenu(
            menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, x, y, 0, window, nullptr));
        // The menu is destroyed before Run, whose callbacks may call Offer and change the labels.
        DestroyMenu(menu);
        self->Run(command);
        return 0;
    }
    return CallWindowProcW(self->previous_, window, message, wParam, lParam);
}

}  // namespace pondrake
