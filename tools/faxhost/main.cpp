// faxhost: plays the Windows Fax service for Tolvane.dll from the command line. It can write the provider's
// configuration as the applet stores it, then sends each TIFF file as one fax job (optionally several copies
// at once, optionally aborting them after a delay) and prints every status record as it arrives. With --race
// it runs thousands of jobs with the service's other calls landing at random moments and checks each batch.
// Run with --help for the options; docs/faxhost.md has examples.
#include <windows.h>
#include <psapi.h>

#include <tolvane/config_values.h>
#include <tolvane/threads.h>
#include <tolvane/unique_any.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <optional>
#include <string>
#include <vector>

#include "config_writer.h"
#include "fax_host.h"
#include "fax_race.h"

using namespace tolvane::faxhost;
namespace cfg = tolvane::config;

namespace {

// Exit codes of the tool, in the order the usage text gives them; wmain keeps the highest over all
// rounds, so one failed job (1) is not hidden by a later round that completed (0).
constexpr int kExitCompleted = 0;
constexpr int kExitJobFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSetup = 3;

// No fax may hang the tool: a send is bounded by the provider's own time-outs (10 s per step), so a job that
// posts nothing for this long has gone wrong.
constexpr DWORD kStatusWaitMs = 120000;

// Printed on --help or -h (exit 0); the ranges it states for --jobs, --batch and the rest are
// enforced by kNumberOptions in ParseOptions.
const char kUsage[] =
    "usage: faxhost [configuration options] [fax options] FILE...\n"
    "\n"
    "Sends each TIFF FILE as one fax job through the provider DLL, as the Windows Fax service would, and prints\n"
    "every status record the provider posts. Exit code 0 when every job ended FS_COMPLETED, 1 when one did not,\n"
    "2 for a usage error, 3 when the provider, the configuration or a job's copy of a FILE could not be set up.\n"
    "The FILEs themselves are never handed to the provider (it edits the file it sends): each job gets a copy.\n"
    "\n"
    "Configuration (written to HKLM\\SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane before sending, in the\n"
    "forms the Control Panel applet stores; values not given are left as they are):\n"
    "  --create-key            create the key when it is missing (provider registration does that on Windows)\n"
    "  --reset-key             delete the key with all its values first (implies --create-key)\n"
    "  --server HOST           IPAddr: host name or dotted address of the HylaFAX server\n"
    "  --port N                HylafaxPort (default 4559)\n"
    "  --user NAME             UserName\n"
    "  --password TEXT         Password, stored protected (CryptProtectData, machine scope); never printed\n"
    "  --password-env VAR      the same, taken from the environment variable VAR\n"
    "  --no-password           remove the Password value\n"
    "  --notify-email ADDR     NotifyEMail (may be empty: \"\")\n"
    "  --notify-mode 0|1|2     NotifyMode: failure only, delivery and failure, also retries\n"
    "  --max-tries N  --max-dials N  --priority N  --billcode TEXT  --modem NAME\n"
    "  --debug on|off          Debug: the provider's per-job debug log C:\\Tolvane.log\n"
    "  --configure-only        write the configuration and exit without sending\n"
    "\n"
    "Fax:\n"
    "  --to NUMBER             recipient's number (required to send)\n"
    "  --to-name NAME          recipient's name\n"
    "  --from-name NAME        sender's name\n"
    "  --from-number NUMBER    sender's number\n"
    "                          (a name or number not given is passed as absent, NULL, as the Fax service does)\n"
    "  --jobs N                send every FILE N times, all jobs at once (default 1)\n"
    "  --abort-after MS        abort jobs MS milliseconds after their FaxDevSend began\n"
    "  --abort-job K           abort only job K (1-based, in start order); default every job\n"
    "  --work-dir DIR          the folder for the jobs' copies, jobK.tif, kept after the send; DIR must exist\n"
    "                          (default: the temporary folder, copies removed after the send)\n"
    "  --provider PATH         the provider DLL (default Tolvane.dll beside faxhost.exe)\n"
    "  --repeat R              send the whole batch R times, one round after the other (default 1)\n"
    "  --timing                after each round print \"round K: J jobs T ms\" (FaxDevStartJob of the first job to\n"
    "                          FaxDevEndJob of the last; copying the files is not counted), and at the end\n"
    "                          \"memory: peak-working-set B bytes\" (GetProcessMemoryInfo)\n"
    "\n"
    "Race (cancels, FaxDevEndJob and FaxDevShutdown landing in the middle of sends; FILE is the fax):\n"
    "  --race N                run N jobs in batches, each job with a random plan: a cancel at a random exchange or\n"
    "                          after a random delay, FaxDevEndJob during the send, a hold; a quarter of the\n"
    "                          batches also shut the provider down mid-send. Every batch is checked (two records\n"
    "                          per job, heap and handles back, the server's queue against the outcomes); prints\n"
    "                          each broken rule and the totals; exit code 1 when a rule broke or more than 1 job\n"
    "                          in 10 ended with the server's connect or greeting time-out\n"
    "  --batch B               jobs per batch (default 16)\n"
    "  --seed S                seed of the random plans (default: from the clock; printed)\n"
    "  --spool DIR             the server's spool folder, to check its queue (e.g. Z:\\tmp\\spool)\n"
    "  --check-port N          the server's port, to check that it is left with no open connection\n"
    "  --help                  this text\n";

// Everything the command line gave, filled in by ParseOptions. A std::optional member separates
// "not given" from "given as empty": an absent name is handed to the provider as NULL.
struct Options {
    bool createKey = false;
    bool resetKey = false;
    bool configureOnly = false;
    // Registry value name (from kTextOptions) to the text to store; a later option with the same
    // value name replaces an earlier one.
    std::map<std::string, std::string> texts;  // value name -> text
    // Unset: the Password value is left alone; set (even to ""): it is written protected.
    std::optional<std::string> password;
    bool removePassword = false;

