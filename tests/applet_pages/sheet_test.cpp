// The applet as the Control Panel sees it: CPlApplet's answers, the sheet's frame, the loop that insists on a
// server address after OK, Help, and the applet opened by Wine's own Control Panel.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <cpl.h>
#include <prsht.h>

#include <sddl.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>

#include "applet_driver.h"
#include "faxcom_state.h"
#include "import_hook.h"
#include "tolvane/threads.h"
#include "tolvane/unique_any.h"

using namespace applet_test;

namespace {

// The caption must match the sheet's title exactly. The Control Panel test also finds the window
// by this text with FindWindowA.
const std::string kCaption = std::string("Tolvane ver ") + TOLVANE_VERSION_TEXT + " Properties";

class Sheet : public ConnectedProviderKeyTest {};

std::string Text(HWND hwnd)
{
    // A window text longer than 255 characters comes back cut short, which is enough for captions
    // and labels.
    char text[256] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    return text;
}

std::vector<std::string> TabTexts(HWND sheet)
{
    // The tabs belong to the sheet's own tab control, which PSM_GETTABCONTROL returns. Each item's
    // text is read with TCM_GETITEMA into a 64-character buffer.
    HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
    std::vector<std::string> texts;
    int count = static_cast<int>(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        char text[64] = {};
        TCITEMA item = {};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = sizeof(text);
        SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        texts.emplace_back(text);
    }
    return texts;
}

// Every label, group box and button text of the page must fit its control in the page's font.
void ExpectTextsFit(HWND page)
{
    // Only direct children of the page are walked, through GW_CHILD and then GW_HWNDNEXT.
    for (HWND child = GetWindow(page, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        char className[32] = {};
        GetClassNameA(child, className, sizeof(className));
        std::string text = Text(child);
        // Edits, combo boxes and controls with no text are skipped, since only fixed texts can be
        // clipped.
        if (text.empty() || (std::string(className) != "Static" && std::string(className) != "Button"))
            continue;
        LONG_PTR style = GetWindowLongPtrA(child, GWL_STYLE);
        RECT client = {};
        GetClientRect(child, &client);
        HDC dc = GetDC(child);
        // GetDC gives the default font, so the control's own font from WM_GETFONT is selected
        // before measuring. The old font is put back before the DC is released.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)));
        SIZE extent = {};
        GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
        TEXTMETRICA metrics = {};
        GetTextMetricsA(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(child, dc);
        // The text's room is the client width minus what the control draws beside it. A group box
        // loses two average character widths, and a radio button or check box loses the check mark
        // width. For example, a 120-pixel check box with a 13-pixel mark leaves 107 pixels for the
        // text.
        LONG room = client.right;
        LONG type = static_cast<LONG>(style & BS_TYPEMASK);
        if (std::string(className) == "Button") {
            if (type == BS_GROUPBOX)
                room -= 2 * metrics.tmAveCharWidth;
            else if (type == BS_AUTORADIOBUTTON || type == BS_AUTOCHECKBOX)
                room -= GetSystemMetrics(SM_CXMENUCHECK);
        }
        EXPECT_LE(extent.cx, room) << "'" << text << "' is clipped";
        // A text taller than the control's client height is reported as cut off at the bottom.
        EXPECT_LE(metrics.tmHeight, client.bottom) << "'" << text << "' is cut at the bottom";
    }
}

}  // namespace

TEST_F(Sheet, ShowsCaptionTabsIconHelpAndReadablePages)
{
    SheetSession sheet;
    EXPECT_EQ(Text(sheet.Sheet()), kCaption);
    EXPECT_EQ(TabTexts(sheet.Sheet()), (std::vector<std::string>{"General", "Advanced"}));
    // The applet's own icon: a resource icon is shared, so loading it again gives the very handle.
    const auto appletIcon = reinterpret_cast<LRESULT>(LoadIconA(AppletModule(), MAKEINTRESOURCEA(1000)));
    ASSERT_NE(appletIcon, 0);
    EXPECT_EQ(SendMessageA(sheet.Sheet(), WM_GETICON, ICON_BIG, 0), appletIcon);
    EXPECT_EQ(SendMessageA(sheet.Sheet(), WM_GETICON, ICON_SMALL, 0), appletIcon);
    EXPECT_TRUE(sheet.HelpButtonShown());
    // Apply starts out disabled on a freshly opened sheet.
    EXPECT_FALSE(sheet.ApplyEnabled());
    {
        SCOPED_TRACE("General");
        ExpectTextsFit(sheet.Page());
    }
    // Screenshots are taken after the fit checks, one per page, so each picture shows the page
    // that was just checked.
    sheet.Screenshot("general");
    ASSERT_TRUE(sheet.SelectTab(1));
    {
        SCOPED_TRACE("Advanced");
        ExpectTextsFit(sheet.Page());
    }
    sheet.Screenshot("advanced");
    // Showing the pages is no edit.
    EXPECT_FALSE(sheet.ApplyEnabled());
}

TEST_F(Sheet, OkWithoutStoredAddressReopensOnTheGeneralPage)
{
    SheetSession sheet;
    ASSERT_TRUE(sheet.SelectTab(1));
    // Another administrator removes the address while the sheet is open; this sheet has no edit to save.
    provider_key::DeleteValue("IPAddr");
    EXPECT_TRUE(sheet.PressOk());
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Tolvane must be configured prior to use.");
    EXPECT_EQ(seen.caption, "Tolvane");
    EXPECT_EQ(seen.icon, Icon::Information);
    ASSERT_TRUE(sheet.WaitReopened());
    EXPECT_EQ(sheet.CurrentPageIndex(), 0);
    EXPECT_EQ(sheet.Text(1003), "fax.example");
    EXPECT_TRUE(sheet.PressCancel());
    EXPECT_TRUE(sheet.WaitFinished());
    // Cancel on the reopened sheet ends the loop, and the Control Panel still gets 0.
    EXPECT_EQ(sheet.Result(), 0);
}

TEST_F(Sheet, OkChecksOnlyThatTheAddressCanBeRead)
{
    // The check after OK only asks whether the address can be read. An empty text passes, and so
    // does one of 99 characters. A text of 100 characters cannot be read and makes the loop
    // insist.
    const struct {
        const char* name;
        std::string stored;
        bool insists;
    } cases[] = {
        {"empty", "", false},
        {"99 characters", std::string(99, 'a'), false},
        {"100 characters", std::string(100, 'a'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A readable address is stored before the sheet opens, so the opening is normal. The
        // case's text replaces it only afterwards, so that only OK's check sees it.
        provider_key::SetText("IPAddr", "fax.example");
        SheetSession sheet;
        provider_key::SetText("IPAddr", c.stored);
        EXPECT_TRUE(sheet.PressOk());
        if (c.insists) {
            EXPECT_EQ(sheet.AnswerMessageBox().text, "Tolvane must be configured prior to use.");
            ASSERT_TRUE(sheet.WaitReopened());
            EXPECT_TRUE(sheet.PressCancel());
        }
        EXPECT_TRUE(sheet.WaitFinished());
        // The Control Panel is told 0 once the sheet has closed, however it closed.
        EXPECT_EQ(sheet.Result(), 0);
    }
}

TEST_F(Sheet, BothPagesReportAMissingKeyAndWriteNothing)
{
    SheetSession sheet;
    // The key is deleted after the pages have loaded. Each page has an edit, so each page's save
    // fails on opening the key, which gives two message boxes, one per page. ValueNames being
    // empty shows that neither save recreated the key.
    provider_key::Delete();
    sheet.SetText(1006, "new@example.org");
    ASSERT_TRUE(sheet.SelectTab(1));
    sheet.SetText(1013, "8000");
    EXPECT_FALSE(sheet.PressOk());
    for (int page = 0; page < 2; ++page) {
        MessageBoxSeen seen = sheet.AnswerMessageBox();
        EXPECT_EQ(seen.text, "Failed to open registry key: " + SystemText(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(seen.caption, "Tolvanepanel");
        EXPECT_EQ(seen.icon, Icon::None);
    }
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_TRUE(provider_key::ValueNames().empty());
}

namespace {

// HelpCalls stands in for WinHelpA and records each request instead of starting a viewer. The list
// is guarded by a mutex because Replacement and Take may run on different threads. Replacement
// returns TRUE to report success.
struct HelpCalls {
    static BOOL WINAPI Replacement(HWND, LPCSTR file, UINT command, ULONG_PTR data)
    {
        std::lock_guard<tolvane::Mutex> lock(mutex);
        calls.push_back({file ? file : "", command, data});
        return TRUE;
    }
    struct Call {
        std::string file;
        UINT command;
        ULONG_PTR data;
    };
    static std::vector<Call> Take()
    {
        std::lock_guard<tolvane::Mutex> lock(mutex);
        // Take swaps the list for an empty one, so each call returns only the requests made since
        // the previous call.
        return std::exchange(calls, {});
    }
    static inline tolvane::Mutex mutex;
    static inline std::vector<Call> calls;
};

HWND TabControl(const SheetSession& sheet)
{
    return reinterpret_cast<HWND>(SendMessageA(sheet.Sheet(), PSM_GETTABCONTROL, 0, 0));
}

}  // namespace

// The Help button and F1, wherever the focus stands, all open the contents of the applet's help file.
TEST_F(Sheet, HelpButtonAndF1OpenTheContentsOfTheAppletsHelpFile)
{
    // The help system would start a viewer of its own; the test watches what the applet asks of it.
    tolvane::test::ImportHook hook(AppletModule(), "user32.dll", "WinHelpA",
                                   reinterpret_cast<void*>(&HelpCalls::Replacement));
    // If the hook is not in place, a request would reach the real help system and go unrecorded.
    ASSERT_TRUE(hook.installed());
    char path[MAX_PATH] = {};
    GetModuleFileNameA(AppletModule(), path, MAX_PATH);
    std::string expected(path);
    // The expected help file is the applet module's path with its extension replaced by ".HLP",
    // for example "dir\applet.cpl" becomes "dir\applet.HLP".
    expected = expected.substr(0, expected.rfind('.')) + ".HLP";

    const struct {
        const char* name;
        int page;
        std::function<void(SheetSession&)> ask;
    } cases[] = {
        {"Help button on General", 0, [](SheetSession& s) { EXPECT_TRUE(s.PressHelp()); }},
        {"Help button on Advanced", 1, [](SheetSession& s) { EXPECT_TRUE(s.PressHelp()); }},
        {"F1 in the server address", 0, [](SheetSession& s) { EXPECT_TRUE(s.PressKey(s.Item(1003), VK_F1)); }},
        {"F1 on the banner choice", 1, [](SheetSession& s) { EXPECT_TRUE(s.PressKey(s.Item(1017), VK_F1)); }},
        {"F1 on the tabs", 1, [](SheetSession& s) { EXPECT_TRUE(s.PressKey(TabControl(s), VK_F1)); }},
        {"F1 on the OK button", 0, [](SheetSession& s) { EXPECT_TRUE(s.PressKey(GetDlgItem(s.Sheet(), IDOK), VK_F1)); }},
    };
    // One sheet serves every case. Each case first selects its page, then drains older requests,
    // so only the request raised by that case is counted.
    SheetSession sheet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sheet.SelectTab(c.page));
        HelpCalls::Take();
        c.ask(sheet);
        std::vector<HelpCalls::Call> calls;
        // The test polls for up to 250 tries of 20 ms, about five seconds, for the first request.
        for (int tries = 0; tries < 250 && calls.empty(); ++tries) {
            Sleep(20);
            calls = HelpCalls::Take();
        }
        // Anything late would show up as a second request.
        Sleep(200);
        for (auto& late : HelpCalls::Take())
            calls.push_back(late);
        // Exactly one HELP_CONTENTS request is expected for each press, and the press must not
        // change the current page.
        EXPECT_EQ(calls.size(), 1u);
        if (calls.empty())
            continue;
        EXPECT_EQ(calls[0].file, expected);
        EXPECT_EQ(calls[0].command, static_cast<UINT>(HELP_CONTENTS));
        EXPECT_EQ(sheet.CurrentPageIndex(), c.page);
    }
}

namespace {

// Lets everybody read the key and nobody write it, for as long as it lives; the owner may still give the
// full access back.
class WriteProtectedKey {
public:
    WriteProtectedKey() { Set("D:P(A;;KR;;;WD)"); }
    ~WriteProtectedKey() { Set("D:P(A;;KA;;;WD)"); }

private:
    // The SDDL string is converted to a descriptor, which unique_hlocal frees. The key is opened
    // with WRITE_DAC only, so this works while writes are refused, and the DACL is replaced. An
    // ASSERT failure here returns from Set only, not from the test.
    static void Set(const char* sddl)
    {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr));
        tolvane::unique_hlocal owner(descriptor);
        tolvane::unique_hkey key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane", 0,
                                WRITE_DAC, key.put()),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    }
};

}  // namespace

TEST_F(Sheet, AKeyThatRefusesWritingIsReportedByBothPagesAndNothingChanges)
{
    tolvane::test::FaxComState fax;
    RegistryWrites writes;
    SheetSession sheet;
    sheet.SetText(1006, "new@example.org");
    ASSERT_TRUE(sheet.SelectTab(1));
    sheet.Click(1017);
    fax.ClearCalls();
    {
        // While the key is protected, both pages have edits and each fails to open the key for
        // writing, so there are two message boxes. Nothing reaches the registry, and FaxComState
        // records no call, so the banner choice is not applied either.
        WriteProtectedKey protect;
        EXPECT_FALSE(sheet.PressOk());
        for (int page = 0; page < 2; ++page) {
            MessageBoxSeen seen = sheet.AnswerMessageBox();
            EXPECT_EQ(seen.text, "Failed to open registry key: " + SystemText(ERROR_ACCESS_DENIED));
            EXPECT_EQ(seen.caption, "Tolvanepanel");
            EXPECT_EQ(seen.icon, Icon::None);
        }
        // The address can still be read, so the sheet closes.
        EXPECT_TRUE(sheet.WaitFinished());
    }
    EXPECT_TRUE(writes.Names().empty());
    EXPECT_EQ(provider_key::Get("NotifyEMail")->Text(), "ops@example.org");
    EXPECT_EQ(fax.Calls(), "");
}

TEST(CplApplet, AnswersEachControlPanelMessage)
{
    // CplApplet is called with each message directly, without a Control Panel window.
    CplAppletFn applet = AppletEntry();
    ASSERT_NE(applet, nullptr);
    const struct {
        UINT message;
        LONG result;
    } cases[] = {
        {CPL_INIT, 1},  {CPL_GETCOUNT, 1}, {CPL_SELECT, 1},        {CPL_STOP, 1},
        {CPL_EXIT, 0},  {0, 1},            {CPL_STARTWPARMSA, 0}, {CPL_STARTWPARMSW, 0},
        {11, 1},        {0xFFFF, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applet(nullptr, c.message, 0, 0), c.result) << "message " << c.message;

    CPLINFO info;
    // The structure is first filled with 0xCC, so any field CPL_INQUIRE does not write would show
    // up as that pattern.
    memset(&info, 0xCC, sizeof(info));
    EXPECT_EQ(applet(nullptr, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.idIcon, 1000);
    EXPECT_EQ(info.idName, 1);
    EXPECT_EQ(info.idInfo, 2);
    EXPECT_EQ(info.lData, 0);

    NEWCPLINFOA untouched;
    memset(&untouched, 0xCC, sizeof(untouched));
    // CPL_NEWINQUIRE returns 0 and must leave every byte of the structure still 0xCC.
    EXPECT_EQ(applet(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&untouched)), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&untouched);
    for (size_t i = 0; i < sizeof(untouched); ++i)
        ASSERT_EQ(bytes[i], 0xCC) << "byte " << i;
}

TEST(CplApplet, PresentsNameDescriptionIconAndVersion)
{
    HMODULE module = AppletModule();
    char text[128] = {};
    LoadStringA(module, 1, text, sizeof(text));
    EXPECT_STREQ(text, "Tolvane");
    LoadStringA(module, 2, text, sizeof(text));
    EXPECT_STREQ(text, "Tolvane Control Panel");
    for (int size : {48, 32, 16}) {
        HICON icon = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(1000), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info = {};
        GetIconInfo(icon, &info);
        BITMAP bitmap = {};
        // A two-colour icon has no colour bitmap, so its width is read from the mask. GetIconInfo
        // hands back bitmaps that the caller deletes.
        GetObjectA(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
        EXPECT_EQ(bitmap.bmWidth, size);
        if (info.hbmColor)
            DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }

    // The icon group's images: 48, 32 and 16 pixels at 24, 8 and 4 bits, and a 48-pixel two-colour image.
    HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(1000), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(module, group)));
    ASSERT_NE(directory, nullptr);
    WORD count = 0;
    // The group icon directory has a 6-byte header with the image count at offset 4. Packed
    // 14-byte entries follow, each holding a width byte at offset 0, where 0 means 256, and a bit
    // count at offset 6.
    memcpy(&count, directory + 4, sizeof(count));
    std::vector<std::pair<int, int>> images;  // width, bits per pixel
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = directory + 6 + 14 * i;  // GRPICONDIRENTRY, packed
        WORD bits = 0;
        memcpy(&bits, entry + 6, sizeof(bits));
        images.emplace_back(entry[0] ? entry[0] : 256, bits);
    }
    // The images are sorted so that their order in the resource does not matter to the comparison.
    std::sort(images.begin(), images.end());
    EXPECT_EQ(images, (std::vector<std::pair<int, int>>{
                          {16, 4}, {16, 8}, {16, 24}, {32, 4}, {32, 8}, {32, 24}, {48, 1}, {48, 4}, {48, 8}, {48, 24}}));

    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    DWORD size = GetFileVersionInfoSizeA(path, nullptr);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, data.data()));
    for (const auto& [name, expected] : {std::pair<const char*, std::string>{"ProductName", "Tolvane Relay"},
                                         {"ProductVersion", TOLVANE_VERSION_TEXT}}) {
        char* value = nullptr;
        UINT length = 0;
        // Each value is queried under the version resource's string table for the block named in
        // the query.
        std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
        ASSERT_TRUE(VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
        EXPECT_EQ(std::string(value), expected);
    }
}

TEST_F(Sheet, WinesControlPanelOpensTheSheet)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(AppletModule(), path, MAX_PATH);
    // By its full path: the installer-hook tests keep a stand-in control.exe beside the test programs, and the
    // program search would find that one first.
    char system[MAX_PATH] = {};
    GetSystemDirectoryA(system, MAX_PATH);
    // Both paths are quoted, so spaces in the system directory or in the applet's path do not
    // split the command line.
    std::string command = std::string("\"") + system + "\\control.exe\" \"" + path + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process));
    HWND sheet = nullptr;
    // The test polls by caption for up to 500 tries of 20 ms, about ten seconds, for the sheet to
    // appear in the other process.
    for (int tries = 0; tries < 500 && !sheet; ++tries) {
        sheet = FindWindowA(nullptr, kCaption.c_str());
        if (!sheet)
            Sleep(20);
    }
    EXPECT_NE(sheet, nullptr) << "the Control Panel did not open the sheet";
    // Cancel is posted rather than sent, so the test does not block on the other process's message
    // loop.
    if (sheet)
        PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    // If the ten-second wait ran out, the process is still running, so it is ended before its
    // handles are closed.
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}
