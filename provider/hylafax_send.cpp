// The submission of one fax, first phase: the configuration, the Windows Branding setting, the connection,
// the login, the transfer settings and the passive data connection. The document and the job follow in
// hylafax_transfer.cpp and hylafax_submit.cpp.
#include "hylafax_send.h"

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

#include <cstring>

#include "log_event.h"
#include "winfax_api.h"
#include "winsock_use.h"

namespace {

constexpr char kNoConfiguration[] = "Tolvane can not find configuration. Use Control Panel applet to config Tolvane";
constexpr char kNoNotifyAddress[] = "Notification e-mail address must be provided, use Tolvane Control Panel applet";

struct FaxHandleTraits {
    using type = HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::FaxClose(h); }
};
struct FaxBufferTraits {
    using type = FAX_CONFIGURATIONA*;
    static type invalid() noexcept { return nullptr; }
    static void close(type p) noexcept { ::FaxFreeBuffer(p); }
};

}  // namespace

bool CHylaFaxItem::Send(const FAX_SEND* faxSend)
{
    static const FAX_SEND kNoFax{};
    m_bWinsockStarted = false;
    // Left set when an earlier send of this job ended in an exception after JSUBM: this send's aborts must
    // count from its first step.
    m_bHoldAborts = false;
    try {
        Submission job(faxSend ? faxSend : &kNoFax);
        if (!ReadConfiguration(job))
            return false;
        CheckBranding(job);
        if (!CheckDocument(job))
            return false;
        if (!ConnectAndLogin(job))
            return false;
        if (!TransferDocument(job))
            return false;
        return SubmitJob(job);
    } catch (...) {
        // A string that finds the service heap exhausted ends the send through the registry's failure; the
        // connections and the Winsock use must not outlive it.
        CloseConnections();
        throw;
    }
}

bool CHylaFaxItem::ReadConfiguration(Submission& job)
{
    tolvane::unique_hkey key;
    LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, tolvane::config::kProviderKeyPath, 0, KEY_READ, key.put());
    if (rc != ERROR_SUCCESS) {
        OnError(static_cast<DWORD>(rc));
        LogEvent(EVENTLOG_ERROR_TYPE, "%s", kNoConfiguration);
        return false;
    }
    LogEvent(EVENTLOG_INFORMATION_TYPE, "Tolvane Configured");

    const CProviderConfig::Result read = job.config.Read(key.get());
    m_bDebugLog = job.config.Debug;
    key.reset();
    switch (read.outcome) {
    case CProviderConfig::Outcome::ConfigurationMissing:
        OnError(static_cast<DWORD>(read.error));
        LogEvent(EVENTLOG_ERROR_TYPE, "%s", kNoConfiguration);
        return false;
    case CProviderConfig::Outcome::NotificationAddressMissing:
        OnError(static_cast<DWORD>(read.error));
        LogEvent(EVENTLOG_ERROR_TYPE, "%s", kNoNotifyAddress);
        return false;
    case CProviderConfig::Outcome::Success:
        break;
    }
    if (job.config.NotifyEMail.empty()) {
        // The fax still goes, asking for no notice; the status shows the fault until the outcome replaces it.
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        LogEvent(EVENTLOG_ERROR_TYPE, "%s", kNoNotifyAddress);
    }
    LogEvent(EVENTLOG_INFORMATION_TYPE, "Registry Configuration READ");
    return true;
}

void CHylaFaxItem::CheckBranding(Submission& job)
{
    job.windowsBanner = false;
    // The local fax server is let go before the answer is reported.
    if (tolvane::unique_any<FaxHandleTraits> server; !::FaxConnectFaxServerA(nullptr, server.put())) {
        server.release();
        DebugLog("FaxConnectFaxServer failed \n");
    } else {
        tolvane::unique_any<FaxBufferTraits> configuration;
        if (!::FaxGetConfigurationA(server.get(), configuration.put()) || !configuration) {
            configuration.release();
            DebugLog("FaxGetConfiguration failed \n");
        } else if (configuration.get()->Branding) {
            job.windowsBanner = true;
            DebugLog("Windows branding\n");
        } else {
            DebugLog("Tolvane branding\n");
        }
    }
    LogEvent(EVENTLOG_INFORMATION_TYPE, "Branding checked: %s", job.windowsBanner ? "Windows" : "HylaFAX");
}

