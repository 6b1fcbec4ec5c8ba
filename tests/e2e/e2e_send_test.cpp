// Faxes through Tolvane.dll to a real HylaFAX server on loopback (started by the e2e_server fixture): what
// the Fax service sees, what the event log gets, and what the server holds afterwards.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "e2e_env.h"
#include "fax_race.h"
#include "heap_search.h"
#include "scripted_server.h"
#include "send_fixture.h"
#include "winfax_standin.h"

using namespace tolvane::test;
namespace cfg = tolvane::config;
using tolvane::e2e::Env;
using tolvane::e2e::ServerPort;

namespace {

constexpr DWORD kUnexpected = 0x8000FFFF;

// The spool as Wine sees it, e.g. Z:\work\...\spool
std::wstring SpoolPath(const std::string& sub)
{
    return Widen(Env("TOLVANE_E2E_SPOOL") + "\\" + sub);
}

// The highest job number the server has used so far.
int LastJobId()
{
    return tolvane::faxhost::LastJobId(Widen(Env("TOLVANE_E2E_SPOOL")));
}

// A loopback port that refuses every connection while this object lives: bound, never listening. Nobody
// else can take it meanwhile, so no other server on the machine answers in its place.
class RefusingPort {
public:
    RefusingPort()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int size = sizeof address;
        socket_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
        if (socket_ && ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port_ = ntohs(address.sin_port);
    }
    // Empty when no port could be bound.
    std::string Port() const { return port_ ? std::to_string(port_) : ""; }

private:
    WinsockSession winsock_;
    tolvane::unique_any<tolvane::handle_traits::socket> socket_;
    u_short port_ = 0;
};

std::map<std::string, std::string> JobFile(int id)
{
    std::string text = ReadWholeFile(SpoolPath("sendq\\q" + std::to_string(id)));
    if (text.empty())
        text = ReadWholeFile(SpoolPath("doneq\\q" + std::to_string(id)));
    std::map<std::string, std::string> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(colon + 1);
        pos = end + 1;
    }
    return fields;
}

class RealServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("TOLVANE_E2E_SPOOL").empty()) << "run through ctest (fixture e2e_server)";
        ASSERT_FALSE(ServerPort().empty()) << "no port in " << Env("TOLVANE_E2E_PORT_FILE");
        winfax::Reset();
    }
    void TearDown() override { winfax::Reset(); }

    std::map<std::string, std::string> Config(std::map<std::string, std::string> overrides = {})
    {
        std::map<std::string, std::string> values = {
            {cfg::kIPAddr, "127.0.0.1"},      {cfg::kHylafaxPort, ServerPort()},
            {cfg::kUserName, "tolvane"},      {cfg::kNotifyEMail, "fax@example.invalid"},
        };
        for (auto& [k, v] : overrides)
            values[k] = v;
        return values;
    }
    std::wstring Tiff(const std::string& name) { return Widen(Env("TOLVANE_E2E_TIFFS") + "\\" + name); }

    SendFixture fx;
};

// Replaces the file's content with these bytes.
void Overwrite(const std::wstring& path, const std::string& bytes)
{
    tolvane::unique_file file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file) << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
}

void ExpectStatuses(const SendOutcome& out, DWORD status, DWORD error, DWORD stringId)
{
    ASSERT_EQ(out.statuses.size(), 2u);
    EXPECT_EQ(out.statuses[0].StatusId, FS_INITIALIZING);
    EXPECT_EQ(out.statuses[0].ErrorCode, 0u);
    EXPECT_EQ(out.statuses[0].StringId, 0u);
    EXPECT_EQ(out.statuses[0].SizeOfStruct, sizeof(FAX_DEV_STATUS));
    EXPECT_EQ(out.FinalStatus(), status);
    EXPECT_EQ(out.FinalError(), error);
    EXPECT_EQ(out.FinalStringId(), stringId);
    EXPECT_EQ(out.sent.ok, status == FS_COMPLETED);
    EXPECT_EQ(out.sent.error, error);
}