    std::wstring to;
    std::optional<std::wstring> toName, fromName, fromNumber;
    // Kept apart from `to` because --to "" still counts as given.
    bool haveTo = false;
    int jobs = 1;
    int repeat = 1;
    bool timing = false;
    std::optional<DWORD> abortAfterMs;
    // 0 aborts every job; K matches JobRun::number, which keeps counting across rounds and files.
    int abortJob = 0;
    std::wstring workDir;
    std::wstring provider;
    std::vector<std::wstring> files;

    int race = 0;
    int batch = 16;
    // Unset: Race seeds from GetTickCount and prints the seed so the run can be repeated with
    // --seed.
    std::optional<unsigned long> seed;
    std::wstring spool;
    // 0 leaves the server's open connections unchecked.
    unsigned short checkPort = 0;
};

// Converts to the ANSI code page. The first call asks for the size including the terminator: "abc"
// gives 4, so the result holds 3 characters. An empty text gives 1 and skips the second call; a
// failed conversion gives 0 and also yields an empty string.
std::string Narrow(const std::wstring& text)
{
    int size = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string result(size > 0 ? size - 1 : 0, '\0');
    if (size > 1)
        ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &result[0], size, nullptr, nullptr);
    return result;
}

// Accepts only a whole decimal number within [min, max]: "12x" stops with end on 'x' and "" leaves
// end at text, so both fail, as does "300" for a range of 1 to 256. The value is written even when
// the check fails.
bool ParseCount(const wchar_t* text, long min, long max, long& value)
{
    wchar_t* end = nullptr;
    value = std::wcstol(text, &end, 10);
    return end != text && *end == 0 && value >= min && value <= max;
}

