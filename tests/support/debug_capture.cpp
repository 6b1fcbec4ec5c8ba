/*
 * Gathers every debug-output string of this process through a vectored exception handler that
 * appends it to one process-wide list guarded by a mutex. Constructing a capture clears that list
 * and installs the handler ahead of other vectored handlers; destroying it removes the handler.
 * lines() copies the list under the lock, and text() joins that copy.
 */
#include "debug_capture.h"

#include <windows.h>

#include <mutex>

#include "tolvane/threads.h"

namespace tolvane::test {
namespace {

constexpr DWORD kDbgPrintException = 0x40010006;  // DBG_PRINTEXCEPTION_C

tolvane::Mutex g_mutex;
std::vector<std::string> g_lines;
PVOID g_handler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != kDbgPrintException || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    // The length counts the terminating NUL, which is dropped: "hello" arrives with length 6 and
    // is stored as five characters. A length of 0 stores an empty string instead of wrapping round
    // to a huge size.
    const auto length = static_cast<size_t>(record->ExceptionInformation[0]);
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text) {
        std::lock_guard<tolvane::Mutex> lock(g_mutex);
        g_lines.emplace_back(text, length > 0 ? length - 1 : 0);
    }
    // Continuing execution ends the search, so the print counts as handled here and goes no
    // further.
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

DebugCapture::DebugCapture()
{
    clear();
    g_handler = AddVectoredExceptionHandler(1, OnException);
}

DebugCapture::~DebugCapture()
{
    RemoveVectoredExceptionHandler(g_handler);
    g_handler = nullptr;
}

std::vector<std::string> DebugCapture::lines() const
{
    std::lock_guard<tolvane::Mutex> lock(g_mutex);
    return g_lines;
}

std::string DebugCapture::text() const
{
    std::string all;
    for (const auto& line : lines())
        all += line;
    return all;
}

void DebugCapture::clear()
{
    std::lock_guard<tolvane::Mutex> lock(g_mutex);
    g_lines.clear();
}

}  // namespace tolvane::test