// Every Ghostscript fax, coded 1-D as Ghostscript writes it and 2-D as tiffcp recodes it: the job file
// carries each parameter, and the server stores the prepared file as it was uploaded. The prepared copies
// and the server's stored ones are kept for the libtiff check that follows this program.
TEST_F(RealServer, GhostscriptFaxesArriveWithEveryParameter)
{
    struct Case {
        const char* file;
        int width;      // mm
        int paperMm;    // the paper's length
        const char* resolution;
    } cases[] = {
        {"fine-letter-1.tif", 215, 279, "196"},   {"fine-letter-3.tif", 215, 279, "196"},
        {"normal-letter-1.tif", 215, 279, "98"},  {"normal-letter-3.tif", 215, 279, "98"},
        {"fine-a4-1.tif", 215, 297, "196"},       {"fine-a4-3.tif", 215, 297, "196"},
        {"normal-a4-1.tif", 215, 297, "98"},      {"normal-a4-3.tif", 215, 297, "98"},
        {"fine-b4-1.tif", 254, 353, "196"},       {"fine-b4-3.tif", 254, 353, "196"},
        {"normal-b4-1.tif", 254, 353, "98"},      {"normal-b4-3.tif", 254, 353, "98"},
    };
    fx.Configure(Config({{cfg::kNotifyMode, "2"}, {cfg::kMaxTries, "5"}, {cfg::kMaxDials, "11"},
                         {cfg::kPriority, "200"}, {cfg::kBillcode, "B-7"}, {cfg::kModem, "ttyFAKE0"}}));
    for (const char* coding : {"", "2d-", "2dfill-"}) {
        for (const Case& c : cases) {
            const std::string file = coding + std::string(c.file);
            SCOPED_TRACE(file);
            std::wstring prepared = Widen(Env("TOLVANE_E2E_PREPARED") + "\\" + file);
            ASSERT_TRUE(::CopyFileW(Tiff(file).c_str(), prepared.c_str(), FALSE));
            const int before = LastJobId();
            SendOutcome out = fx.Send({prepared});
            ExpectStatuses(out, FS_COMPLETED, 0, 0);
            EXPECT_TRUE(out.ErrorEvents().empty());
            EXPECT_TRUE(out.HasEvent(EVENTLOG_INFORMATION_TYPE, "Branding checked: HylaFAX"));

            ASSERT_EQ(LastJobId(), before + 1);
            auto job = JobFile(before + 1);
            EXPECT_EQ(job["number"], "030 1234");
            EXPECT_EQ(job["external"], "030 1234");
            EXPECT_EQ(job["sender"], "Ann Sender on +49 30 1");
            EXPECT_EQ(job["receiver"], "Bea Recipient");
            EXPECT_EQ(job["mailaddr"], "fax@example.invalid");
            EXPECT_EQ(job["notify"], "when done+requeued");
            EXPECT_EQ(job["maxtries"], "5");
            EXPECT_EQ(job["maxdials"], "11");
            EXPECT_EQ(job["priority"], "200");
            EXPECT_EQ(job["jobtag"], "B-7");
            EXPECT_EQ(job["modem"], "ttyFAKE0");
            EXPECT_EQ(job["resolution"], c.resolution);
            EXPECT_EQ(job["pagewidth"], std::to_string(c.width));
            EXPECT_LE(std::abs(std::atoi(job["pagelength"].c_str()) - c.paperMm), 1) << job["pagelength"];
            EXPECT_EQ(job["pagechop"], "default");
            EXPECT_EQ(job["chopthreshold"], "3");
            EXPECT_EQ(job["desiredtl"], "0");
            EXPECT_EQ(job["owner"], "tolvane");
            // The time limit the server proposed (three hours here) is the one it got back.
            // (the server takes "now" twice, so a second may tick between them).
            const long long limit = std::atoll(job["killtime"].c_str()) - std::atoll(job["tts"].c_str());
            EXPECT_TRUE(limit == 3 * 3600 || limit == 3 * 3600 - 1) << limit;

            const std::string& tiff = job["tiff"];
            ASSERT_EQ(tiff.rfind("0::", 0), 0u) << tiff;
            std::string stored = ReadWholeFile(SpoolPath(tiff.substr(3)));
            std::string sent = ReadWholeFile(prepared);
            EXPECT_FALSE(sent.empty());
            EXPECT_TRUE(stored == sent) << "stored document differs from the prepared file";
            EXPECT_TRUE(::CopyFileW(SpoolPath(tiff.substr(3)).c_str(),
                                    Widen(Env("TOLVANE_E2E_STORED") + "\\" + file).c_str(), FALSE));
        }
    }
}

