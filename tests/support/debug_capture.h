// Collects the debugger output of this process. OutputDebugString raises DBG_PRINTEXCEPTION_C (Wine turns the
// wide form into the narrow one), which a first vectored handler sees before any debugger would.
#pragma once
#include <string>
#include <vector>

namespace tolvane::test {

class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    // Every string received so far, in order, each exactly as passed to OutputDebugString.
    std::vector<std::string> lines() const;
    // All strings concatenated.
    std::string text() const;
    void clear();
};

}  // namespace tolvane::test
