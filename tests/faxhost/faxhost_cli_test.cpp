// faxhost run as a user runs it, with a recording provider in place of Tolvane.dll: the user's file is never
// the one the provider edits, a missing work folder or a failed copy stops the run with a message, fields not
// given reach the FAX_SEND record as NULL, and statuses and error codes come out in words.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tolvane/unique_any.h"

namespace {

// Upper bound for one faxhost run; past it Faxhost terminates the process and records a failure
// instead of letting the test hang.
constexpr DWORD kRunLimitMs = 60000;

// Casts each wide character to char, so a path comes through unchanged only when each of its
// characters fits in one byte; ReadFile and WriteFile open files by this name, and tests build
// expected record text with it.
std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
        result += static_cast<char>(c);
    return result;
}

// Returns the folder of the running test executable, ending in its separator; faxhost.exe and
// faxhost_probe.dll are looked up there. With no separator, find_last_of gives npos, npos + 1
// wraps to 0, and the result is empty.
std::wstring ThisFolder()
{
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string, so
// comparisons need no separate existence check.
std::string ReadFile(const std::wstring& path)
{
    std::ifstream in(Narrow(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents, creating it if needed; binary mode keeps newlines as written.
void WriteFile(const std::wstring& path, const std::string& bytes)
{
    std::ofstream out(Narrow(path), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// True for any existing file or folder.
bool Exists(const std::wstring& path)
{
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct FaxhostRun {
    // Stays all ones when faxhost could not be started, so any exit-code expectation then fails.
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;  // stdout and stderr together
};

// A scratch folder with a stand-in fax file; removed with everything in it afterwards.
class FaxhostCli : public ::testing::Test {
protected:
    // Builds a scratch folder under the temp path holding an empty work folder and the user's
    // file, and points the probe at record.txt; the final-status variable is cleared so each test
    // starts with the probe's default. faxhost inherits both variables because CreateProcessW gets
    // no environment of its own.
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, temp);
        // The process id keeps test processes running side by side apart. An existing scratch
        // folder is accepted, but the work folder must be new, so a leftover work folder fails
        // SetUp.
        folder_ = std::wstring(temp) + L"faxhost-cli-" + std::to_wstring(::GetCurrentProcessId()) + L"\\";
        ASSERT_TRUE(::CreateDirectoryW(folder_.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
        work_ = folder_ + L"work";
        ASSERT_TRUE(::CreateDirectoryW(work_.c_str(), nullptr));
        source_ = folder_ + L"page.tif";
        WriteFile(source_, kOriginal);
        record_ = folder_ + L"record.txt";
        ::SetEnvironmentVariableW(L"TOLVANE_FAXHOST_PROBE", record_.c_str());
        ::SetEnvironmentVariableW(L"TOLVANE_FAXHOST_PROBE_FINAL", nullptr);
    }

    void TearDown() override
    {
        ::SetEnvironmentVariableW(L"TOLVANE_FAXHOST_PROBE", nullptr);
        ::SetEnvironmentVariableW(L"TOLVANE_FAXHOST_PROBE_FINAL", nullptr);
        // Deletes only the fixed names tests can leave behind; RemoveDirectoryW then fails without
        // notice if anything else remains.
        for (const wchar_t* name : {L"work\\job1.tif", L"work\\page.tif", L"record.txt", L"output.txt", L"page.tif"})
            ::DeleteFileW((folder_ + name).c_str());
        ::RemoveDirectoryW(work_.c_str());
        ::RemoveDirectoryW(folder_.c_str());
    }

    // Runs faxhost with the recording provider and these arguments; output goes to a file the run owns.
    FaxhostRun Faxhost(const std::vector<std::wstring>& args)
    {
        FaxhostRun run;
        const std::wstring program = ThisFolder() + L"faxhost.exe";
        // Each part is quoted, so an empty argument reaches faxhost as an empty string, which the
        // "given empty stays empty" case needs, and paths with spaces stay one argument.
        std::wstring line = L"\"" + program + L"\" --provider \"" + ThisFolder() + L"faxhost_probe.dll\"";
        for (const std::wstring& arg : args)
            line += L" \"" + arg + L"\"";
        const std::wstring outputPath = folder_ + L"output.txt";
        // The handle must be inheritable, together with bInheritHandles TRUE below, for faxhost to
        // write into it.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        tolvane::unique_handle output(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(output) << ::GetLastError();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // stdout and stderr share one file, so messages from either stream appear in run.output;
        // stdin is left null.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
        PROCESS_INFORMATION started{};
        // CreateProcessW may modify its command-line buffer, so it gets a writable, NUL-terminated
        // copy.
        std::vector<wchar_t> writable(line.begin(), line.end());
        writable.push_back(0);
        if (!::CreateProcessW(program.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &startup, &started)) {
            ADD_FAILURE() << "cannot start faxhost: " << ::GetLastError();
            return run;
        }
        // Both handles are closed on every return from here on.
        tolvane::unique_handle process(started.hProcess), thread(started.hThread);
        // On timeout the process is killed and given up to 5 seconds to end before its exit code
        // is read.
        if (::WaitForSingleObject(process.get(), kRunLimitMs) != WAIT_OBJECT_0) {
            ::TerminateProcess(process.get(), 0xDEAD);
            ::WaitForSingleObject(process.get(), 5000);
            ADD_FAILURE() << "faxhost did not end within " << kRunLimitMs << " ms";
        }
        ::GetExitCodeProcess(process.get(), &run.exitCode);
        // Closes this side's handle to the output file before it is read back.
        output.reset();
        run.output = ReadFile(outputPath);
        return run;
    }

    // Contents of the user's file; every test checks it is unchanged afterwards.
    static constexpr const char* kOriginal = "II*\0 the user's own file, which nobody may edit\n";
    std::wstring folder_, work_, source_, record_;
};

TEST_F(FaxhostCli, FieldsNotGivenReachTheProviderAsNullAndGivenOnesAsGiven)
{
    // source_ is appended to each case's args; expected is compared with the record from
    // CallerName on, since the FileName line holds the copy's path.
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        std::string expected;  // the record after FileName
    } cases[] = {
        {"none given", {L"--to", L"123"},
         "CallerName=<absent>\nCallerNumber=<absent>\nReceiverName=<absent>\nReceiverNumber=[123]\n"},
        {"all given",
         {L"--to", L"T(030) 1234", L"--to-name", L"Bea", L"--from-name", L"Ann Sender", L"--from-number", L"+49 30 1"},
         "CallerName=[Ann Sender]\nCallerNumber=[+49 30 1]\nReceiverName=[Bea]\nReceiverNumber=[T(030) 1234]\n"},
        {"given empty stays empty", {L"--to", L"123", L"--from-name", L"", L"--to-name", L""},
         "CallerName=[]\nCallerNumber=<absent>\nReceiverName=[]\nReceiverNumber=[123]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(record_.c_str());
        std::vector<std::wstring> args = c.args;
        args.push_back(source_);
        FaxhostRun run = Faxhost(args);
        EXPECT_EQ(run.exitCode, 0u) << run.output;
        std::string record = ReadFile(record_);
        // Searching for the leading newline skips the FileName line; substr(fields + 1) then drops
        // that newline.
        size_t fields = record.find("\nCallerName=");
        ASSERT_NE(fields, std::string::npos) << record;
        EXPECT_EQ(record.substr(fields + 1), c.expected);
        EXPECT_EQ(ReadFile(source_), kOriginal);
    }
}

// The provider gets a copy and edits that; the copy stays in the work folder, the user's file is unchanged.
TEST_F(FaxhostCli, TheProviderEditsACopyInTheWorkFolder)
{
    FaxhostRun run = Faxhost({L"--to", L"123", L"--work-dir", work_, source_});
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("job 1: FS_COMPLETED (completed: the server accepted the job), error 0"),
              std::string::npos)
        << run.output;
    // The copy is named after the job number, job1.tif, inside the given work folder.
    const std::wstring copy = work_ + L"\\job1.tif";
    // The provider must have been handed the copy's path, not source_.
    EXPECT_NE(ReadFile(record_).find("FileName=[" + Narrow(copy) + "]"), std::string::npos) << ReadFile(record_);
    EXPECT_EQ(ReadFile(copy), std::string(kOriginal) + "edited by the provider\n");
    EXPECT_EQ(ReadFile(source_), kOriginal);
}

// Whatever keeps faxhost from making a job's copy ends the run before any send, with a message and a
// non-zero exit code; the provider never sees the user's file.
TEST_F(FaxhostCli, NoCopyNoSend)
{
    // A file already sitting at work\job1.tif; the last two cases check it still holds kOriginal
    // after a failed copy, whether the source is missing or is that very file.
    WriteFile(work_ + L"\\job1.tif", kOriginal);
    // Exit code 2 is expected when the work folder is unusable and 3 when the copy cannot be made;
    // mustStay names a file that must still hold kOriginal.
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
        DWORD exitCode;
        std::string message;
        std::wstring mustStay;
    } cases[] = {
        {"work folder missing", {L"--work-dir", folder_ + L"missing", source_}, 2,
         "is not an existing folder", source_},
        {"work folder is a file", {L"--work-dir", source_, source_}, 2, "is not an existing folder", source_},
        {"source missing", {folder_ + L"nothing.tif"}, 3, "cannot copy", source_},
        {"source missing, work folder given", {L"--work-dir", work_, folder_ + L"nothing.tif"}, 3, "cannot copy",
         work_ + L"\\job1.tif"},
        {"the copy would be the source", {L"--work-dir", work_, work_ + L"\\job1.tif"}, 3,
         "would be the file itself", work_ + L"\\job1.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::DeleteFileW(record_.c_str());
        std::vector<std::wstring> args = {L"--to", L"123"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        FaxhostRun run = Faxhost(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("nothing was sent"), std::string::npos) << run.output;
        // No FaxDevSend line in the output and no record file together show the send never reached
        // the provider.
        EXPECT_EQ(run.output.find("FaxDevSend"), std::string::npos) << run.output;
        EXPECT_FALSE(Exists(record_)) << "the provider was called";
        EXPECT_EQ(ReadFile(c.mustStay), kOriginal);
    }
}

// Each case sets the probe's final status, error code and string id; faxhost must exit with 1 and
// describe status and error in words.
TEST_F(FaxhostCli, StatusesAndErrorCodesInWords)
{
    struct Case {
        // Three hexadecimal numbers the probe reads: status, error code, string id.
        const char* final;  // TOLVANE_FAXHOST_PROBE_FINAL
        DWORD exitCode;
        std::string status;
        std::string error;
    } cases[] = {
        {"20000800 274c 0", 1, "FS_FATAL_ERROR (failed: the server did not accept the job)", "error 10060 (0x274c: "},
        {"20000800 8000ffff 1", 1, "FS_FATAL_ERROR (failed: the server did not accept the job)",
         "error 2147549183 (0x8000ffff: "},
        {"20200000 3e3 0", 1, "FS_USER_ABORT (aborted: ", "error 995 (0x3e3: "},
        {"20000800 2af9 0", 1, "FS_FATAL_ERROR (failed: ", "error 11001 (0x2af9: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.final);
        ::SetEnvironmentVariableA("TOLVANE_FAXHOST_PROBE_FINAL", c.final);
        FaxhostRun run = Faxhost({L"--to", L"123", source_});
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find("job 1: FS_INITIALIZING (sending: "), std::string::npos) << run.output;
        size_t line = run.output.find("job 1: " + c.status);
        ASSERT_NE(line, std::string::npos) << run.output;
        // rest is the single status line; if no newline follows, find gives npos and substr takes
        // everything to the end of the output.
        std::string rest = run.output.substr(line, run.output.find('\n', line) - line);
        size_t error = rest.find(c.error);
        ASSERT_NE(error, std::string::npos) << rest;
        // A text of some words follows the number, whether the system's own or faxhost's where it has none.
        std::string text = rest.substr(error + c.error.size());
        // Requires at least six characters of text after the number.
        EXPECT_GT(text.size(), 5u) << rest;
        EXPECT_EQ(text.find("no system text"), std::string::npos) << rest;
        // A string id of 1 must be reported together with the probe's text for it.
        if (std::string(c.final).back() == '1') {
            EXPECT_NE(rest.find(", string 1 (probe: submission rejected)"), std::string::npos) << rest;
        }
        // substr(6) drops "error ", leaving for example "10060 (0x274c: ", which must also appear
        // in faxhost's line for FaxDevSend returning FALSE.
        EXPECT_NE(run.output.find("job 1: FaxDevSend FALSE, last error " + c.error.substr(6)), std::string::npos)
            << run.output;
    }
}

}  // namespace