TEST_F(RealServer, BrandingSwitchesTheServerTaglineAndNotificationFollowsTheAddress)
{
    struct Case {
        DWORD branding;
        DWORD connectResult;
        const char* notifyEMail;
        const char* notifyMode;
        const char* desiredtl;
        const char* event;
        const char* notify;
    } cases[] = {
        {1, 1, "fax@example.invalid", "0", "1", "Branding checked: Windows", "none"},
        {0, 1, "fax@example.invalid", "1", "0", "Branding checked: HylaFAX", "when done"},
        {1, 0, "fax@example.invalid", "abc", "0", "Branding checked: HylaFAX", "when done"},
        {0, 1, "", "2", "0", "Branding checked: HylaFAX", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.event) + " notify " + c.notifyEMail + "/" + c.notifyMode);
        winfax::Reset();
        winfax::SetDword(L"Branding", c.branding);
        winfax::SetDword(L"ConnectResult", c.connectResult);
        fx.Configure(Config({{cfg::kNotifyEMail, c.notifyEMail}, {cfg::kNotifyMode, c.notifyMode}}));
        const int before = LastJobId();
        SendOutcome out = fx.Send({CopyToTemp(Tiff("normal-a4-1.tif"), L"brand.tif")});
        ExpectStatuses(out, FS_COMPLETED, 0, 0);
        EXPECT_TRUE(out.HasEvent(EVENTLOG_INFORMATION_TYPE, c.event));
        auto job = JobFile(before + 1);
        EXPECT_EQ(job["desiredtl"], c.desiredtl);
        EXPECT_EQ(job["tagline"], "");
        EXPECT_EQ(job["notify"], c.notify);
        EXPECT_EQ(job["mailaddr"], *c.notifyEMail ? c.notifyEMail : "tolvane@localhost");
        const bool noAddress = !*c.notifyEMail;
        EXPECT_EQ(out.HasEvent(EVENTLOG_ERROR_TYPE,
                               "Notification e-mail address must be provided, use Tolvane Control Panel applet"),
                  noAddress);
        EXPECT_EQ(winfax::GetDword(L"OpenHandles"), 0u);
        EXPECT_EQ(winfax::GetDword(L"OpenBuffers"), 0u);
    }
}

TEST_F(RealServer, LoginVariants)
{
    struct Case {
        const char* user;
        const char* password;  // nullptr: no Password value
        DWORD status;
        const char* event;
    } cases[] = {
        {"plain", "hunter2", FS_COMPLETED, nullptr},
        {"secure", "s3cret pass", FS_COMPLETED, nullptr},
        // Bare, hfaxd would take the leading quote for the start of a quoted string.
        {"qabc", "\"abc", FS_COMPLETED, nullptr},
        {"qpw", "\"pw\"", FS_COMPLETED, nullptr},
        {"longblank", "Lq8-Zerbanq Secret/Xw9k Pv2mN#", FS_COMPLETED, nullptr},
        {"tolvane", "ignored", FS_COMPLETED, nullptr},
        {"plain", "wrong", FS_FATAL_ERROR, "HylaFAX rejected password"},
        {"blocked", "hunter2", FS_FATAL_ERROR, "HylaFAX rejected password"},
        {"nopass", "", FS_FATAL_ERROR, "HylaFAX rejected password"},
        {"plain", nullptr, FS_FATAL_ERROR, "HylaFAX requires a password, but password is unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + (c.password ? c.password : "(none)"));
        auto values = Config({{cfg::kUserName, c.user}, {cfg::kDebug, "on"}});
        if (c.password)
            values[cfg::kPassword] = c.password;
        fx.Configure(values);
        SendOutcome out = fx.Send({CopyToTemp(Tiff("normal-a4-1.tif"), L"login.tif")});
        ExpectStatuses(out, c.status, c.status == FS_COMPLETED ? 0 : kUnexpected, 0);
        if (c.event) {
            EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{c.event});
        }
        // The debug log shows the password's length only.
        std::string log = ReadWholeFile(L"C:\\Tolvane.log");
        if (c.password && *c.password) {
            EXPECT_EQ(log.find(c.password), std::string::npos) << log;
            EXPECT_NE(log.find("Password: " + std::string(std::string(c.password).size(), '*') + "\n"), std::string::npos);
        }
        for (const LoggedEvent& e : out.events)
            EXPECT_TRUE(!c.password || !*c.password || e.text.find(c.password) == std::string::npos) << e.text;
    }
}

