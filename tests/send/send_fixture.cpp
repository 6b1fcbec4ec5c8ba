/*
 * Loads Tolvane.dll from the test executable's folder into a fax service host, writes its provider
 * configuration and runs one send job while two of the DLL's imports are redirected here. The
 * redirected ReportEventA and send reach the test through file-level pointers that Send sets
 * before the job and clears after it. Events go into the outcome's list, and each outgoing buffer
 * is shown to the caller's observer before the real send. The destructor shuts the host down and
 * removes the provider key.
 */
#include "send_fixture.h"

#include <gtest/gtest.h>

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "tolvane/threads.h"

#include "config_writer.h"
#include "import_hook.h"
#include "winfax_standin.h"

namespace tolvane::test {

namespace {

// Guards g_events so the list is not swapped out while a record is being appended.
tolvane::Mutex g_mutex;
std::vector<LoggedEvent>* g_events = nullptr;
std::function<void(const char*, int, const std::function<void()>&)>* g_onSend = nullptr;
std::function<void()>* g_abort = nullptr;
using SendFn = int(WSAAPI*)(SOCKET, const char*, int, int);
SendFn g_realSend = nullptr;

BOOL WINAPI RecordReportEventA(HANDLE, WORD type, WORD, DWORD, PSID, WORD count, DWORD, LPCSTR* strings, LPVOID)
{
    std::lock_guard<tolvane::Mutex> lock(g_mutex);
    if (g_events)
        g_events->push_back({type, count && strings && strings[0] ? strings[0] : "",
                             winfax::GetDword(L"OpenHandles")});
    return TRUE;
}

// Shows each buffer to the test's observer, which may call abort, and then forwards it unchanged
// to the send the import pointed at before hooking.
int WSAAPI WatchSend(SOCKET s, const char* data, int size, int flags)
{
    if (g_onSend && *g_onSend)
        (*g_onSend)(data, size, *g_abort);
    return g_realSend(s, data, size, flags);
}

}  // namespace

// Error-type events only, in the order they were logged.
std::vector<std::string> SendOutcome::ErrorEvents() const
{
    std::vector<std::string> texts;
    for (const LoggedEvent& e : events)
        if (e.type == EVENTLOG_ERROR_TYPE)
            texts.push_back(e.text);
    return texts;
}

bool SendOutcome::HasEvent(WORD type, const std::string& text) const
{
    for (const LoggedEvent& e : events)
        if (e.type == type && e.text == text)
            return true;
    return false;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Keeps the low byte of each wide character.
std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
        result += static_cast<char>(c);
    return result;
}

std::string ReadWholeFile(const std::wstring& path)
{
    std::ifstream in(Narrow(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Example: process 1234 and name "a.tif" give "<temp>\tolvane-1234-a.tif". An existing file of
// that name is overwritten, and a failed copy is reported but the path is still returned.
std::wstring CopyToTemp(const std::wstring& source, const std::wstring& name)
{
    wchar_t folder[MAX_PATH + 1];
    ::GetTempPathW(MAX_PATH + 1, folder);
    std::wstring path = std::wstring(folder) + L"tolvane-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
    EXPECT_TRUE(::CopyFileW(source.c_str(), path.c_str(), FALSE)) << Narrow(source) << " " << ::GetLastError();
    return path;
}

SendFixture::SendFixture(SIZE_T heapMaximum)
{
    wchar_t self[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    // Keeps the trailing backslash, so the DLL name can be appended directly.
    dir.resize(dir.find_last_of(L'\\') + 1);
    host_ = std::make_unique<faxhost::FaxServiceHost>(dir + L"Tolvane.dll", heapMaximum);
    EXPECT_TRUE(host_->ready()) << host_->loadError();
    EXPECT_TRUE(host_->Initialize().ok);
}

// Removing the provider key leaves the next fixture without this test's configuration.
SendFixture::~SendFixture()
{
    host_->Shutdown();
    config::DeleteProviderKey();
}

void SendFixture::DeleteKey()
{
    ASSERT_EQ(config::DeleteProviderKey(), ERROR_SUCCESS);
}

void SendFixture::Configure(const std::map<std::string, std::string>& values)
{
    // Starting from a deleted key means only the given values are present afterwards.
    DeleteKey();
    unique_hkey key;
    ASSERT_EQ(config::OpenProviderKey(true, key.put()), ERROR_SUCCESS);
    for (const auto& [name, text] : values) {
        if (name == config::kPassword)
            ASSERT_EQ(config::WritePassword(key.get(), text), ERROR_SUCCESS);
        else
            ASSERT_EQ(config::WriteText(key.get(), name.c_str(), text), ERROR_SUCCESS);
    }
}

SendOutcome SendFixture::Send(const FaxTexts& fax,
                              std::function<void(const char*, int, const std::function<void()>&)> onSendBytes,
                              bool cancelFirst)
{
    SendOutcome outcome;
    ImportHook events(host_->module(), "advapi32.dll", "ReportEventA", reinterpret_cast<void*>(&RecordReportEventA));
    EXPECT_TRUE(events.installed());
    ImportHook sends(host_->module(), "ws2_32.dll", "send", reinterpret_cast<void*>(&WatchSend));
    EXPECT_TRUE(sends.installed());
    // WatchSend forwards to this original import, so it must be set before the job can send.
    g_realSend = reinterpret_cast<SendFn>(sends.original());

    faxhost::FaxJob job(host_->heap(), 7);
    std::function<void()> abort = [&] { host_->AbortOperation(job.handle); };
    {
        std::lock_guard<tolvane::Mutex> lock(g_mutex);
        g_events = &outcome.events;
    }
    g_onSend = &onSendBytes;
    g_abort = &abort;

    faxhost::FaxSendRecord record(fax.file, L"");
    FAX_SEND* send = record.get();
    // Local copies keep each buffer alive through Send; a field left as nullopt is passed as NULL.
    std::wstring receiverNumber = fax.receiverNumber.value_or(L""), receiverName = fax.receiverName.value_or(L""),
                 callerName = fax.callerName.value_or(L""), callerNumber = fax.callerNumber.value_or(L"");
    send->ReceiverNumber = fax.receiverNumber ? receiverNumber.data() : nullptr;
    send->ReceiverName = fax.receiverName ? receiverName.data() : nullptr;
    send->CallerName = fax.callerName ? callerName.data() : nullptr;
    send->CallerNumber = fax.callerNumber ? callerNumber.data() : nullptr;

    EXPECT_TRUE(host_->StartJob(job).ok);
    // The abort comes after StartJob and before Send, so the DLL sees a job already cancelled when
    // sending begins.
    if (cancelFirst) {
        EXPECT_TRUE(host_->AbortOperation(job.handle).ok);
    }
    outcome.sent = host_->Send(job.handle, send);
    // Statuses keep their posting order, so the Final* accessors read the last one.
    for (const faxhost::PostedStatus& posted : job.DrainStatuses(0))
        outcome.statuses.push_back(posted.record);
    host_->EndJob(job.handle);

    // Cleared before returning, since the observer and abort function are locals of this call and
    // later calls must not reach them.
    g_onSend = nullptr;
    g_abort = nullptr;
    std::lock_guard<tolvane::Mutex> lock(g_mutex);
    g_events = nullptr;
    return outcome;
}

}  // namespace tolvane::test
