// The job's debug log: with debug logging on, every text goes to the debugger and to one file in the root
// of the Windows drive, recreated by each job. Nothing here changes the caller's last error or Winsock error:
// the session reads them right after tracing a failure, and a fax must end the same with the log on or off.
#include <cstring>

#include "hylafax_item.h"
#include "last_error_keeper.h"
#include "log_event.h"
#include "provider_name.h"
#include "tolvane/unique_any.h"

void CHylaFaxItem::DebugLog(const char* text)
{
    if (!m_bDebugLog)
        return;
    // Saved before the debugger output, which sets the last error when no debugger listens.
    CLastErrorKeeper keep;
    ::OutputDebugStringA(text);

    if (!m_bLogOpenTried) {
        m_bLogOpenTried = true;
        if (m_strLogPath.empty()) {
            char windowsDirectory[MAX_PATH + 1];
            UINT length = ::GetWindowsDirectoryA(windowsDirectory, sizeof windowsDirectory);
            // Without the Windows directory there is no drive to put the file on: the texts go to the
            // debugger only.
            if (length >= 3 && length < sizeof windowsDirectory)
                m_strLogPath = std::string(windowsDirectory, 3) + kProviderName + ".log";
        }
        if (!m_strLogPath.empty()) {
            LogEvent(EVENTLOG_INFORMATION_TYPE, "Creating FILE: %s", m_strLogPath.c_str());
            m_hLogFile = ::CreateFileA(m_strLogPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
            if (m_hLogFile == INVALID_HANDLE_VALUE) {
                DWORD error = ::GetLastError();
                char* message = nullptr;
                ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<char*>(&message), 0, nullptr);
                tolvane::unique_hlocal messageOwner(message);
                LogEvent(EVENTLOG_ERROR_TYPE, "Failed to create %s: %d - %s", m_strLogPath.c_str(),
                         static_cast<int>(error), message ? message : "");
            }
        }
    }

    if (m_hLogFile != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        ::WriteFile(m_hLogFile, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
    }
}
