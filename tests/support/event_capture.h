// Records the event-log entries a module reports through its ReportEventA import (Wine stores none), for as
// long as the capture lives. One capture at a time per process.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tolvane/threads.h"

#include "import_hook.h"

namespace tolvane::test {

struct ReportedEvent {
    WORD type = 0;
    WORD category = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
    bool hasUserSid = false;
    DWORD rawDataSize = 0;
};

class EventCapture {
public:
    explicit EventCapture(HMODULE module);
    ~EventCapture();
    EventCapture(const EventCapture&) = delete;
    EventCapture& operator=(const EventCapture&) = delete;

    bool installed() const { return hook_ && hook_->installed(); }
    std::vector<ReportedEvent> events() const;
    // The one insertion string of every entry, in order.
    std::vector<std::string> texts() const;
    void clear();

private:
    static BOOL WINAPI Report(HANDLE source, WORD type, WORD category, DWORD id, PSID sid, WORD count,
                              DWORD rawSize, LPCSTR* strings, LPVOID raw);

    std::unique_ptr<ImportHook> hook_;
    mutable tolvane::Mutex mutex_;
    std::vector<ReportedEvent> events_;
};

}  // namespace tolvane::test
