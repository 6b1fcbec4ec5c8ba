// A message box of another process as a user sees it: caption, text, buttons, whether it stays on top
// of other windows, and which standard icon it shows. The test answers it by clicking a button.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane::test {

class ChildProcess;

struct MessageBoxView {
    HWND window = nullptr;
    std::string caption;
    std::string text;
    std::vector<int> buttons;  // visible command buttons by id (IDOK, IDCANCEL, ...)
    bool topmost = false;      // system-modal boxes are kept above every other window

    // The standard icon whose drawing matches the box's icon ("error", "question", "warning",
    // "information"), or "none" when the box shows no icon.
    std::string Icon() const;
    void Click(int buttonId) const;
};

// Waits (bounded) for a visible message box of the process; nothing when none appears or the process ends.
std::optional<MessageBoxView> WaitForMessageBox(const ChildProcess& owner, DWORD milliseconds);

}  // namespace tolvane::test
