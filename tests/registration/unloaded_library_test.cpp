// The registration code linked into a program instead of loaded as the library: no library entry has run,
// so there is no module handle to find the library's path with.
#include <gtest/gtest.h>

#include "debug_capture.h"
#include "registration.h"
#include "winfax_standin.h"

TEST(RegistrationWithoutModuleHandle, FailsUnexpectedBeforeRegistering)
{
    tolvane::test::winfax::Reset();
    tolvane::test::DebugCapture capture;
    EXPECT_EQ(DllRegisterServer(), E_UNEXPECTED);
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Tolvane - DllRegisterServer()\n"});
    EXPECT_EQ(tolvane::test::winfax::GetDword(L"RegisterCalls"), 0u);
}
