/*
 * Gives every registration test a fresh start. SetUp checks that the library loaded, then Clean
 * wipes what registration writes. TearDown wipes it again, so a failed test leaves nothing for the
 * next one. SystemText and PathLines build the trace strings that tests compare against.
 */
#include "registration_fixture.h"

#include "fax_service.h"
#include "registry_probe.h"
#include "winfax_standin.h"

namespace regtest {

void RegistrationTest::SetUp()
{
    ASSERT_NE(library_.module(), nullptr);
    // Clean runs only after the module check passes, because a fatal ASSERT in SetUp ends it
    // there.
    Clean();
}

void RegistrationTest::TearDown()
{
    Clean();
}

void RegistrationTest::Clean()
{
    tolvane::test::winfax::Reset();
    DeleteTree(HKEY_LOCAL_MACHINE, kEventSourceKey);
    DeleteValue(HKEY_LOCAL_MACHINE, kCategoryKey, kCategoryValue);
    DeleteTree(HKEY_LOCAL_MACHINE, kProviderKey);
    // The FaxService object is built in the Absent state and destroyed at once, at the end of
    // Clean.
    FaxService absent(FaxService::State::Absent);
}

std::string RegistrationTest::SystemText(DWORD code)
{
    char* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text, which is why the address of
    // the pointer is passed and LocalFree follows. A code with no system text gives an empty
    // string.
    if (!::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                          nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer),
                          0, nullptr))
        return {};
    std::string text(buffer);
    ::LocalFree(buffer);
    return text;
}

std::vector<std::string> RegistrationTest::PathLines() const
{
    const std::wstring path = library_.path();
    // The capture hands wide strings on as narrow ones; the build folder's path is plain ASCII.
    return {std::string(path.begin(), path.end()), "\n"};
}

}  // namespace regtest