// Returns the exit code for a usage error, or -1 when the options are sound.
int ParseOptions(int argc, wchar_t** argv, Options& o)
{
    // Each of these options maps to one registry value of the provider and is stored as text
    // exactly as typed, so a --port or --priority value is not checked here.
    static const std::map<std::wstring, const char*> kTextOptions = {
        {L"--server", cfg::kIPAddr},       {L"--port", cfg::kHylafaxPort},     {L"--user", cfg::kUserName},
        {L"--notify-email", cfg::kNotifyEMail}, {L"--notify-mode", cfg::kNotifyMode}, {L"--max-tries", cfg::kMaxTries},
        {L"--max-dials", cfg::kMaxDials}, {L"--priority", cfg::kPriority},    {L"--billcode", cfg::kBillcode},
        {L"--modem", cfg::kModem},        {L"--debug", cfg::kDebug},
    };
    // The allowed range and a capture-less lambda that stores the parsed value into the matching
    // Options member.
    struct NumberOption {
        long min, max;
        void (*store)(Options&, long);
    };
    static const std::map<std::wstring, NumberOption> kNumberOptions = {
        {L"--jobs", {1, 256, [](Options& to, long n) { to.jobs = static_cast<int>(n); }}},
        {L"--abort-after", {0, 600000, [](Options& to, long n) { to.abortAfterMs = static_cast<DWORD>(n); }}},
        {L"--abort-job", {1, 256, [](Options& to, long n) { to.abortJob = static_cast<int>(n); }}},
        {L"--repeat", {1, 10000, [](Options& to, long n) { to.repeat = static_cast<int>(n); }}},
        {L"--race", {1, 1000000, [](Options& to, long n) { to.race = static_cast<int>(n); }}},
        {L"--batch", {1, 64, [](Options& to, long n) { to.batch = static_cast<int>(n); }}},
        {L"--seed", {0, 0x7fffffff, [](Options& to, long n) { to.seed = static_cast<unsigned long>(n); }}},
        {L"--check-port", {1, 65535, [](Options& to, long n) { to.checkPort = static_cast<unsigned short>(n); }}},
    };
    // Options and FILEs may be mixed in any order; the value lambda consumes the next argument by
    // advancing i, so the loop skips an option's value.
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        auto value = [&]() -> const wchar_t* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "faxhost: %ls needs a value\n", arg.c_str());
                return nullptr;
            }
            return argv[++i];
        };
        // Returns 0, which is not -1, so wmain exits right after the text without touching the
        // registry.
        if (arg == L"--help" || arg == L"-h") {
            std::fputs(kUsage, stdout);
            return kExitCompleted;
        } else if (auto text = kTextOptions.find(arg); text != kTextOptions.end()) {
            const wchar_t* v = value();
            if (!v)
                return kExitUsage;
            std::string narrow = Narrow(v);
            // An over-long text is still stored, with only a note, so the provider's handling of
            // it can be exercised.
            if (narrow.size() > cfg::kMaxTextLength)
                std::fprintf(stderr, "faxhost: note: %ls holds more than %u characters; the provider treats it as missing\n",
                             arg.c_str(), static_cast<unsigned>(cfg::kMaxTextLength));
            o.texts[text->second] = narrow;
        } else if (arg == L"--password" || arg == L"--password-env") {
            const wchar_t* v = value();
            if (!v)
                return kExitUsage;
            if (arg == L"--password") {
                o.password = Narrow(v);
            } else {
                // The variable's name is narrowed to look it up; a variable that is set but empty
                // still gives an empty password.
                const char* env = std::getenv(Narrow(v).c_str());
                if (!env) {
                    std::fprintf(stderr, "faxhost: environment variable %ls is not set\n", v);
                    return kExitUsage;
                }
                o.password = env;
            }
        } else if (arg == L"--no-password") {
            o.removePassword = true;
        } else if (arg == L"--create-key") {
            o.createKey = true;
        } else if (arg == L"--reset-key") {
            o.resetKey = o.createKey = true;
        } else if (arg == L"--configure-only") {
            o.configureOnly = true;
        } else if (arg == L"--to" || arg == L"--to-name" || arg == L"--from-name" || arg == L"--from-number" ||
                   arg == L"--work-dir" || arg == L"--provider") {
            const wchar_t* v = value();
            if (!v)
                return kExitUsage;
            if (arg == L"--to-name")
                o.toName = v;
            else if (arg == L"--from-name")
                o.fromName = v;
            else if (arg == L"--from-number")
                o.fromNumber = v;
            else
                *(arg == L"--to" ? &o.to : arg == L"--work-dir" ? &o.workDir : &o.provider) = v;
            // Only --to sets haveTo; the other five options of this branch leave it as it was.
            o.haveTo = o.haveTo || arg == L"--to";
        } else if (arg == L"--spool") {
            const wchar_t* v = value();
            if (!v)
                return kExitUsage;
            o.spool = v;
        } else if (arg == L"--timing") {
            o.timing = true;
        } else if (auto number = kNumberOptions.find(arg); number != kNumberOptions.end()) {
            const wchar_t* v = value();
            long n = 0;
            if (!v || !ParseCount(v, number->second.min, number->second.max, n)) {
                std::fprintf(stderr, "faxhost: %ls needs a number in range\n", arg.c_str());
                return kExitUsage;
            }
            number->second.store(o, n);
        } else if (arg.size() > 1 && arg[0] == L'-' && arg[1] == L'-') {
            std::fprintf(stderr, "faxhost: unknown option %ls (see --help)\n", arg.c_str());
            return kExitUsage;
        } else {
            o.files.push_back(arg);
        }
    }
    // Race sends one fax file many times and takes its receiver numbers from the batch prefix, so
    // it needs exactly one FILE and no --to.
    if (o.race && o.files.size() != 1) {
        std::fprintf(stderr, "faxhost: --race takes exactly one FILE\n");
        return kExitUsage;
    }
    // A plain send needs both a FILE and --to; --configure-only and --race lift this requirement.
    if (!o.configureOnly && !o.race && (o.files.empty() || !o.haveTo)) {
        std::fprintf(stderr, "faxhost: give --to NUMBER and at least one FILE, or --configure-only (see --help)\n");
        return kExitUsage;
    }
    return -1;
}

