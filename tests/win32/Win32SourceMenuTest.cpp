// The Win32 window says where its answer comes from and reads another
// source from its background's menu or a file dropped on it.
#include <gtest/gtest.h>

#include "MainWindow.h"
#include "Win32SourceMenu.h"

#include <array>
#include <cstring>
#include <string>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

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
        GetWindowRect(GetDlgItem(window.Handle(), kFirstControlId + static_cast<int>(i)), &rects[i]);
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

class Win32SourceMenuTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(window.Handle(), nullptr);
        before = ControlRects(window);
        menu.Attach(window.Handle());
    }
    void OfferThree() {
        menu.Offer({u"HKEY_LOCAL_MACHINE", u"E:\\ (Windows)", u"D:\\R&D (Windows)"},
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
    ASSERT_NE(menu.Tooltip(), nullptr);
    wchar_t tip[256] = {};
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = window.Handle();
    tool.uId = reinterpret_cast<UINT_PTR>(window.Handle());
    tool.lpszText = tip;
    SendMessageW(menu.Tooltip(), TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tool));
    EXPECT_STREQ(tip, L"F:\\ (Windows)");
    const auto after = ControlRects(window);
    for (std::size_t i = 0; i < kControlCount; ++i) EXPECT_TRUE(EqualRect(&before[i], &after[i])) << i;
}

TEST_F(Win32SourceMenuTest, MenuListsTheSourcesThenOpen) {
    OfferThree();
    HMENU popup = menu.MakeMenu();
    std::vector<std::wstring> items;
    for (int i = 0; i < GetMenuItemCount(popup); ++i) {
        wchar_t text[256] = {};
        GetMenuStringW(popup, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        items.push_back(GetMenuState(popup, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR
                            ? L"-" : text);
    }
    DestroyMenu(popup);
    EXPECT_EQ(items, (std::vector<std::wstring>{L"HKEY_LOCAL_MACHINE", L"E:\\ (Windows)",
                                                L"D:\\R&&D (Windows)", L"-", kOpenSourceItem}));
    menu.Run(Win32SourceMenu::kFirstSourceCommand + 1);
    menu.Run(Win32SourceMenu::kFirstSourceCommand + 3);  // none such
    menu.Run(0);                                          // the menu dismissed
    EXPECT_EQ(chosen, std::vector<int>{1});
    EXPECT_TRUE(opened.empty());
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

}  // namespace
}  // namespace pondrake::test
