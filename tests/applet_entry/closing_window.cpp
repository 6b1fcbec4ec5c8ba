/*
 * Creates a window of the given class and title on a worker thread after a delay, pumps its
 * messages until a fixed time after construction, then records the close time and destroys the
 * window. thread_ is declared last, so it starts only after start_ and the other settings are
 * initialised, and Run reads them safely. ClosedAt joins the thread before it reads closed_; the
 * destructor also joins, so the thread never outlives the object.
 */
#include "closing_window.h"

#include <windows.h>

namespace tolvane::test {
namespace {

void RegisterClassOnce(const std::string& name)
{
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ::DefWindowProcA;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = name.c_str();
    ::RegisterClassA(&wc);  // fails harmlessly when the class is already there
}

// Sleeps on the queue with the remaining time as its timeout and dispatches everything that
// arrives, so the window keeps answering messages until the deadline. For example, with 300 ms
// left it waits at most 300 ms per turn.
void PumpUntil(ClosingWindow::Clock::time_point when)
{
    for (;;) {
        const auto now = ClosingWindow::Clock::now();
        if (now >= when)
            return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
}

}  // namespace

ClosingWindow::ClosingWindow(std::chrono::milliseconds showAfter, std::chrono::milliseconds closeAfter,
                             std::string title, std::string className)
    : showAfter_(showAfter),
      closeAfter_(closeAfter),
      title_(std::move(title)),
      className_(std::move(className)),
      start_(Clock::now()),
      thread_([this] { Run(); })
{
}

ClosingWindow::~ClosingWindow()
{
    if (thread_.joinable())
        thread_.join();
}

ClosingWindow::Clock::time_point ClosingWindow::ClosedAt()
{
    if (thread_.joinable())
        thread_.join();
    return closed_;
}

void ClosingWindow::Run()
{
    RegisterClassOnce(className_);
    ::Sleep(static_cast<DWORD>(showAfter_.count()));
    HWND window = ::CreateWindowExA(0, className_.c_str(), title_.c_str(), WS_OVERLAPPED | WS_VISIBLE, 10, 10, 200,
                                    100, nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
    shown_ = window != nullptr;
    // The deadline counts from construction, not from showing. With showAfter 500 ms and
    // closeAfter 2000 ms, the window is up for about 1.5 s; if showAfter is longer than
    // closeAfter, the pump returns at once.
    PumpUntil(start_ + closeAfter_);
    // Taken before the window goes: a waiter may see it gone and go on before DestroyWindow has returned.
    closed_ = Clock::now();
    // If creation failed, closed_ is still set, so ClosedAt returns a time either way.
    if (window)
        ::DestroyWindow(window);
}

}  // namespace tolvane::test