// Writes nothing, and does not even open the key, when no value option, --password, --no-password
// or --reset-key was given, so --create-key alone leaves the registry as it is. The order is
// delete, open (creating it when asked), texts, removal, then the password: with both
// --no-password and --password the new password ends up stored.
bool WriteConfiguration(const Options& o)
{
    const bool anything = o.resetKey || !o.texts.empty() || o.password || o.removePassword;
    if (!anything)
        return true;
    if (o.resetKey) {
        if (LONG rc = cfg::DeleteProviderKey(); rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "faxhost: cannot delete the provider key: %ld\n", rc);
            return false;
        }
    }
    tolvane::unique_hkey key;
    // --reset-key implies createKey, so the key deleted just before is created again.
    if (LONG rc = cfg::OpenProviderKey(o.createKey, key.put()); rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "faxhost: cannot open the provider key: %ld%s\n", rc,
                     rc == ERROR_FILE_NOT_FOUND ? " (give --create-key)" : "");
        return false;
    }
    for (const auto& [name, text] : o.texts) {
        if (LONG rc = cfg::WriteText(key.get(), name.c_str(), text); rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "faxhost: cannot write %s: %ld\n", name.c_str(), rc);
            return false;
        }
    }
    if (o.removePassword)
        cfg::DeleteValue(key.get(), cfg::kPassword);
    if (o.password) {
        if (LONG rc = cfg::WritePassword(key.get(), *o.password); rc != ERROR_SUCCESS) {
            std::fprintf(stderr, "faxhost: cannot store the password: %ld\n", rc);
            return false;
        }
    }
    return true;
}

struct StatusText {
    const char* name;
    const char* meaning;
};

// Only the four statuses a send reports have names; for any other the name is null and
// ReportStatuses prints the code in hex.
StatusText DescribeStatus(DWORD status)
{
    switch (status) {
    case FS_INITIALIZING:
        return {"FS_INITIALIZING", "sending: the provider has taken the job and is handing it to the server"};
    case FS_COMPLETED:
        return {"FS_COMPLETED", "completed: the server accepted the job"};
    case FS_FATAL_ERROR:
        return {"FS_FATAL_ERROR", "failed: the server did not accept the job"};
    case FS_USER_ABORT:
        return {"FS_USER_ABORT", "aborted: the job was stopped on request before the server accepted it"};
    default:
        return {nullptr, "a status this host does not know"};
    }
}

// The system's own text for an error code (Windows, Windows Sockets or HRESULT), on one line.
std::string SystemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, which must go back
    // through LocalFree; on failure buffer stays null and length is 0, which leaves text empty.
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    if (buffer)
        ::LocalFree(buffer);
    // Keeps the message on one line: "Access is denied.\r\n" turns into "Access is denied" after
    // the line breaks become spaces and the trailing spaces and period are removed.
    for (wchar_t& c : text) {
        if (c == L'\r' || c == L'\n')
            c = L' ';
    }
    while (!text.empty() && (text.back() == L' ' || text.back() == L'.'))
        text.pop_back();
    if (!text.empty())
        return Narrow(text);
    // Wine's message table lacks the two codes the provider reports most; Windows has texts for both.
    switch (code) {
    case WSAETIMEDOUT:
        return "Connection timed out (the provider reports this for a refused port too)";
    case static_cast<DWORD>(E_UNEXPECTED):
        return "Unexpected failure (the provider's code for a reply it did not expect, a rejected login among them)";
    default:
        return "no system text for this code";
    }
}

// "10060 (0x274c: <system text>)", or "0" alone.
std::string DescribeError(DWORD code)
{
    // 0 is printed bare, without a system text.
    if (code == 0)
        return "0";
    char number[32];
    std::snprintf(number, sizeof number, "%lu (0x%lx: ", code, code);
    // The same code goes to the system text lookup that the decimal and hexadecimal forms show.
    return number + SystemMessage(code) + ")";
}

// The provider's own text for a StringId, from its string table.
std::string ProviderString(HMODULE provider, DWORD id)
{
    wchar_t text[256] = {};
    // LoadStringW copies at most 255 characters plus the terminator and returns 0 when the
    // provider has no string with this id.
    int length = ::LoadStringW(provider, static_cast<UINT>(id), text, 256);
    return length > 0 ? Narrow(std::wstring(text, static_cast<size_t>(length))) : "no text in the provider";
}

// Serialises output lines from the many sending, reporting and aborting threads so that they never
// interleave.
tolvane::Mutex g_print;

void Print(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Print(const char* format, ...)
{
    std::lock_guard<tolvane::Mutex> lock(g_print);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    // Flushing after each line shows every record the moment it arrives, even when stdout is a
    // pipe.
    std::fflush(stdout);
}

// The state of one job of a round; it is heap-allocated so that threads can hold a pointer to it
// while the runs vector is built.
struct JobRun {
    int number = 0;
    std::wstring source;
    std::wstring copy;
    // Set with --work-dir; temporary copies are deleted after the round.
    bool keepCopy = false;
    // True only after CopyFileW succeeded, so cleanup never deletes a file this run did not make.
    bool copied = false;
    std::unique_ptr<FaxJob> job;
    std::unique_ptr<FaxSendRecord> record;
    // Manual-reset and set by the send thread when FaxDevSend returns; both the reporting thread
    // and the abort thread wait on it, so it must stay signalled.
    tolvane::unique_handle sendDone;
    CallResult sent{};
    // Empty until a record other than FS_INITIALIZING arrives; an empty value counts as a failed
    // job in SendRound.
    std::optional<DWORD> finalStatus;
};

// Keeps the folder up to and including the last slash or backslash of the executable's path; with
// none, the bare name is returned.
std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    size_t slash = folder.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1)) + name;
}

