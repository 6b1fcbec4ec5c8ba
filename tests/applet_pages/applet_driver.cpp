/*
 * Opens the applet's property sheet for tests and works it the way a user would. SheetSession runs
 * CPlApplet on a thread of its own and finds the sheet and its message boxes among that thread's
 * visible top-level windows. Actions that can block behind a message box go through RunAction on a
 * helper thread kept in pending_, which is joined or abandoned before the next action and in the
 * destructor. provider_key reads and writes the configuration key in HKLM directly. RegistryWrites
 * and AllocationFailure patch the applet module's imports, and their replacement functions reach
 * the hook object through a static pointer that the latest constructor sets.
 */
#include "applet_driver.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <prsht.h>
#include <shlwapi.h>

#include <cpl.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "faxcom_state.h"
#include "import_hook.h"

namespace applet_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kApplyButton = 0x3021;
constexpr char kProviderKey[] = "SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane";

// Polls every 20 ms until the condition holds or the limit passes, so a 10 s limit means about 500
// polls. The last check after the loop still counts a condition that became true during the final
// sleep.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kDeadline)
{
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (condition())
            return true;
        ::Sleep(20);
    }
    return condition();
}

// The last action's SendMessage may be stuck on a window that never answers: the test program must not be.
void JoinOrAbandon(tolvane::Thread& pending)
{
    // join_for takes milliseconds as a DWORD, so kDeadline's 10 s becomes 10000; a thread still
    // blocked after that is detached and left running.
    if (!pending.join_for(static_cast<DWORD>(std::chrono::milliseconds(kDeadline).count())))
        pending.detach();
}

std::string ClassName(HWND hwnd)
{
    // Zeroed so that a failed lookup yields an empty name; class names longer than 63 characters
    // are cut short.
    char name[64] = {};
    ::GetClassNameA(hwnd, name, sizeof(name));
    return name;
}

std::string WindowText(HWND hwnd)
{
    // Text beyond 1023 characters is cut off; a window that does not answer leaves the string
    // empty.
    char text[1024] = {};
    ::SendMessageA(hwnd, WM_GETTEXT, sizeof(text), reinterpret_cast<LPARAM>(text));
    return text;
}

struct ThreadWindows {
    std::vector<HWND> windows;
};

// Returning TRUE keeps EnumThreadWindows going through all of the thread's top-level windows;
// hidden ones are skipped.
BOOL CALLBACK CollectVisible(HWND hwnd, LPARAM param)
{
    if (::IsWindowVisible(hwnd))
        reinterpret_cast<ThreadWindows*>(param)->windows.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD threadId)
{
    ThreadWindows found;
    ::EnumThreadWindows(threadId, CollectVisible, reinterpret_cast<LPARAM>(&found));
    return found.windows;
}

bool IsSheetWindow(HWND hwnd)
{
    // "#32770" is the dialog class; rfind from position 0 tests that the caption starts with the
    // prefix.
    return ClassName(hwnd) == "#32770" && WindowText(hwnd).rfind("Tolvane ver ", 0) == 0;
}

