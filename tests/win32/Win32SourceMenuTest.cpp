// The Win32 window says where its answer comes from and reads another
// source from its background's menu or a file dropped on it.
#include <gtest/gtest.h>

#include "MainWindow.h"
#include "Win32Helpers.h"
#include "Win32SourceMenu.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <commctrl.h>
#include <shlobj.h>
#include <windows.h>

namespace pondrake::test {
namespace {

std::wstring TitleOf(HWND window) {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::array<RECT, kControlCount> ControlRects(const MainWindow& window) {
    std::array<RECT, kControlCount> rects{};
    for (std::size_t i = 0; i < kControlCount; ++i)
        GetWindowRect(GetDlgItem(window.Handle(), kFirstControlId + static_cast<int>(i)),
                      &rects[i]);
    return rects;
}

// What the shell hands over when a file is dropped.
HDROP DropOf(const std::wstring& path) {
    const std::size_t bytes = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), path.c_str(),
                path.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

// The tooltip the menu made for the window: a tooltip window it owns.
HWND TooltipOf(HWND window) {
    struct Search {
        HWND owner;
        HWND found = nullptr;
    } search{window};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND candidate, LPARAM lParam) -> BOOL {
            auto* search = reinterpret_cast<Search*>(lParam);
            wchar_t name[64] = {};
            GetClassNameW(candidate, name, 64);
            if (GetWindow(candidate, GW_OWNER) != search->owner ||
                lstrcmpiW(name, TOOLTIPS_CLASSW) != 0)
                return TRUE;
            search->found = candidate;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The background's menu as a right click pops it up: each item's text ("-"
// for a separator) and state. The user then picks the `pick`-th item that
// can be picked (Down that many times and once more, then Return), or
// dismisses the menu with Escape when `pick` is negative.
struct SeenMenu {
    std::vector<std::wstring> items;
    std::vector<UINT> states;
};

SeenMenu RightClickOnBackground(HWND window, int pick) {
    SeenMenu seen;
    // The menu runs its own loop on this thread; another one answers it,
    // looking until the menu has come and gone.
    std::atomic<bool> answered{false};
    std::thread user([&] {
        while (!answered) {
            HWND menuWindow = FindWindowW(L"#32768", nullptr);
            if (menuWindow != nullptr && IsWindowVisible(menuWindow)) {
                auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
                for (int i = 0; i < GetMenuItemCount(menu); ++i) {
                    wchar_t text[256] = {};
                    GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
                    MENUITEMINFOW info{};
                    info.cbSize = sizeof info;
                    info.fMask = MIIM_FTYPE | MIIM_STATE;
                    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
                    seen.items.push_back(info.fType & MFT_SEPARATOR ? L"-" : text);
                    seen.states.push_back(info.fType | info.fState);
                }
                for (int i = 0; i <= pick; ++i) PostMessageW(menuWindow, WM_KEYDOWN, VK_DOWN, 1);
                PostMessageW(menuWindow, WM_KEYDOWN, pick < 0 ? VK_ESCAPE : VK_RETURN, 1);
                answered = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    RECT rect{};
    GetWindowRect(window, &rect);
    SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window),
                 MAKELPARAM(rect.left + 5, rect.top + 5));
    answered = true;
    user.join();
    return seen;
}

// Which source items are checked, and whether as radio items.
std::vector<int> Checked(const SeenMenu& seen) {
    std::vector<int> checked;
    for (std::size_t i = 0; i < seen.states.size(); ++i)
        if (seen.states[i] & MFS_CHECKED) {
            checked.push_back(static_cast<int>(i));
            EXPECT_TRUE(seen.states[i] & MFT_RADIOCHECK) << i;
        }
    return checked;
}

class Win32SourceMenuTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window.Handle(), nullptr);
        before = ControlRects(window);
        menu.Attach(window.Handle());
        window.Show(SW_SHOWNOACTIVATE);
    }
    void OfferThree(std::size_t shown = 0) {
        menu.Offer(
            {u"HKEY_LOCAL_MACHINE", u"E:\\ (Windows)", u"D:\\R&D (Windows)"}, shown,
            [this](std::size_t i) { chosen.push_back(static_cast<int>(i)); },
            [this](const std::u16string& path) { opened.push_back(path); });
    }

    MainWindow window{GetModuleHandleW(nullptr)};
    Win32SourceMenu menu;
    std::array<RECT, kControlCount> before{};
    std::vector<int> chosen;
    std::vector<std::u16string> opened;
};

TEST_F(Win32SourceMenuTest, TitleAndTooltipNameTheSourceControlsStay) {
    EXPECT_EQ(TitleOf(window.Handle()), L"TOVASK Pondrake");
    menu.ShowSource(u"E:\\ (Windows)");
    menu.ShowSource(u"F:\\ (Windows)");  // replaces, never adds up
    EXPECT_EQ(TitleOf(window.Handle()), L"TOVASK Pondrake \u2014 F:\\ (Windows)");
    HWND tooltip = TooltipOf(window.Handle());
    ASSERT_NE(tooltip, nullptr);
    wchar_t tip[256] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window.Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(window.Handle());
    tool.lpszText = tip;
    SendMessageW(tooltip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(tip, L"F:\\ (Windows)");
    const auto after = ControlRects(window);
    for (std::size_t i = 0; i < kControlCount; ++i)
        EXPECT_TRUE(EqualRect(&before[i], &after[i])) << i;
}

TEST_F(Win32SourceMenuTest, MenuListsTheSourcesThenOpen) {
    OfferThree();
    const std::vector<std::wstring> items = RightClickOnBackground(window.Handle(), 1).items;
    EXPECT_EQ(items, (std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE", L"E:\\ (Windows)",
                                                L"D:\\R&&D (Windows)", L"-",
                                                WideString(kOpenSourceItem)}));
    RightClickOnBackground(window.Handle(), -1);  // the menu dismissed
    EXPECT_EQ(chosen, std::vector<int>{1});
    EXPECT_TRUE(opened.empty());
}

TEST_F(Win32SourceMenuTest, MenuChecksTheSourceShown) {
    OfferThree(2);
    EXPECT_EQ(Checked(RightClickOnBackground(window.Handle(), -1)), std::vector<int>{2});
    OfferThree(1);  // as the run offers them again after a choice
    EXPECT_EQ(Checked(RightClickOnBackground(window.Handle(), -1)), std::vector<int>{1});
}

TEST_F(Win32SourceMenuTest, DroppedFileIsOpened) {
    OfferThree();
    SendMessageW(window.Handle(), WM_DROPFILES,
                 reinterpret_cast<WPARAM>(DropOf(L"Z:\\disks\\SOFTWARE")), 0);
    EXPECT_EQ(opened, std::vector<std::u16string>{u"Z:\\disks\\SOFTWARE"});
}

TEST_F(Win32SourceMenuTest, WithoutSourcesOfferedMessagesPassThrough) {
    HDROP drop = DropOf(L"Z:\\x");
    SendMessageW(window.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    GlobalFree(drop);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(TitleOf(window.Handle()), L"TOVASK Pondrake");
}

// The menu's properties on a window, as a subclass installed after the
// menu's sees them once the window's last message has gone down the chain.
std::vector<std::wstring> PondrakeProperties(HWND window) {
    std::vector<std::wstring> names;
    EnumPropsExW(
        window,
        [](HWND, LPWSTR name, HANDLE, ULONG_PTR found) -> BOOL {
            if (!IS_INTRESOURCE(name) && std::wstring(name).starts_with(L"Pondrake."))
                reinterpret_cast<std::vector<std::wstring>*>(found)->push_back(name);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&names));
    return names;
}

WNDPROC below = nullptr;
std::vector<std::wstring> leftAtTheEnd;

LRESULT CALLBACK Above(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CallWindowProcW(below, window, message, wParam, lParam);
    if (message == WM_NCDESTROY) leftAtTheEnd = PondrakeProperties(window);
    return result;
}

// Whether the menu is gone before the window (the program's own end) or the
// window before the menu (Quit after an error), nothing of it stays.
TEST(Win32SourceMenuProperties, GoWithTheWindow) {
    for (const bool menuFirst : {true, false}) {
        SCOPED_TRACE(menuFirst ? "menu first" : "window first");
        MainWindow window(GetModuleHandleW(nullptr));
        auto menu = std::make_unique<Win32SourceMenu>();
        menu->Attach(window.Handle());
        EXPECT_EQ(PondrakeProperties(window.Handle()).size(), 2u);
        below = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(window.Handle(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Above)));
        if (menuFirst) menu.reset();
        leftAtTheEnd = {L"(not seen)"};
        window.End(0);
        EXPECT_EQ(leftAtTheEnd, std::vector<std::wstring>{});
        menu.reset();
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }  // the quit End posts
    }
}

}  // namespace
}  // namespace pondrake::test
