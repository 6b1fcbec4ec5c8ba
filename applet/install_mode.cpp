#include "install_mode.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>

#include "ansi_text.h"
#include "tolvane/unique_any.h"

namespace tolvane::applet {
namespace {

// The installer's last dialog, which stays up after the installer process has gone.
constexpr char kClosingWindowClass[] = "MsiDialogCloseClass";
constexpr char kClosingWindowTitle[] = "Tolvane";
constexpr int kClosingWindowTries = 30;
constexpr DWORD kAbsentPauseMs = 100;
constexpr DWORD kPresentPauseMs = 200;

// Its absence means that the banner has not yet been switched off on this machine.
constexpr char kInstallMarkerKey[] = "SOFTWARE\\Kestrix\\Tolvane";

constexpr int kInstallTimeWordCount = 5;
constexpr wchar_t kInstallTimeWord[] = L"_CA_";

// The installer's process id as the custom action wrote it: leading blanks and a sign allowed, digits up to
// the first other character, 0 when there are none.
DWORD ProcessIdFromWord(const wchar_t* word)
{
    const std::string text = AnsiFromWide(word);
    return static_cast<DWORD>(std::strtol(text.c_str(), nullptr, 10));
}

void WaitForInstallerProcess(DWORD processId)
{
    // A process that cannot be opened (gone already, id 0, no access) is not waited for.
    unique_handle process(::OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process)
        return;
    ::OutputDebugStringA("calling WaitForSingleObject\n");
    ::WaitForSingleObject(process.get(), INFINITE);
}

bool ClosingWindowShown()
{
    return ::FindWindowA(kClosingWindowClass, kClosingWindowTitle) != nullptr;
}

// The installer's closing dialog may appear only after its process has ended; once it is there, the
// applet opens only after the user has closed it, so that the sheet does not appear underneath it.
void WaitForClosingWindow()
{
    for (int attempt = 0; attempt < kClosingWindowTries; ++attempt) {
        if (ClosingWindowShown()) {
            while (ClosingWindowShown())
                ::Sleep(kPresentPauseMs);
            return;
        }
        ::Sleep(kAbsentPauseMs);
    }
}

// True when the marker key was already there; otherwise it is created, as far as that succeeds.
bool InstallMarkerPresent()
{
    unique_hkey key;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kInstallMarkerKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS)
        return true;
    // A marker that cannot be created leaves the banner to be switched off again at the next start.
    ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kInstallMarkerKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                      nullptr, key.put(), nullptr);
    return false;
}

class ArgumentList {
public:
    explicit ArgumentList(const wchar_t* commandLine)
        : words_(reinterpret_cast<HLOCAL>(::CommandLineToArgvW(commandLine, &count_)))
    {
        if (!words_)
            count_ = 0;
    }

    int size() const noexcept { return count_; }
    const wchar_t* operator[](int index) const noexcept { return static_cast<LPWSTR*>(words_.get())[index]; }

private:
    int count_ = 0;
    unique_hlocal words_;
};

}  // namespace

void RunInstallTimeMode(const wchar_t* commandLine, const std::function<void()>& switchBrandingOff)
{
    const ArgumentList words(commandLine);
    if (words.size() != kInstallTimeWordCount || std::wcscmp(words[4], kInstallTimeWord) != 0)
        return;
    ::OutputDebugStringA("_CA_ detected\n");
    WaitForInstallerProcess(ProcessIdFromWord(words[3]));
    WaitForClosingWindow();
    if (!InstallMarkerPresent())
        switchBrandingOff();
}

}  // namespace tolvane::applet