Icon IconOf(HWND box)
{
    Icon icon = Icon::None;
    // Walks only the direct children; when several visible icon statics exist, the last one
    // decides the result.
    for (HWND child = ::GetWindow(box, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        if (ClassName(child) != "Static" || !::IsWindowVisible(child)
            || (::GetWindowLongPtrA(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON)
            continue;
        auto shown = reinterpret_cast<HICON>(::SendMessageA(child, STM_GETICON, 0, 0));
        // System icons loaded with a null instance are shared, so comparing handles is enough to
        // recognize the standard exclamation and information icons.
        if (shown == ::LoadIconA(nullptr, IDI_EXCLAMATION))
            icon = Icon::Exclamation;
        else if (shown == ::LoadIconA(nullptr, IDI_INFORMATION))
            icon = Icon::Information;
        else if (shown)
            icon = Icon::Other;
    }
    return icon;
}

DWORD WINAPI OpenApplet(void* entry)
{
    // Runs on the sheet's thread; CPlApplet's return value becomes the thread's exit code, which
    // Result later reads.
    return static_cast<DWORD>(reinterpret_cast<CplAppletFn>(entry)(nullptr, CPL_DBLCLK, 0, 0));
}

std::string OutputFolder()
{
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    ::PathRemoveFileSpecA(path);
    // The folder sits beside the executable's folder; CreateDirectoryA errors, including an
    // already existing folder, are ignored.
    std::string folder = std::string(path) + "\\..\\test-output";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    folder += "\\applet";
    ::CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// Every opening of the sheet reads the Branding setting; without the stand-in registered in this prefix a
// failure message would stand before every sheet.
class FaxComRegistration : public ::testing::Environment {
public:
    void SetUp() override { tolvane::test::RegisterFaxComStandIn(); }
};
// gtest takes ownership of the environment, and this namespace-scope registration makes its SetUp
// run once before any test.
[[maybe_unused]] ::testing::Environment* const kFaxComRegistration =
    ::testing::AddGlobalTestEnvironment(new FaxComRegistration);

}  // namespace

HMODULE AppletModule()
{
    // A function-local static, so the library is loaded on the first call only and every later
    // call returns the same handle.
    static HMODULE module = ::LoadLibraryA("Tolvanepanel.cpl");
    return module;
}

CplAppletFn AppletEntry()
{
    // GetProcAddress returns FARPROC; the cast through void* turns it into the CPlApplet
    // signature.
    return reinterpret_cast<CplAppletFn>(reinterpret_cast<void*>(::GetProcAddress(AppletModule(), "CPlApplet")));
}

SheetSession::SheetSession() : SheetSession(nullptr) {}

SheetSession::SheetSession(std::vector<MessageBoxSeen>* messagesBeforeSheet, Expect expect)
{
    // Loaded here, not on the sheet's thread, so that the two threads never meet in the loader.
    CplAppletFn entry = AppletEntry();
    thread_ = ::CreateThread(nullptr, 0, &OpenApplet, reinterpret_cast<void*>(entry), 0, &threadId_);
    // Each poll answers a waiting message box only when the caller collects them; with a null
    // pointer such boxes stay open. Expect::Sheet waits for a sheet with a current page, while
    // Expect::NoSheet stops as soon as a sheet appears or the thread exits.
    WaitFor([&] {
        if (messagesBeforeSheet && FindMessageBox())
            messagesBeforeSheet->push_back(AnswerMessageBox());
        sheet_ = FindSheet();
        if (expect == Expect::NoSheet)
            return sheet_ != nullptr || ::WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
        return sheet_ != nullptr && Page() != nullptr;
    });
    if (expect == Expect::Sheet && !sheet_)
        ADD_FAILURE() << "the applet's sheet did not open";
    if (expect == Expect::NoSheet && sheet_)
        ADD_FAILURE() << "the applet's sheet opened";
    // With NoSheet, no sheet and a thread still running after the wait, CPlApplet is still
    // blocked, most likely behind an unanswered message.
    if (expect == Expect::NoSheet && !sheet_ && ::WaitForSingleObject(thread_, 0) != WAIT_OBJECT_0)
        ADD_FAILURE() << "CPlApplet did not return";
}

SheetSession::~SheetSession()
{
    auto end = Clock::now() + kDeadline;
    // Message boxes are answered before Cancel is pressed, because an open box keeps the sheet
    // from closing; this repeats every 50 ms until the thread exits or the deadline passes.
    while (Clock::now() < end && ::WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT) {
        if (auto box = FindMessageBox())
            ::PostMessageA(*box, WM_COMMAND, IDOK, 0);
        else if (HWND sheet = FindSheet())
            ::PostMessageA(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
        ::Sleep(50);
    }
    if (::WaitForSingleObject(thread_, 0) == WAIT_TIMEOUT)
        ADD_FAILURE() << "the applet's sheet did not close";
    // Closing the boxes above may also have released the last action's blocked SendMessage, so the
    // join usually succeeds here.
    JoinOrAbandon(pending_);
    ::CloseHandle(thread_);
}

HWND SheetSession::FindSheet() const
{
    for (HWND hwnd : TopLevelWindows(threadId_)) {
        if (IsSheetWindow(hwnd))
            return hwnd;
    }
    return nullptr;
}

std::optional<HWND> SheetSession::FindMessageBox() const
{
    for (HWND hwnd : TopLevelWindows(threadId_)) {
        // A message box is any dialog-class window of the thread that is not the sheet and has the
        // child item AnswerMessageBox reads its text from.
        if (ClassName(hwnd) == "#32770" && !IsSheetWindow(hwnd) && ::GetDlgItem(hwnd, 0xFFFF))
            return hwnd;
    }
    return std::nullopt;
}

HWND SheetSession::Page() const
{
    // The sheet returns its current page's window; with no sheet, SendMessage to a null window
    // yields 0.
    return reinterpret_cast<HWND>(::SendMessageA(sheet_, PSM_GETCURRENTPAGEHWND, 0, 0));
}

HWND SheetSession::Item(int id) const
{
    return ::GetDlgItem(Page(), id);
}

int SheetSession::CurrentPageIndex() const
{
    return static_cast<int>(::SendMessageA(sheet_, PSM_HWNDTOINDEX, reinterpret_cast<WPARAM>(Page()), 0));
}

std::string SheetSession::Text(int id) const
{
    return WindowText(Item(id));
}

void SheetSession::SetText(int id, const std::string& text)
{
    ::SendMessageA(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void SheetSession::Type(int id, const std::string& text)
{
    HWND edit = Item(id);
    // The caret goes to the end first, as after a click behind the text.
    ::SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    LRESULT length = ::SendMessageA(edit, WM_GETTEXTLENGTH, 0, 0);
    ::SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(length), length);
    for (char c : text)
        ::SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(c), 1);
}

bool SheetSession::Checked(int id) const
{
    return ::SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void SheetSession::Click(int id)
{
    ::SendMessageA(Item(id), BM_CLICK, 0, 0);
}

int SheetSession::ComboSelection(int id) const
{
    return static_cast<int>(::SendMessageA(Item(id), CB_GETCURSEL, 0, 0));
}

std::string SheetSession::ComboText(int id) const
{
    return WindowText(Item(id));
}

void SheetSession::SelectCombo(int id, int index)
{
    HWND combo = Item(id);
    ::SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    ::SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

bool SheetSession::ApplyEnabled() const
{
    return ::IsWindowEnabled(::GetDlgItem(sheet_, kApplyButton)) != FALSE;
}

bool SheetSession::HelpButtonShown() const
{
    HWND help = ::GetDlgItem(sheet_, IDHELP);
    return help && ::IsWindowVisible(help);
}

bool SheetSession::PressKey(HWND target, WORD virtualKey)
{
    // Focus can be given only from the thread that owns the window's input, or one attached to it.
    DWORD self = ::GetCurrentThreadId();
    ::AttachThreadInput(self, threadId_, TRUE);
    ::SetForegroundWindow(sheet_);
    ::SetFocus(target);
    ::AttachThreadInput(self, threadId_, FALSE);
    // Focus moves asynchronously on the sheet's thread, so the wait confirms it before any key
    // goes into the shared input queue.
    if (!WaitFor([&] { return Focus() == target; }, std::chrono::seconds(2)))
        return false;
    INPUT keys[2] = {};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = virtualKey;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    // SendInput puts a key-down and a key-up into the system input queue, which delivers them to
    // the focused window; the result is true only when both events were inserted.
    return ::SendInput(2, keys, sizeof(INPUT)) == 2;
}

HWND SheetSession::Focus() const
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    ::GetGUIThreadInfo(threadId_, &info);
    return info.hwndFocus;
}

bool SheetSession::RunAction(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Only one action is in flight at a time; a previous action still blocked after the deadline
    // is abandoned.
    JoinOrAbandon(pending_);
    // The helper thread gets copies of the handle and of a shared flag, so it can finish even
    // after an abandoned thread outlives this session.
    HWND sheet = sheet_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    pending_ = tolvane::Thread([=] {
        ::SendMessageA(sheet, message, wParam, lParam);
        *done = true;
    });
    // Returns as soon as a message box appears, because the SendMessage stays blocked until that
    // box is answered; the action then reports false.
    WaitFor([&] { return *done || FindMessageBox().has_value(); });
    // A sent message ends the sheet inside the modal loop's wait for posted messages; real input would be
    // posted, so the loop learns of the end only with the next posted message.
    if (*done)
        ::PostMessageA(sheet, WM_NULL, 0, 0);
    return *done;
}

bool SheetSession::SelectTab(int index)
{
    return RunAction(PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
}

bool SheetSession::PressOk()
{
    return RunAction(PSM_PRESSBUTTON, PSBTN_OK, 0);
}

bool SheetSession::PressApply()
{
    return RunAction(PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
}

bool SheetSession::PressCancel()
{
    return RunAction(PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

bool SheetSession::PressHelp()
{
    return RunAction(PSM_PRESSBUTTON, PSBTN_HELP, 0);
}

MessageBoxSeen SheetSession::AnswerMessageBox()
{
    std::optional<HWND> box;
    // The assignment inside the lambda keeps the found handle for the steps below.
    WaitFor([&] { return (box = FindMessageBox()).has_value(); });
    if (!box) {
        ADD_FAILURE() << "no message box appeared";
        // Returns an empty record with Icon::None.
        return {};
    }
    // The box fills its controls while it is created; give it the moment to become whole.
    WaitFor([&] { return !WindowText(::GetDlgItem(*box, 0xFFFF)).empty(); }, std::chrono::seconds(2));
    // Text, caption and icon are read before OK is posted, because the box is destroyed
    // afterwards.
    MessageBoxSeen seen{WindowText(::GetDlgItem(*box, 0xFFFF)), WindowText(*box), IconOf(*box)};
    ::PostMessageA(*box, WM_COMMAND, IDOK, 0);
    // Waits until the box window is destroyed, so the next FindMessageBox does not find it again.
    if (!WaitFor([&] { return !::IsWindow(*box); }))
        ADD_FAILURE() << "the message box did not close";
    return seen;
}

bool SheetSession::WaitFinished()
{
    // Wakes the sheet's modal loop as input would, should it be waiting after an end that a sent message made.
    return WaitFor([&] {
        // Posting to the sheet, not to the thread, reaches the sheet loop's GetMessage once the
        // sheet has ended.
        if (HWND sheet = FindSheet())
            ::PostMessageA(sheet, WM_NULL, 0, 0);
        return ::WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0;
    });
}

bool SheetSession::WaitReopened()
{
    HWND old = sheet_;
    HWND found = nullptr;
    bool ok = WaitFor([&] {
        found = FindSheet();
        // The new sheet must be a different window from the old one and already have a current
        // page, so a sheet still being built is not taken.
        return found && found != old && ::SendMessageA(found, PSM_GETCURRENTPAGEHWND, 0, 0) != 0;
    });
    if (ok)
        sheet_ = found;
    return ok;
}

LONG SheetSession::Result() const
{
    // GetExitCodeThread reports STILL_ACTIVE while CPlApplet runs, so Result gives that value
    // before WaitFinished has seen the thread end.
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeThread(thread_, &code);
    return static_cast<LONG>(code);
}

void SheetSession::Screenshot(const std::string& name) const
{
    ::RedrawWindow(sheet_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    ::Sleep(300);
    RECT rect = {};
    ::GetWindowRect(sheet_, &rect);
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = width;
    // A positive height asks GetDIBits for bottom-up rows, the order a .bmp file stores them in.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Rows are padded to a multiple of 4 bytes; for example a width of 101 gives 303 bytes, and
    // (303 + 3) & ~3 makes 304.
    DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<BYTE> pixels(stride * static_cast<DWORD>(height));
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    // Pixel data starts right after the two headers, written in that order below.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::string path = OutputFolder() + "\\" + name + ".bmp";
    // When the file cannot be opened, the picture is dropped without a test failure.
    if (FILE* out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(&file, sizeof(file), 1, out);
        std::fwrite(&info, sizeof(info), 1, out);
        std::fwrite(pixels.data(), 1, pixels.size(), out);
        std::fclose(out);
    }
}

namespace provider_key {

void Delete()
{
    ::SHDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKey);
}

void Create()
{
    HKEY key = nullptr;
    // ASSERT_EQ in a void helper ends only this function on failure; the calling test goes on,
    // with the failure recorded.
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void StoreCompleteConnection()
{
    SetText("IPAddr", "fax.example");
    SetText("UserName", "operator");
    SetText("NotifyEMail", "ops@example.org");
}

static void Set(const char* name, DWORD type, const BYTE* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExA(key, name, 0, type, data, size), ERROR_SUCCESS);
    ::RegCloseKey(key);
}

void SetText(const char* name, const std::string& text)
{
    // The size counts the terminating NUL, as REG_SZ data stores it.
    Set(name, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

void SetBinary(const char* name, const std::vector<BYTE>& data)
{
    Set(name, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

void DeleteValue(const char* name)
{
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    ::RegDeleteValueA(key, name);
    ::RegCloseKey(key);
}

std::string Value::Text() const
{
    std::string text(data.begin(), data.end());
    // Only one trailing NUL is dropped; REG_BINARY data without one is kept whole.
    if (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::optional<Value> Get(const char* name)
{
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    Value value;
    DWORD size = 0;
    // The first query only gets the size; the second reads the data into a buffer of that size. A
    // missing key or value gives nullopt.
    LONG result = ::RegQueryValueExA(key, name, nullptr, &value.type, nullptr, &size);
    if (result == ERROR_SUCCESS) {
        value.data.resize(size);
        result = ::RegQueryValueExA(key, name, nullptr, &value.type, value.data.data(), &size);
    }
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::vector<std::string> ValueNames()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD size = sizeof(name);
        // Enumeration stops at the first error, which normally is ERROR_NO_MORE_ITEMS after the
        // last value; size then holds the name's length without its NUL.
        if (::RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    ::RegCloseKey(key);
    return names;
}

}  // namespace provider_key

struct RegistryWrites::Hook {
    static LONG WINAPI Replacement(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD size)
    {
        // Runs on whichever thread the applet writes from, usually the sheet's thread; all shared
        // fields are read under the mutex.
        Hook& self = *instance;
        std::function<void()> observer;
        {
            std::lock_guard<tolvane::Mutex> lock(self.mutex);
            observer = self.observer;
        }
        // The observer is copied under the lock and then called with the mutex released.
        if (observer)
            observer();
        {
            std::lock_guard<tolvane::Mutex> lock(self.mutex);
            // Every write is recorded, the failed one included; a null name, the key's default
            // value, is recorded as an empty string.
            self.names.emplace_back(name ? name : "");
            if (name && self.failName == name)
                return self.failError;
        }
        auto original = reinterpret_cast<decltype(&::RegSetValueExA)>(self.hook.original());
        return original(key, name, reserved, type, data, size);
    }

    // Patches only the applet module's import of RegSetValueExA, so writes made by the test code
    // itself are not recorded.
    Hook() : hook(AppletModule(), "advapi32.dll", "RegSetValueExA", reinterpret_cast<void*>(&Replacement))
    {
        instance = this;
    }

    static inline Hook* instance = nullptr;
    tolvane::Mutex mutex;
    std::function<void()> observer;
    std::vector<std::string> names;
    std::string failName;
    LONG failError = ERROR_SUCCESS;
    tolvane::test::ImportHook hook;
};

RegistryWrites::RegistryWrites() : hook_(new Hook)
{
    EXPECT_TRUE(hook_->hook.installed());
}

RegistryWrites::~RegistryWrites()
{
    delete hook_;
}

void RegistryWrites::FailAt(const std::string& name, LONG error)
{
    std::lock_guard<tolvane::Mutex> lock(hook_->mutex);
    hook_->failName = name;
    hook_->failError = error;
}

std::vector<std::string> RegistryWrites::Names() const
{
    std::lock_guard<tolvane::Mutex> lock(hook_->mutex);
    return hook_->names;
}

void RegistryWrites::Clear()
{
    std::lock_guard<tolvane::Mutex> lock(hook_->mutex);
    hook_->names.clear();
}

void RegistryWrites::BeforeEach(std::function<void()> observer)
{
    std::lock_guard<tolvane::Mutex> lock(hook_->mutex);
    hook_->observer = std::move(observer);
}

struct AllocationFailure::Hooks {
    static void* __cdecl Malloc(size_t size)
    {
        // exchange consumes the arming, so exactly one allocation fails after each arming, and
        // struck then stops any rearming.
        if (instance->armed.exchange(false)) {
            instance->struck = true;
            return nullptr;
        }
        return reinterpret_cast<decltype(&Malloc)>(instance->malloc.original())(size);
    }

    static int WINAPI GetWindowTextLength(HWND hwnd)
    {
        // Arms on every call until the first failure; allocations before this call succeed.
        instance->armed = !instance->struck;
        return reinterpret_cast<decltype(&GetWindowTextLength)>(instance->trigger->original())(hwnd);
    }

    static LONG WINAPI RegOpenKeyEx(HKEY root, LPCSTR path, DWORD options, REGSAM access, PHKEY key)
    {
        const bool writing = (access & KEY_SET_VALUE) != 0;
        // For OpeningTheKeyToWrite only opens that request KEY_SET_VALUE arm the failure; for
        // OpeningTheKeyToRead only opens without it do. A non-matching open leaves an earlier
        // arming in place.
        if (writing == (instance->kind == AllocationTrigger::OpeningTheKeyToWrite))
            instance->armed = !instance->struck;
        return reinterpret_cast<decltype(&RegOpenKeyEx)>(instance->trigger->original())(root, path, options,
                                                                                         access, key);
    }

    explicit Hooks(AllocationTrigger what)
        : kind(what), malloc(AppletModule(), "msvcrt.dll", "malloc", reinterpret_cast<void*>(&Malloc))
    {
        instance = this;
        // The malloc hook is always installed, while the trigger hook is the one import that
        // matches the kind.
        if (kind == AllocationTrigger::ReadingAField)
            trigger = std::make_unique<tolvane::test::ImportHook>(
                AppletModule(), "user32.dll", "GetWindowTextLengthA", reinterpret_cast<void*>(&GetWindowTextLength));
        else
            trigger = std::make_unique<tolvane::test::ImportHook>(
                AppletModule(), "advapi32.dll", "RegOpenKeyExA", reinterpret_cast<void*>(&RegOpenKeyEx));
    }
    static inline Hooks* instance = nullptr;
    const AllocationTrigger kind;
    std::atomic<bool> armed{false};
    std::atomic<bool> struck{false};
    tolvane::test::ImportHook malloc;
    std::unique_ptr<tolvane::test::ImportHook> trigger;
};

AllocationFailure::AllocationFailure(AllocationTrigger trigger) : hooks_(std::make_unique<Hooks>(trigger))
{
    EXPECT_TRUE(hooks_->malloc.installed());
    EXPECT_TRUE(hooks_->trigger->installed());
}

AllocationFailure::~AllocationFailure() = default;

bool AllocationFailure::Struck() const
{
    // True once the single failing allocation has happened.
    return hooks_->struck;
}

std::string LogonName()
{
    char name[256] = {};
    DWORD size = sizeof(name);
    ::GetUserNameA(name, &size);
    return name;
}

std::string SystemText(DWORD code)
{
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and writes its address
    // through the buffer argument, hence the cast of &text.
    DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&text), 0, nullptr);
    // An unknown code gives length 0 and an empty string; LocalFree then receives the null
    // pointer.
    std::string result = length ? std::string(text, length) : std::string();
    ::LocalFree(text);
    return result;
}

}  // namespace applet_test
