// Sends one fax through the real Tolvane.dll as the Fax service would, with the configuration written the
// way the applet stores it, and collects what came out: the posted statuses, the entry point's result and
// the event-log texts (Wine keeps no event log, so the DLL's ReportEventA import is redirected here).
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fax_host.h"

namespace tolvane::test {

struct LoggedEvent {
    WORD type;
    std::string text;
    // Connections to the local fax server that the winfax stand-in held open when the event was written.
    DWORD openFaxHandles = 0;
};

struct SendOutcome {
    std::vector<FAX_DEV_STATUS> statuses;
    faxhost::CallResult sent;
    std::vector<LoggedEvent> events;

    DWORD FinalStatus() const { return statuses.empty() ? 0 : statuses.back().StatusId; }
    DWORD FinalError() const { return statuses.empty() ? 0 : statuses.back().ErrorCode; }
    DWORD FinalStringId() const { return statuses.empty() ? 0 : statuses.back().StringId; }
    std::vector<std::string> ErrorEvents() const;
    bool HasEvent(WORD type, const std::string& text) const;
};

// The texts of the FAX_SEND record; a field set to nullopt is passed as NULL.
struct FaxTexts {
    std::wstring file;
    std::optional<std::wstring> receiverNumber = L"T(030) 1234";
    std::optional<std::wstring> receiverName = L"Bea Recipient";
    std::optional<std::wstring> callerName = L"Ann Sender";
    std::optional<std::wstring> callerNumber = L"+49 30 1";
};

class SendFixture {
public:
    // heapMaximum 0: a growable service heap; otherwise one of that fixed size.
    explicit SendFixture(SIZE_T heapMaximum = 0);
    ~SendFixture();
    SendFixture(const SendFixture&) = delete;
    SendFixture& operator=(const SendFixture&) = delete;

    // Recreates the provider key with exactly these values (texts; "Password" goes in protected form).
    void Configure(const std::map<std::string, std::string>& values);
    void DeleteKey();

    // Runs FaxDevStartJob, FaxDevSend, FaxDevEndJob. onSendBytes, when given, sees every buffer the DLL
    // hands to send() before it goes out, with a function that aborts the job. cancelFirst: the job is
    // cancelled (FaxDevAbortOperation) before FaxDevSend.
    SendOutcome Send(const FaxTexts& fax,
                     std::function<void(const char* data, int size, const std::function<void()>& abort)> onSendBytes = {},
                     bool cancelFirst = false);

    faxhost::FaxServiceHost& host() { return *host_; }

private:
    std::unique_ptr<faxhost::FaxServiceHost> host_;
};

// A copy of a file in a fresh temporary folder, as the Fax service hands each job a file of its own.
std::wstring CopyToTemp(const std::wstring& source, const std::wstring& name);
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);
std::string ReadWholeFile(const std::wstring& path);

}  // namespace tolvane::test
