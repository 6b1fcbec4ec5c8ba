// A top-level window of the installer's closing-dialog class, shown and destroyed on its own thread at given
// times, as the installer's last dialog appears and goes.
#pragma once

#include <chrono>
#include <string>

#include "tolvane/threads.h"

namespace tolvane::test {

class ClosingWindow {
public:
    using Clock = std::chrono::steady_clock;

    ClosingWindow(std::chrono::milliseconds showAfter, std::chrono::milliseconds closeAfter,
                  std::string title = "Tolvane", std::string className = "MsiDialogCloseClass");
    ~ClosingWindow();
    ClosingWindow(const ClosingWindow&) = delete;
    ClosingWindow& operator=(const ClosingWindow&) = delete;

    // Blocks until the window has been destroyed (it always is, at the time given).
    Clock::time_point ClosedAt();
    bool WasShown() const { return shown_; }

private:
    void Run();

    std::chrono::milliseconds showAfter_;
    std::chrono::milliseconds closeAfter_;
    std::string title_;
    std::string className_;
    Clock::time_point start_;
    Clock::time_point closed_;
    bool shown_ = false;
    tolvane::Thread thread_;
};

}  // namespace tolvane::test