// After a send and FaxDevEndJob the service heap holds no piece of the password in any block, busy or freed:
// not from the configuration, not from the PASS line or its quoted form, not from a reply.
TEST_F(RealServer, ThePasswordLeavesNoCopyInTheServiceHeap)
{
    constexpr size_t kPiece = 5;
    {
        // The search itself finds what a block freed without wiping keeps.
        const std::string probe = "Probe-7Hq2 secret-Zx9";
        void* block = ::HeapAlloc(fx.host().heap(), 0, 64);
        ASSERT_NE(block, nullptr);
        std::memcpy(block, probe.data(), probe.size());
        ::HeapFree(fx.host().heap(), 0, block);
        EXPECT_FALSE(SecretPiecesInHeap(fx.host().heap(), probe, kPiece).empty());
    }
    struct Case {
        const char* user;
        const char* password;
        DWORD status;
    } cases[] = {
        {"plain", "hunter2", FS_COMPLETED},
        {"secure", "s3cret pass", FS_COMPLETED},
        {"qopen", "\"Qz7wX9", FS_COMPLETED},
        {"longblank", "Lq8-Zerbanq Secret/Xw9k Pv2mN#", FS_COMPLETED},
        {"plain", "Wq4-wrong Secret-Zx8", FS_FATAL_ERROR},
    };
    for (const char* debug : {"off", "on"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.user) + " / " + c.password + ", Debug " + debug);
            fx.Configure(Config({{cfg::kUserName, c.user}, {cfg::kPassword, c.password}, {cfg::kDebug, debug}}));
            SendOutcome out = fx.Send({CopyToTemp(Tiff("normal-a4-1.tif"), L"heap.tif")});
            ExpectStatuses(out, c.status, c.status == FS_COMPLETED ? 0 : kUnexpected, 0);
            EXPECT_EQ(SecretPiecesInHeap(fx.host().heap(), c.password, kPiece), std::vector<std::string>{});
        }
    }
}

// A free-text value is read by hfaxd exactly as it was configured or given, whatever it holds: NOTIFYADDR and
// JOBINFO (bare where hfaxd reads them as sent, quoted where not), FROMUSER and TOUSER (always quoted). The
// server's replies in the debug log say what it read; its job file keeps that, less any leading blanks,
// which hfaxd drops when it writes the file.
TEST_F(RealServer, FreeTextValuesAreReadAsSent)
{
    struct Case {
        std::string value;
        // Also the notification address, the sender and the recipient. A job whose address or sender is
        // blanks only is read as sent and then refused at JSUBM, as one with an empty address or sender is.
        bool all;
    } cases[] = {
        {"\"x\"@example.invalid", true},  // a leading quote
        {"\"ab", true},                   // a quote that is never closed
        {"   ", false},                   // blanks only
        {"a\\b", true},                   // a backslash
        {"a b", true},                    // a blank inside
        {" lead", true},                  // leading and trailing blanks
        {"trail  ", true},
        {"a\"b", true},                   // a quote further in
        {"\xe9\xdf\x80\xff", true},           // the ANSI code page: e acute, sharp s, euro sign, y diaeresis
    };
    auto inJobFile = [](const std::string& value) {
        const size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : value.substr(first);
    };
    SCOPED_TRACE("ANSI code page " + std::to_string(::GetACP()));
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        const std::string address = c.all ? c.value : "fax@example.invalid";
        fx.Configure(Config({{cfg::kNotifyEMail, address}, {cfg::kBillcode, c.value}, {cfg::kDebug, "on"}}));
        FaxTexts fax{CopyToTemp(Tiff("normal-a4-1.tif"), L"text.tif")};
        const std::string sender = c.all ? c.value : "Ann Sender on +49 30 1";
        const std::string recipient = c.all ? c.value : "Bea Recipient";
        if (c.all) {
            wchar_t wide[64] = {};
            ASSERT_GT(::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.value.c_str(), -1, wide, 64), 0);
            fax.callerName = std::wstring(wide);
            fax.callerNumber = std::nullopt;
            fax.receiverName = std::wstring(wide);
        }
        const int before = LastJobId();
        SendOutcome out = fx.Send(fax);
        ExpectStatuses(out, FS_COMPLETED, 0, 0);
        EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{});

        const std::string log = ReadWholeFile(L"C:\\Tolvane.log");
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"NOTIFYADDR", address},
                                          {"JOBINFO", c.value}, {"FROMUSER", sender}, {"TOUSER", recipient}}) {
            const std::string reply = "213 " + name + " set to \"" + value + "\".";
            EXPECT_NE(log.find(reply), std::string::npos) << reply;
        }
        auto job = JobFile(before + 1);
        EXPECT_EQ(job["mailaddr"], inJobFile(address));
        EXPECT_EQ(job["jobtag"], inJobFile(c.value));
        EXPECT_EQ(job["sender"], inJobFile(sender));
        EXPECT_EQ(job["receiver"], inJobFile(recipient));
    }
}

