// The rig itself: the debugger-output capture that the trace tests rely on sees narrow and wide strings.
#include <gtest/gtest.h>
#include <windows.h>

#include "debug_capture.h"

TEST(DebugCapture, SeesNarrowAndWideStringsInOrder)
{
    tolvane::test::DebugCapture capture;
    OutputDebugStringA("\nfirst - ");
    OutputDebugStringW(L"second\n");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"\nfirst - ", "second\n"}));
}