std::wstring TempFolder()
{
    wchar_t path[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, path);
    // GetTempPathW returns the folder with a trailing backslash, which SendRound relies on when
    // appending the file name; on failure the current folder is used.
    return n ? std::wstring(path, n) : std::wstring(L".\\");
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH * 2];
    DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH * 2, full, nullptr);
    // Falls back to the path as given when the call fails or the result does not fit.
    return n && n < MAX_PATH * 2 ? std::wstring(full, n) : path;
}

bool IsFolder(const std::wstring& path)
{
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The provider edits the file it sends, so it gets a copy of the user's file and never the file itself:
// a copy that cannot be made ends the run before any job starts.
bool MakeJobCopy(JobRun& run)
{
    // Full paths are compared case-insensitively, so a --work-dir naming the source's own folder
    // cannot make a jobK.tif source its own copy, which the provider would then edit.
    if (_wcsicmp(FullPath(run.source).c_str(), FullPath(run.copy).c_str()) == 0) {
        std::fprintf(stderr,
                     "faxhost: job %d: the copy %ls would be the file itself; choose another --work-dir; "
                     "nothing was sent\n",
                     run.number, run.copy.c_str());
        return false;
    }
    // FALSE overwrites an existing copy, such as one left from an earlier run in --work-dir.
    if (!::CopyFileW(run.source.c_str(), run.copy.c_str(), FALSE)) {
        DWORD error = ::GetLastError();
        std::fprintf(stderr, "faxhost: job %d: cannot copy %ls to %ls: %s; nothing was sent\n", run.number,
                     run.source.c_str(), run.copy.c_str(), DescribeError(error).c_str());
        return false;
    }
    run.copied = true;
    return true;
}

void RemoveTemporaryCopies(std::vector<std::unique_ptr<JobRun>>& runs)
{
    for (auto& run : runs) {
        if (run->copied && !run->keepCopy)
            ::DeleteFileW(run->copy.c_str());
    }
}

// Reads the job's completion port until the final record (anything after FS_INITIALIZING) or until the send
// has ended and nothing more comes.
void ReportStatuses(HMODULE provider, JobRun& run)
{
    const DWORD start = ::GetTickCount();
    // The unsigned subtraction stays correct when GetTickCount wraps around.
    while (::GetTickCount() - start < kStatusWaitMs) {
        // Waits 100 ms at a time, so the loop can notice that the send has returned without
        // posting a final record.
        std::optional<PostedStatus> posted = run.job->NextStatus(100);
        if (!posted) {
            // FaxDevSend posts before the send thread sets sendDone, so after the event one
            // non-blocking read takes whatever is left; if nothing is there, the job simply has no
            // final record.
            if (::WaitForSingleObject(run.sendDone.get(), 0) == WAIT_OBJECT_0) {
                // The send has returned; whatever it posted is in the port already.
                posted = run.job->NextStatus(0);
                if (!posted)
                    return;
            } else {
                continue;
            }
        }
        const FAX_DEV_STATUS& s = posted->record;
        const StatusText status = DescribeStatus(s.StatusId);
        std::string line = "job " + std::to_string(run.number) + ": ";
        if (status.name) {
            line += status.name;
        } else {
            char code[32];
            std::snprintf(code, sizeof code, "status 0x%08lx", s.StatusId);
            line += code;
        }
        line += std::string(" (") + status.meaning + "), error " + DescribeError(s.ErrorCode);
        if (s.StringId != 0)
            line += ", string " + std::to_string(s.StringId) + " (" + ProviderString(provider, s.StringId) + ")";
        Print("%s\n", line.c_str());
        // The first record other than FS_INITIALIZING ends the reading, and the job counts as
        // completed only when that record is FS_COMPLETED.
        if (s.StatusId != FS_INITIALIZING) {
            run.finalStatus = s.StatusId;
            return;
        }
    }
    Print("job %d: no final status within %lu ms\n", run.number, kStatusWaitMs);
}

// Sends every file o.jobs times, all jobs at once, and waits for them; ms gets the time from the first
// FaxDevStartJob to the last FaxDevEndJob (the file copies are made before and removed after).
int SendRound(FaxServiceHost& host, const Options& o, int& number, int& jobs, double& ms)
{
    int exitCode = kExitCompleted;
    std::vector<std::unique_ptr<JobRun>> runs;
    for (int copy = 0; copy < o.jobs; ++copy) {
        for (const std::wstring& file : o.files) {
            auto run = std::make_unique<JobRun>();
            // number runs across rounds: with two FILEs and --jobs 3, round 1 numbers jobs 1 to 6
            // and round 2 numbers them 7 to 12. The outer loop is the copies, so the files
            // alternate: A, B, A, B.
            run->number = ++number;
            run->source = file;
            run->keepCopy = !o.workDir.empty();
            const std::wstring folder = o.workDir.empty() ? TempFolder() : o.workDir + L"\\";
            // Temporary copies carry the process id, so two faxhost processes sharing the
            // temporary folder do not overwrite each other's jobK.tif.
            const std::wstring prefix =
                o.workDir.empty() ? L"faxhost-" + std::to_wstring(::GetCurrentProcessId()) + L"-" : L"";
            run->copy = folder + prefix + L"job" + std::to_wstring(run->number) + L".tif";
            const bool copied = MakeJobCopy(*run);
            // The run is added before the check, so RemoveTemporaryCopies also reaches the earlier
            // runs' copies; the failed one has copied false and is left alone.
            runs.push_back(std::move(run));
            if (!copied) {
                RemoveTemporaryCopies(runs);
                return kExitSetup;
            }
            JobRun& added = *runs.back();
            // The job number doubles as the job's key for its status records.
            added.job = std::make_unique<FaxJob>(host.heap(), static_cast<ULONG_PTR>(added.number));
            added.record = std::make_unique<FaxSendRecord>(added.copy, o.to, o.toName, o.fromName, o.fromNumber);
            added.sendDone.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        }
    }

    LARGE_INTEGER roundStart;
    ::QueryPerformanceCounter(&roundStart);
    // Every job is started before any send begins, so the sends all start together; a failed start
    // ends the round with the setup exit code.
    for (auto& run : runs) {
        if (CallResult started = host.StartJob(*run->job); !started.ok) {
            Print("job %d: FaxDevStartJob failed: error %s\n", run->number, DescribeError(started.error).c_str());
            RemoveTemporaryCopies(runs);
            return kExitSetup;
        }
        Print("job %d: %s -> %s (copy %s)\n", run->number, Narrow(run->source).c_str(), Narrow(o.to).c_str(),
              Narrow(run->copy).c_str());
    }

    {
        std::vector<tolvane::Thread> threads;
        HMODULE provider = host.module();
        for (auto& owned : runs) {
            JobRun* run = owned.get();
            // Each job gets a send thread and a reporting thread, plus an abort thread when
            // --abort-after applies to it; the run pointers stay valid because runs does not
            // change while the threads run.
            threads.emplace_back([&host, run] {
                run->sent = host.Send(run->job->handle, run->record->get());
                ::SetEvent(run->sendDone.get());
            });
            threads.emplace_back([provider, run] { ReportStatuses(provider, *run); });
            if (o.abortAfterMs && (o.abortJob == 0 || o.abortJob == run->number)) {
                const DWORD delay = *o.abortAfterMs;
                threads.emplace_back([&host, run, delay] {
                    // Aborts only if the send is still running after the delay: a send that
                    // returned first leaves WAIT_OBJECT_0 and no abort is made.
                    if (::WaitForSingleObject(run->sendDone.get(), delay) == WAIT_TIMEOUT) {
                        CallResult aborted = host.AbortOperation(run->job->handle);
                        Print("job %d: FaxDevAbortOperation %s\n", run->number, aborted.ok ? "TRUE" : "FALSE");
                    }
                });
            }
        }
        // All threads are joined before any FaxDevEndJob, so no job is ended while its send or its
        // reader still runs.
        for (tolvane::Thread& t : threads)
            t.join();
    }

    for (auto& run : runs) {
        Print("job %d: FaxDevSend %s, last error %s\n", run->number, run->sent.ok ? "TRUE" : "FALSE",
              DescribeError(run->sent.error).c_str());
        // An empty finalStatus also differs from FS_COMPLETED, so a job that posted no final
        // record fails the round.
        if (run->finalStatus != FS_COMPLETED)
            exitCode = kExitJobFailed;
        // FaxDevEndJob is inside the timed span, as --timing states, and runs after every send has
        // returned.
        host.EndJob(run->job->handle);
    }
    LARGE_INTEGER roundEnd;
    ::QueryPerformanceCounter(&roundEnd);
    LARGE_INTEGER frequency;
    ::QueryPerformanceFrequency(&frequency);
    // Counter ticks to milliseconds: 5,000,000 ticks at 10,000,000 per second give 500 ms.
    ms = 1000.0 * static_cast<double>(roundEnd.QuadPart - roundStart.QuadPart) / static_cast<double>(frequency.QuadPart);
    jobs = static_cast<int>(runs.size());
    RemoveTemporaryCopies(runs);
    return exitCode;
}


// Random plans for one batch: the points and delays are where a real send spends its time on loopback.
std::vector<RacePlan> RandomPlans(std::mt19937& random, int jobs)
{
    // CONNECT stands for the connect() of the control connection; the other points are the first
    // bytes the provider hands to send(), as the runner matches them.
    static const char* const kPoints[] = {"CONNECT", "USER ", "II*", "JPARM MAXDIALS", "JPARM DOCUMENT", "JSUBM",
                                          "JOB DEFAULT"};
    // Modulo of the 32-bit generator output gives a value from 0 to n - 1.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<RacePlan> plans(static_cast<size_t>(jobs));
    for (RacePlan& plan : plans) {
        // 3 in 10 plans cancel at a random point, 2 in 10 cancel after 0 to 399 ms, and the other
        // half do not cancel.
        const int cancel = pick(10);
        if (cancel < 3)
            plan.cancelAt = kPoints[pick(7)];
        else if (cancel < 5)
            plan.cancelAfterMs = static_cast<DWORD>(pick(400));
        // 2 in 10 plans end the job with FaxDevEndJob 0 to 399 ms after its FaxDevSend began.
        if (pick(10) < 2) {
            plan.endDuringSend = true;
            plan.endAfterMs = static_cast<DWORD>(pick(400));
        }
        // 1 in 10 plans hold the send, never at CONNECT because the index starts at 1; half of the
        // held jobs that are not yet ending get endDuringSend with endAfterMs still INFINITE,
        // which makes FaxDevEndJob come at the hold.
        if (pick(10) == 0) {
            plan.holdAt = kPoints[1 + pick(6)];
            // Some held jobs are ended right at their hold.
            if (!plan.endDuringSend && pick(2) == 0)
                plan.endDuringSend = true;
        }
    }
    return plans;
}

int Race(FaxServiceHost& host, const Options& o)
{
    // The runner must hook the provider's imports before FaxDevInitialize, which is why wmain
    // calls Race before host.Initialize; RunBatch initialises and shuts down the provider itself
    // for each batch.
    RaceRunner runner(host);
    if (!runner.ready()) {
        std::fprintf(stderr, "faxhost: cannot hook the provider's imports\n");
        return kExitSetup;
    }
    const unsigned long seed = o.seed ? *o.seed : static_cast<unsigned long>(::GetTickCount());
    std::mt19937 random(seed);
    Print("race: %d jobs in batches of %d, seed %lu\n", o.race, o.batch, seed);

    RaceBatchOptions options;
    options.tiff = o.files[0];
    options.spool = o.spool;
    options.serverPort = o.checkPort;
    int batches = 0, done = 0, completed = 0, aborted = 0, fatal = 0, refused = 0, timedOut = 0, connectTimeouts = 0,
        greetingTimeouts = 0, late = 0, withdrawn = 0, endedMidSend = 0, shutdownsMidSend = 0, cancels = 0, problems = 0;
    size_t leaked = 0;
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    while (done < o.race) {
        // The last batch takes what is left: --race 100 with --batch 16 runs six batches of 16 and
        // one of 4.
        const int jobs = std::min(o.batch, o.race - done);
        std::vector<RacePlan> plans = RandomPlans(random, jobs);
        // A quarter of the batches call FaxDevShutdown 0 to 399 ms after the first send began.
        options.shutdownDuringSends = random() % 4 == 0;
        options.shutdownAfterMs = options.shutdownDuringSends ? static_cast<DWORD>(random() % 400) : INFINITE;
        char prefix[32];
        // "8", the process id modulo 100000 and the batch number, both padded to five digits, so
        // every number stays digits only: process 4321, batch 7 gives "80432100007", and each
        // job's number follows with its index.
        std::snprintf(prefix, sizeof prefix, "8%05lu%05d", ::GetCurrentProcessId() % 100000, batches % 100000);
        options.numberPrefix = prefix;
        RaceBatchReport report = runner.RunBatch(options, plans);
        ++batches;
        done += jobs;
        completed += report.completed;
        aborted += report.userAborted;
        fatal += report.fatal;
        refused += report.serverRefusals;
        timedOut += report.serverTimeouts;
        connectTimeouts += report.serverConnectTimeouts;
        greetingTimeouts += report.serverGreetingTimeouts;
        late += report.lateCancels;
        leaked += report.heapBlocksLeft;
        shutdownsMidSend += options.shutdownDuringSends;
        for (size_t i = 0; i < report.jobs.size(); ++i) {
            withdrawn += report.jobs[i].killed;
            cancels += report.jobs[i].cancelled;
            // A plan is counted by the same index as report.jobs.
            endedMidSend += plans[i].endDuringSend;
        }
        for (const std::string& problem : report.problems)
            Print("batch %d: %s\n", batches, problem.c_str());
        problems += static_cast<int>(report.problems.size());
        // A rise in the handle count is printed here but adds to the problem count only if
        // RunBatch also listed it in report.problems.
        if (report.handlesAfter > report.handlesBefore)
            Print("batch %d: handles %lu -> %lu\n", batches, report.handlesBefore, report.handlesAfter);
        if (report.serverTimeouts)
            Print("batch %d: %d of %d jobs ended with the server's time-out (%d at the connect, %d at the greeting)\n",
                  batches, report.serverTimeouts, jobs, report.serverConnectTimeouts, report.serverGreetingTimeouts);
        // A progress line every 25 batches.
        if (batches % 25 == 0)
            Print("race: %d jobs done, %d problems\n", done, problems);
    }
    ::QueryPerformanceCounter(&end);
    const double seconds = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    Print("race: %d jobs in %d batches, %.1f s (%.1f jobs/s), seed %lu\n", done, batches, seconds, done / seconds, seed);
    Print("race: completed %d, cancelled %d (%d withdrawn from the server after JSUBM), failed %d (%d of them JSUBM "
          "refused by the server, %d the server's time-outs), cancels made %d, too-late cancels %d\n",
          completed, aborted, withdrawn, fatal, refused, timedOut, cancels, late);
    Print("race: ended mid-send %d, shutdowns mid-send %d, items left by unended jobs at shutdown %zu\n", endedMidSend,
          shutdownsMidSend, leaked);
    // A few time-outs are the server's backlog; many of them hide a provider that no longer connects or reads
    // the greeting as it should, so beyond the share they fail the run as a broken rule does.
    const bool timeoutsWithinShare = ServerTimeoutsWithinShare(timedOut, done);
    Print("race: server time-outs %d of %d jobs (%.1f %%; %d at the connect, %d at the greeting), at most 1 in %d "
          "allowed%s\n",
          timedOut, done, done ? 100.0 * timedOut / done : 0.0, connectTimeouts, greetingTimeouts, kServerTimeoutShare,
          timeoutsWithinShare ? "" : ": too many");
    Print("race: %d problems\n", problems);
    // A broken rule or too many server time-outs fail the run with exit code 1.
    return problems || !timeoutsWithinShare ? kExitJobFailed : kExitCompleted;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    Options o;
    // -1 means the options are sound; 0 from --help and 2 from a usage error are returned at once.
    if (int rc = ParseOptions(argc, argv, o); rc >= 0)
        return rc;
    // Checked before WriteConfiguration, so a wrong --work-dir leaves the registry untouched.
    if (!o.configureOnly && !o.workDir.empty() && !IsFolder(o.workDir)) {
        std::fprintf(stderr,
                     "faxhost: --work-dir %ls is not an existing folder; create it first or leave the option out "
                     "(the copies then go to the temporary folder); nothing was sent\n",
                     o.workDir.c_str());
        return kExitUsage;
    }
    if (!WriteConfiguration(o))
        return kExitSetup;
    if (o.configureOnly)
        return kExitCompleted;

    // Without --provider, Tolvane.dll is loaded from the folder that holds faxhost.exe, whatever
    // the current folder is.
    const std::wstring dll = o.provider.empty() ? BesideThisProgram(L"Tolvane.dll") : o.provider;
    FaxServiceHost host(dll);
    if (!host.ready()) {
        std::fprintf(stderr, "faxhost: cannot load %ls: error %s\n", dll.c_str(),
                     DescribeError(host.loadError()).c_str());
        return kExitSetup;
    }
    if (o.race)
        return Race(host, o);
    if (CallResult init = host.Initialize(); !init.ok) {
        std::fprintf(stderr, "faxhost: FaxDevInitialize failed: error %s\n", DescribeError(init.error).c_str());
        return kExitSetup;
    }

    int exitCode = kExitCompleted;
    int number = 0;
    // A setup failure stops further rounds; a failed job does not, and the max keeps 1 or 3 over
    // later rounds that completed.
    for (int round = 1; round <= o.repeat && exitCode != kExitSetup; ++round) {
        double ms = 0;
        int jobs = 0;
        int result = SendRound(host, o, number, jobs, ms);
        exitCode = std::max(exitCode, result);
        if (o.timing && result != kExitSetup)
            Print("round %d: %d jobs %.3f ms\n", round, jobs, ms);
    }
    if (o.timing) {
        // Under Wine this is the process's VmHWM (peak resident set) as Linux counts it.
        PROCESS_MEMORY_COUNTERS memory{};
        memory.cb = sizeof memory;
        if (::GetProcessMemoryInfo(::GetCurrentProcess(), &memory, sizeof memory))
            Print("memory: peak-working-set %zu bytes\n", static_cast<size_t>(memory.PeakWorkingSetSize));
    }
    // FaxDevShutdown after the last round's jobs have all been ended.
    host.Shutdown();
    return exitCode;
}