// Each failure ends the fax with its own event text, error code and status, the same with the debug log on
// and off. Nothing here catches the debugger output: OutputDebugStringA runs as it does in the service.
TEST_F(RealServer, FailuresReportEventCodeAndStatus)
{
    const RefusingPort refusing;
    ASSERT_FALSE(refusing.Port().empty());
    const std::string noConfig = "Tolvane can not find configuration. Use Control Panel applet to config Tolvane";
    const std::string noMail = "Notification e-mail address must be provided, use Tolvane Control Panel applet";
    const std::string tiffEvent = "Tolvane failed to access tiff file";
    struct Case {
        const char* name;
        std::map<std::string, std::string> config;  // empty: no key at all
        std::vector<std::string> removed;
        DWORD error;
        std::vector<std::string> events;
        bool missingFile = false;
        bool heldFile = false;
        // The bytes that replace the document: a TIFF without a page, which the server would queue as a job of
        // no pages.
        std::string pageless = std::string();
    } cases[] = {
        {"no key", {}, {}, ERROR_FILE_NOT_FOUND, {noConfig}},
        {"no IPAddr", Config(), {cfg::kIPAddr}, ERROR_FILE_NOT_FOUND, {noConfig}},
        {"IPAddr of 64", Config({{cfg::kIPAddr, std::string(64, '1')}}), {}, ERROR_MORE_DATA, {noConfig}},
        {"no UserName", Config(), {cfg::kUserName}, ERROR_FILE_NOT_FOUND, {noConfig}},
        {"no NotifyEMail", Config(), {cfg::kNotifyEMail}, ERROR_FILE_NOT_FOUND, {noMail}},
        {"unresolvable", Config({{cfg::kIPAddr, "nohost..invalid"}}), {}, WSAHOST_NOT_FOUND,
         {"failed to resolve host name nohost..invalid to IP address\n", "Failed to RESOLVE HylaFAX host name"}},
        // Only writability is awaited, so a refused connect shows as the 5-second wait running out.
        {"refused", Config({{cfg::kHylafaxPort, refusing.Port()}}), {}, WSAETIMEDOUT,
         {"Failed to connect to HylaFAX host"}},
        {"missing file", Config(), {}, ERROR_FILE_NOT_FOUND, {tiffEvent}, true},
        {"held file", Config(), {}, ERROR_SHARING_VIOLATION, {tiffEvent}, false, true},
        {"no directory", Config(), {}, ERROR_INVALID_DATA, {"Tolvane refused the fax: its tiff file holds no page"},
         false, false, std::string("II*\0\0\0\0\0", 8)},
        {"a directory without entries", Config(), {}, ERROR_INVALID_DATA,
         {"Tolvane refused the fax: its tiff file holds no page"}, false, false,
         std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14)},
    };
    for (const char* debug : {"off", "on"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", Debug " + debug);
            if (c.config.empty()) {
                fx.DeleteKey();
            } else {
                auto values = c.config;
                for (const std::string& name : c.removed)
                    values.erase(name);
                values[cfg::kDebug] = debug;
                fx.Configure(values);
            }
            std::wstring file = CopyToTemp(Tiff("normal-a4-1.tif"), L"fail.tif");
            if (c.missingFile)
                ::DeleteFileW(file.c_str());
            if (!c.pageless.empty())
                Overwrite(file, c.pageless);
            HANDLE held = c.heldFile ? ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                                     : INVALID_HANDLE_VALUE;
            const int before = LastJobId();
            SendOutcome out = fx.Send({file});
            if (held != INVALID_HANDLE_VALUE)
                ::CloseHandle(held);
            ExpectStatuses(out, FS_FATAL_ERROR, c.error, 0);
            EXPECT_EQ(out.ErrorEvents(), c.events);
            EXPECT_EQ(LastJobId(), before) << "no job may be created";
        }
    }
}