bool CHylaFaxItem::ConnectAndLogin(Submission& job)
{
    const CProviderConfig& config = job.config;

    DebugLog("IPAddr: ");
    DebugLog(config.IPAddr.c_str());
    DebugLog("\n");
    DebugLog("Port: ");
    DebugLog(config.HylafaxPort.c_str());
    DebugLog("\n");
    DebugLog("UserName: ");
    DebugLog(config.UserName.c_str());
    DebugLog("\n");
    DebugLog("Password: ");
    DebugLog(std::string(config.PasswordAvailable ? config.Password.size() : 0, '*').c_str());
    DebugLog("\n");

    WSADATA wsaData;
    if (int rc = StartWinsock(MAKEWORD(2, 0), &wsaData); rc != 0) {
        OnError(static_cast<DWORD>(rc));
        return false;
    }
    m_bWinsockStarted = true;
    if (LOBYTE(wsaData.wVersion) < 2) {
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        return false;
    }

    // A port outside TCP's range is refused here rather than wrapped into some other server's port.
    const int port = config.PortNumber();
    if (port >= 0 && port <= 65535) {
        m_sockControl = ConnectSocket(config.IPAddr.c_str(), port);
    } else {
        m_sockControl = INVALID_SOCKET;
        ::WSASetLastError(WSAEADDRNOTAVAIL);
    }
    if (m_sockControl == INVALID_SOCKET) {
        // Only a wait that the cancel cut short ends as cancelled; a connect or a name lookup that failed on
        // its own keeps its code and its event, cancel or not.
        const DWORD error = ::GetLastError();
        if (error == ABORT_ERROR_CODE && IsAborted())
            return false;
        DebugLog("Failed to connect to the host\n");
        OnError(error);
        LogEvent(EVENTLOG_ERROR_TYPE, error == WSAHOST_NOT_FOUND ? "Failed to RESOLVE HylaFAX host name"
                                                                 : "Failed to connect to HylaFAX host");
        return false;
    }
    if (IsAborted())
        return false;

    if (!SendFTPCommand(nullptr, 220, 130)) {
        DebugLog("HylaFAX is not ready\n");
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX is not ready");
        return false;
    }

    int code = 0;
    if (!SendFTPCommand(tolvane::UserCommand(config.UserName).c_str(), code)) {
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected USER command");
        return false;
    }
    if (code == 331) {
        if (!config.PasswordAvailable) {
            DebugLog("specified user: password required by Hylafax, but is not available\n");
            OnError(static_cast<DWORD>(E_UNEXPECTED));
            LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX requires a password, but password is unavailable");
            return false;
        }
        const bool accepted = SendFTPCommand(tolvane::PassCommand(config.Password).c_str(), 230, -1);
        if (!accepted) {
            LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected password");
            return false;
        }
    } else if (code != 230) {
        DebugLog("specified user: access denied by Hylafax\n");
        OnError(static_cast<DWORD>(E_UNEXPECTED));
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX denies access to the specified user");
        return false;
    }

    for (const char* setting : {"TZONE LOCAL", "TYPE I", "MODE S", "FORM TIFF"}) {
        if (!SendFTPCommand(setting, 200, -1)) {
            LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected command");
            return false;
        }
    }

    if (!SendFTPCommand("PASV", 227, -1)) {
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected PASV command");
        return false;
    }
    if (!OpenDataConnection(m_buffer)) {
        LogEvent(EVENTLOG_ERROR_TYPE, "HylaFAX rejected data connection");
        return false;
    }
    return !IsAborted();
}
