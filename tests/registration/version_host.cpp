/*
 * Starts registration_host.exe as a child process under the Wine version named in the per-program
 * AppDefaults key, then reads its output file into a HostRun. The key is written before the start
 * and deleted once the child has ended or failed to start, so later processes see the default
 * version. Problems are reported as non-fatal gtest failures, and ran stays false when no output
 * could be read.
 */
#include "version_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "provider_library.h"
#include "registry_probe.h"
#include "tolvane/unique_any.h"

namespace regtest {

namespace {
constexpr wchar_t kAppDefaults[] = L"Software\\Wine\\AppDefaults\\registration_host.exe";
constexpr DWORD kHostWaitMs = 30000;
}  // namespace

HostRun RunUnderVersion(const wchar_t* wineVersion, const char* action)
{
    HostRun run;
    WriteText(HKEY_CURRENT_USER, kAppDefaults, L"Version", wineVersion);

    wchar_t tempFolder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, tempFolder);
    // The output file is deleted first, so a file left by an earlier run is never read as this
    // run's output.
    const std::wstring output = std::wstring(tempFolder) + L"tolvane_registration_host.out";
    ::DeleteFileW(output.c_str());

    std::wstring commandLine = L"\"" + ProgramFolder() + L"\\registration_host.exe\" " +
                               std::wstring(action, action + strlen(action)) + L" \"" + output + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        ADD_FAILURE() << "registration_host not started, error " << ::GetLastError();
        DeleteTree(HKEY_CURRENT_USER, kAppDefaults);
        return run;
    }
    tolvane::unique_handle child(process.hProcess);
    tolvane::unique_handle thread(process.hThread);
    if (::WaitForSingleObject(child.get(), kHostWaitMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.get(), 1);
        ADD_FAILURE() << "registration_host did not end";
    }
    // exitCode stays 1 if the query fails, and a killed host also ends with 1, so either shows up
    // as a failure.
    DWORD exitCode = 1;
    ::GetExitCodeProcess(child.get(), &exitCode);
    DeleteTree(HKEY_CURRENT_USER, kAppDefaults);
    EXPECT_EQ(exitCode, 0u) << "registration_host failed";

    std::ifstream in(std::filesystem::path(output), std::ios::binary);
    std::string header;
    if (!std::getline(in, header)) {
        ADD_FAILURE() << "registration_host wrote nothing";
        return run;
    }
    unsigned long result = 0;
    // A header such as "5 1 80070002" holds the major and minor version in decimal and the result
    // in hex. The result is read as unsigned long and cast back, so codes with the high bit set
    // survive.
    std::istringstream(header) >> run.major >> run.minor >> std::hex >> result;
    run.result = static_cast<HRESULT>(result);
    std::string line;
    // Each 0x1E byte ends one trace, so line ends inside a trace stay part of it. After the last
    // separator, getline extracts nothing, so no empty trace is added.
    while (std::getline(in, line, '\x1E'))
        run.traces.push_back(line);
    in.close();
    ::DeleteFileW(output.c_str());
    run.ran = true;
    return run;
}

}  // namespace regtest