// A page 40,000 pixels wide has no width the job parameters can carry: the fax goes without page-size lines
// and the server takes it, where a width wrapped to a negative number was refused at JSUBM.
TEST_F(RealServer, APageTooWideForTheParametersGoesWithoutAPageSize)
{
    const unsigned char wide[] = {
        'I', 'I', 42, 0, 8, 0, 0, 0,                     // header, first IFD at 8
        3, 0,                                            // 3 entries
        0x00, 0x01, 4, 0, 1, 0, 0, 0, 0x40, 0x9C, 0, 0,  // ImageWidth 40,000
        0x01, 0x01, 3, 0, 1, 0, 0, 0, 0xEE, 0x08, 0, 0,  // ImageLength 2,286
        0x1B, 0x01, 5, 0, 1, 0, 0, 0, 50, 0, 0, 0,       // YResolution at 50
        0, 0, 0, 0,                                      // no next IFD
        196, 0, 0, 0, 1, 0, 0, 0,                        // 196/1
    };
    fx.Configure(Config());
    const std::wstring file = CopyToTemp(Tiff("fine-a4-1.tif"), L"wide.tif");
    Overwrite(file, std::string(wide, wide + sizeof wide));
    const int before = LastJobId();
    SendOutcome out = fx.Send({file});
    ExpectStatuses(out, FS_COMPLETED, 0, 0);
    EXPECT_TRUE(out.ErrorEvents().empty());
    ASSERT_EQ(LastJobId(), before + 1);
    auto job = JobFile(before + 1);
    EXPECT_EQ(job["resolution"], "196");
    // The server records 0 for a page size the client did not set.
    EXPECT_EQ(job["pagewidth"], "0");
    EXPECT_EQ(job["pagelength"], "0");
    ::DeleteFileW(file.c_str());
}

// An abort takes effect at the next exchange: during the upload before its next block, or at the line of
// the final block that is being sent.
// Long faxes, whose upload outlasts what the connection buffers: the server stores every byte of the prepared
// file, the end of the document reaching it only after the last.
TEST_F(RealServer, LongFaxesAreStoredByteForByte)
{
    fx.Configure(Config());
    for (const char* name : {"fine-a4-100.tif", "fine-a4-500.tif"}) {
        SCOPED_TRACE(name);
        const std::wstring prepared = CopyToTemp(Tiff(name), L"long.tif");
        const int before = LastJobId();
        SendOutcome out = fx.Send({prepared});
        ExpectStatuses(out, FS_COMPLETED, 0, 0);
        ASSERT_EQ(LastJobId(), before + 1);
        const std::string tiff = JobFile(before + 1)["tiff"];
        ASSERT_EQ(tiff.rfind("0::", 0), 0u) << tiff;
        const std::string stored = ReadWholeFile(SpoolPath(tiff.substr(3)));
        const std::string sent = ReadWholeFile(prepared);
        EXPECT_GT(sent.size(), 2000000u);
        EXPECT_TRUE(stored == sent) << "the server stored " << stored.size() << " of " << sent.size() << " bytes";
    }
}

TEST_F(RealServer, AbortDuringUploadAndFinalBlock)
{
    struct Case {
        const char* trigger;  // abort when a buffer starting with this is sent ("" = the first data block)
        DWORD stringId;
        const char* event;
    } cases[] = {
        {"II*", 0, "HylaFAX rejected ftp"},
        {"JPARM MAXDIALS", 1, "HylaFAX rejected fax submission"},
        {"JSUBM", 1, "HylaFAX rejected fax submission"},
    };
    fx.Configure(Config());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        bool aborted = false;
        SendOutcome out = fx.Send({CopyToTemp(Tiff("fine-a4-3.tif"), L"abort.tif")},
                                  [&](const char* data, int size, const std::function<void()>& abort) {
                                      std::string head(data, std::min<int>(size, 32));
                                      if (!aborted && head.rfind(c.trigger, 0) == 0) {
                                          aborted = true;
                                          abort();
                                      }
                                  });
        EXPECT_TRUE(aborted);
        ExpectStatuses(out, FS_USER_ABORT, ERROR_OPERATION_ABORTED, c.stringId);
        EXPECT_EQ(out.ErrorEvents(), std::vector<std::string>{c.event});
    }
}

}  // namespace
