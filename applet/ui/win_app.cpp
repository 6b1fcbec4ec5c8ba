/*
 * Implements the application object and the class library's free helpers. Constructing a CWinApp
 * makes it the instance that AfxGetApp returns; destroying it clears that only while it is still
 * the current one. AppName (when no name was given) and HelpFilePath are built on first use from
 * the path of the module that holds the resources and cached in mutable members. Commands are
 * looked up by id in the map from the overridable GetMessageMap, which is empty by default, so a
 * plain CWinApp handles no command. AfxMessageBox captions its box with the current application's
 * name.
 */
#include "ui/win_app.h"

#include <iterator>

// The linker places this header at the start of the module this code is linked into, so its
// address is that module's HINSTANCE: a DLL's own, not the executable's.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ui {
namespace {

CWinApp* g_app = nullptr;

std::string ModulePath()
{
    char path[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameA(AfxGetResourceHandle(), path, static_cast<DWORD>(std::size(path)));
    // A length equal to the buffer size means the path was cut short; that case and a failure both
    // give an empty path.
    if (length == 0 || length >= std::size(path))
        return {};
    return std::string(path, length);
}

// Position of the extension's dot in the last path component, or npos.
std::string::size_type ExtensionDot(const std::string& path)
{
    auto slash = path.find_last_of("\\/");
    auto dot = path.find_last_of('.');
    // A dot before the last separator belongs to a directory, as in "C:\a.b\file", so there is no
    // extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string::npos;
    return dot;
}

}  // namespace

CWinApp::CWinApp(const char* appName) : m_appName(appName ? appName : "")
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    // A newer application may already have replaced this one; it must stay registered.
    if (g_app == this)
        g_app = nullptr;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

void CWinApp::WinHelp(DWORD_PTR data, UINT command)
{
    ::WinHelpA(::GetActiveWindow(), HelpFilePath().c_str(), command, data);
}

CommandMap CWinApp::GetMessageMap() const
{
    return {nullptr, 0};
}

const CommandEntry* CWinApp::FindCommand(UINT id) const
{
    CommandMap map = GetMessageMap();
    // The default map {nullptr, 0} runs no iteration; with duplicate ids the first entry wins.
    for (std::size_t i = 0; i < map.count; ++i) {
        if (map.entries[i].id == id)
            return &map.entries[i];
    }
    return nullptr;
}

bool CWinApp::OnCmdMsg(UINT id)
{
    const CommandEntry* entry = FindCommand(id);
    if (!entry)
        return false;
    (this->*entry->handler)();
    return true;
}

bool CWinApp::HandlesCommand(UINT id) const
{
    return FindCommand(id) != nullptr;
}

void CWinApp::OnHelp()
{
    WinHelp(0, HELP_CONTEXT);
}

const std::string& CWinApp::AppName() const
{
    if (!m_appName.empty())
        return m_appName;
    // An empty module path leaves this cache empty, so the lookup is repeated on each call.
    if (m_moduleAppName.empty()) {
        std::string path = ModulePath();
        auto slash = path.find_last_of("\\/");
        std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        auto dot = file.find_last_of('.');
        // "C:\dir\name.dll" gives "name"; a file without a dot keeps its whole name.
        m_moduleAppName = dot == std::string::npos ? file : file.substr(0, dot);
    }
    return m_moduleAppName;
}

const std::string& CWinApp::HelpFilePath() const
{
    if (m_helpFilePath.empty()) {
        std::string path = ModulePath();
        auto dot = ExtensionDot(path);
        // "C:\dir\name.dll" gives "C:\dir\name.HLP"; an empty module path gives ".HLP", which is
        // cached.
        m_helpFilePath = (dot == std::string::npos ? path : path.substr(0, dot)) + ".HLP";
    }
    return m_helpFilePath;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

HINSTANCE AfxGetResourceHandle()
{
    return reinterpret_cast<HINSTANCE>(&__ImageBase);
}

std::string AfxLoadString(UINT id)
{
    char buffer[512] = {};
    int length = ::LoadStringA(AfxGetResourceHandle(), id, buffer, static_cast<int>(std::size(buffer)));
    // LoadStringA returns 0 for a missing string, which gives an empty result.
    return std::string(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string AfxFormatString(const std::string& text, const std::string& arg1, const std::string& arg2)
{
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only %1 and %2 are replaced, and inserted text is not scanned again: "Send %1 to %2"
        // with "a" and "b" gives "Send a to b"; "%3" and a trailing "%" are copied unchanged.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            result += text[i + 1] == '1' ? arg1 : arg2;
            ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

int AfxMessageBox(const std::string& text, UINT type)
{
    // The pointer stays valid because AppName returns a reference to a member; with no application
    // the caption is null and the system's default caption is used.
    const char* caption = g_app ? g_app->AppName().c_str() : nullptr;
    return ::MessageBoxA(::GetActiveWindow(), text.c_str(), caption, type);
}

}  // namespace ui
