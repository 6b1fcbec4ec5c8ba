/*
 * Captures a module's ReportEventA calls by redirecting its import to a static Report function.
 * Report finds the active capture through a process-wide atomic pointer, which is set before the
 * hook goes in and cleared after it is reset. Each call becomes a ReportedEvent appended under the
 * instance mutex, and the replacement always returns success. events() copies the list, and
 * texts() reduces that copy to each entry's first string.
 */
#include "event_capture.h"

#include <atomic>

#include "tolvane/threads.h"

namespace tolvane::test {

namespace {
std::atomic<EventCapture*> g_active{nullptr};
}

EventCapture::EventCapture(HMODULE module)
{
    g_active.store(this);
    hook_ = std::make_unique<ImportHook>(module, "advapi32.dll", "ReportEventA", reinterpret_cast<void*>(&Report));
}

EventCapture::~EventCapture()
{
    hook_.reset();
    g_active.store(nullptr);
}

BOOL WINAPI EventCapture::Report(HANDLE source, WORD type, WORD category, DWORD id, PSID sid, WORD count,
                                 DWORD rawSize, LPCSTR* strings, LPVOID raw)
{
    // A call that arrives while no capture is registered is still answered with success, so the
    // module sees no failure.
    EventCapture* self = g_active.load();
    if (!self)
        return TRUE;
    ReportedEvent event;
    event.type = type;
    event.category = category;
    event.id = id;
    event.hasUserSid = sid != nullptr;
    event.rawDataSize = rawSize;
    // A null insertion string is stored as empty, so the record keeps one slot per string the
    // caller passed.
    for (WORD i = 0; i < count; ++i)
        event.strings.emplace_back(strings[i] ? strings[i] : "");
    std::lock_guard<tolvane::Mutex> lock(self->mutex_);
    self->events_.push_back(std::move(event));
    return TRUE;
}

std::vector<ReportedEvent> EventCapture::events() const
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> EventCapture::texts() const
{
    std::vector<std::string> all;
    for (const ReportedEvent& event : events())
        all.push_back(event.strings.empty() ? std::string() : event.strings.front());
    return all;
}

void EventCapture::clear()
{
    std::lock_guard<tolvane::Mutex> lock(mutex_);
    events_.clear();
}

}  // namespace tolvane::test
