// Tolvanestart.exe as a user meets it: copies of the real program run from folders in the Wine prefix,
// their message boxes are read and answered, and what they start is recorded by a stand-in.
#include <gtest/gtest.h>
#include <windows.h>
#include <msi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "launcher_settings.h"
#include "message_box_view.h"
#include "prefix_fixtures.h"

using namespace tolvane::test;

namespace {

constexpr DWORD kWait = 15000;
constexpr const char* kProductCode = tolvane::setup::kPackageProductCode;
constexpr const char* kHelpUrl = tolvane::setup::kFaxServiceHelpUrl;
constexpr char kLauncherName[] = "Tolvanestart.exe";

std::string BinFolder()
{
    char path[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\'));
}

// The shipped program, and the test build of the same sources with its seams (see launcher_seams.h).
std::string ShippedLauncher() { return BinFolder() + "\\Tolvanestart.exe"; }
std::string SeamedLauncher() { return BinFolder() + "\\Tolvanestart_seamed.exe"; }
std::string Recorder() { return BinFolder() + "\\setup_recorder.exe"; }

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(tolower(c)); });
    return text;
}

struct ExpectedBox {
    std::string caption;
    std::string text;
    std::vector<int> buttons;
    std::string icon;
    bool topmost;
};

ExpectedBox LauncherError(const std::string& text)
{
    return {"Tolvane Setup Launcher Error", text, {IDOK}, "error", true};
}

const ExpectedBox kNotNtBox{"Tolvane Cannot be Installed",
                            "Sorry, but Tolvane can only be installed on Windows XP or Windows 2000",
                            {IDOK},
                            "error",
                            true};

const ExpectedBox kHelpPageQuestion{
    "Error: Windows Fax Service Not Installed",
    std::string("Tolvane requires Microsoft's 'Fax Service', which is not presently installed. Please refer "
                "to:\r\n\r\n") +
        kHelpUrl +
        "\r\n\r\nfor instructions on installing the Fax Service, and then re-run the Tolvane installer.\r\nSelect "
        "OK to navigate to the installation instructions web page now, otherwise click CANCEL.",
    {IDOK, IDCANCEL},
    "error",
    false};

const ExpectedBox kControlPanelQuestion{
    "Error: Windows Fax Service Not Installed",
    "Tolvane requires Microsoft's 'Fax Service' to function, but this does not seem to be installed on your "
    "computer. The Fax Service is a standard Windows XP component. For assistance installing this component now, "
    "select OK and we'll open the control panel for you (you'll need your Windows XP CDROM). Once the fax service "
    "has completed installing, please re-run this setup program to install Tolvane. \r\n\r\nTo abort the "
    "installation of Windows Fax Service, click CANCEL.",
    {IDOK, IDCANCEL},
    "question",
    false};

struct Seen {
    std::optional<MessageBoxView> box;
    std::string icon;
    std::optional<DWORD> exitCode;
};

// Runs the launcher, reads the one message box it shows, answers it and waits for the exit code.
Seen RunAndAnswer(const std::string& launcher, int answer)
{
    ChildProcess run(launcher, BinFolder());
    Seen seen;
    seen.box = WaitForMessageBox(run, kWait);
    if (seen.box) {
        seen.icon = seen.box->Icon();
        seen.box->Click(answer);
    }
    seen.exitCode = run.WaitForExit(kWait);
    return seen;
}

void ExpectBox(const Seen& seen, const ExpectedBox& expected)
{
    ASSERT_TRUE(seen.box.has_value()) << "no message box; exit code " << seen.exitCode.value_or(~0u);
    EXPECT_EQ(seen.box->caption, expected.caption);
    EXPECT_EQ(seen.box->text, expected.text);
    EXPECT_EQ(seen.box->buttons, expected.buttons);
    EXPECT_EQ(seen.icon, expected.icon);
    EXPECT_EQ(seen.box->topmost, expected.topmost) << "system-modal boxes stay on top, the questions do not";
}

// A copy of the launcher under its shipped name in a scratch folder, so that the per-program Windows
// version applies and the "Release" folder is looked for beside it.
class LauncherCopy {
public:
    explicit LauncherCopy(const std::string& build) : path_(folder_ / kLauncherName) { CopyProgram(build, path_); }
    const ScratchFolder& folder() const { return folder_; }
    const std::string& path() const { return path_; }
    std::string release() const { return folder_ / "Release"; }

private:
    ScratchFolder folder_;
    std::string path_;
};

// --- Checks before the Fax service ---------------------------------------------------------------------

TEST(LauncherPlatform, WindowsOutsideTheNtFamilyIsRefusedFirst)
{
    ASSERT_FALSE(ServiceExists("Fax"));
    // Windows 95 and 98 come without Windows Installer (Me has it, and so has a 98 where another product
    // brought it): the launcher must start and say why either way.
    const struct {
        const char* version;
        bool windowsInstaller;
    } cases[] = {{"win95", false}, {"win98", false}, {"win98", true}, {"winme", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.windowsInstaller ? "" : " without msi.dll"));
        LauncherCopy launcher(ShippedLauncher());
        WindowsVersionFor reported(kLauncherName, c.version);
        std::optional<LibraryMissingFor> withoutMsi;
        if (!c.windowsInstaller)
            withoutMsi.emplace(kLauncherName, "msi");
        const Seen seen = RunAndAnswer(launcher.path(), IDOK);
        ExpectBox(seen, kNotNtBox);
        EXPECT_EQ(seen.exitCode, 1u);
    }
}

TEST(LauncherAdministrator, RealTokenPassesAndTheShippedBuildIgnoresTheSeams)
{
    // Wine gives every process the Administrators group; the shipped program must also not be steered by
    // the variables that its test build reads.
    ASSERT_FALSE(ServiceExists("Fax"));
    LauncherCopy launcher(ShippedLauncher());
    WindowsVersionFor reported(kLauncherName, "winxp");
    EnvironmentVariable rid("TOLVANE_SEAM_ADMINISTRATORS_RID", "999");
    const std::string shellLog = launcher.folder() / "shell.log";
    EnvironmentVariable log("TOLVANE_SEAM_SHELL_LOG", shellLog);

    const Seen seen = RunAndAnswer(launcher.path(), IDCANCEL);
    ExpectBox(seen, kControlPanelQuestion);
    EXPECT_EQ(seen.exitCode, 10u);
    EXPECT_FALSE(FileExists(shellLog));
}

TEST(LauncherAdministrator, TokenWithoutAdministratorsIsRefusedBeforeTheServiceCheck)
{
    ASSERT_FALSE(ServiceExists("Fax"));
    LauncherCopy launcher(SeamedLauncher());
    WindowsVersionFor reported(kLauncherName, "winxp");
    // The real token is searched for an alias it does not hold.
    EnvironmentVariable rid("TOLVANE_SEAM_ADMINISTRATORS_RID", "999");

    const Seen seen = RunAndAnswer(launcher.path(), IDOK);
    ExpectBox(seen, LauncherError("You must be an Administrator to run this setup"));
    EXPECT_EQ(seen.exitCode, 2u);
}

// --- No Fax service ------------------------------------------------------------------------------------

std::string ShellLogFor(const char* verb, const std::string& file, const char* parameters,
                        const std::string& directory, int show)
{
    return std::string("verb=") + verb + "\nfile=" + file + "\nparameters=" + parameters + "\ndirectory=" +
           directory + "\nshow=" + std::to_string(show) + "\n";
}

std::string SystemFolder()
{
    char folder[MAX_PATH] = "";
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

TEST(LauncherWithoutFaxService, AsksByVersionAndOpensWhatTheUserAccepts)
{
    struct Case {
        const char* version;
        int answer;
        const ExpectedBox* question;
        DWORD exitCode;
        std::string shellLog;  // empty: the shell must not be asked at all
        bool windowsInstaller = true;
    };
    const std::string controlPanel =
        ShellLogFor("<null>", "control.exe", "appwiz.cpl,@0,2", SystemFolder(), SW_SHOWNORMAL);
    const Case cases[] = {
        {"win2k", IDOK, &kHelpPageQuestion, 7, ShellLogFor("open", kHelpUrl, "<null>", "<null>", SW_SHOWMAXIMIZED)},
        {"win2k", IDCANCEL, &kHelpPageQuestion, 8, ""},
        {"winxp", IDOK, &kControlPanelQuestion, 9, controlPanel},
        {"winxp", IDCANCEL, &kControlPanelQuestion, 10, ""},
        // NT 4.0 came without Windows Installer: the launcher reaches its own checks all the same.
        {"nt40", IDOK, &kControlPanelQuestion, 9, controlPanel, false},
        {"win7", IDOK, &kControlPanelQuestion, 9, controlPanel},
    };

    ASSERT_FALSE(ServiceExists("Fax"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + (c.answer == IDOK ? " OK" : " Cancel") +
                     (c.windowsInstaller ? "" : " without msi.dll"));
        LauncherCopy launcher(SeamedLauncher());
        WindowsVersionFor reported(kLauncherName, c.version);
        std::optional<LibraryMissingFor> withoutMsi;
        if (!c.windowsInstaller)
            withoutMsi.emplace(kLauncherName, "msi");
        const std::string shellLog = launcher.folder() / "shell.log";
        EnvironmentVariable log("TOLVANE_SEAM_SHELL_LOG", shellLog);

        const Seen seen = RunAndAnswer(launcher.path(), c.answer);
        ExpectBox(seen, *c.question);
        EXPECT_EQ(seen.exitCode, c.exitCode);
        if (c.shellLog.empty())
            EXPECT_FALSE(FileExists(shellLog));
        else
            EXPECT_EQ(ReadFile(shellLog), c.shellLog);
    }
}

// --- Fax service present: handing over to the installer ------------------------------------------------

class LauncherWithFaxService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MsiQueryProductStateA(kProductCode), INSTALLSTATE_UNKNOWN);
    }

    // Runs the launcher expecting it to start something and exit 0 at once, without a message box; the
    // stand-in it started stays alive until the launcher has ended, which shows that it was not waited for.
    std::optional<RecorderRecord> RunExpectingStart(const std::string& launcher, const std::string& logFolder)
    {
        const std::string log = logFolder + "\\recorder.log";
        const std::string holdName = "tolvane-recorder-hold-" + std::to_string(GetCurrentProcessId());
        tolvane::unique_handle hold(CreateEventA(nullptr, TRUE, FALSE, holdName.c_str()));
        EnvironmentVariable logVariable("TOLVANE_RECORDER_LOG", log);
        EnvironmentVariable holdVariable("TOLVANE_RECORDER_HOLD", holdName);

        std::optional<DWORD> exitCode;
        {
            // Well inside the stand-in's 30-second hold: a launcher that waited for it would not end here.
            ChildProcess run(launcher, BinFolder());
            exitCode = run.WaitForExit(kWait);
        }
        const auto record = WaitForRecord(log, kWait);
        SetEvent(hold.get());
        EXPECT_EQ(exitCode, 0u);
        if (record)
            WaitForProcessEnd(record->processId, kWait);
        return record;
    }

    FaxServiceEntry fax_;
    WindowsVersionFor reported_{kLauncherName, "winxp"};
};

TEST_F(LauncherWithFaxService, ReleaseFolderProblemsEndTheRunWithTheirMessage)
{
    {
        SCOPED_TRACE("no Release folder");
        LauncherCopy launcher(ShippedLauncher());
        const Seen seen = RunAndAnswer(launcher.path(), IDOK);
        ExpectBox(seen, LauncherError("Unexpected failure to set current direcory"));
        EXPECT_EQ(seen.exitCode, 57u);
    }
    {
        SCOPED_TRACE("Release folder without the bootstrapper");
        LauncherCopy launcher(ShippedLauncher());
        MakeFolder(launcher.release());
        const Seen seen = RunAndAnswer(launcher.path(), IDOK);
        ExpectBox(seen, LauncherError("Unexpected failure to launch setup"));
        EXPECT_EQ(seen.exitCode, 6u);
    }
}

TEST_F(LauncherWithFaxService, UnknownProductStartsTheBootstrapperInTheReleaseFolder)
{
    LauncherCopy launcher(ShippedLauncher());
    MakeFolder(launcher.release());
    CopyProgram(Recorder(), launcher.release() + "\\Tolvaneinst.exe");

    const auto record = RunExpectingStart(launcher.path(), launcher.folder().path());
    ASSERT_TRUE(record.has_value()) << "the bootstrapper was not started";
    EXPECT_EQ(record->commandLine, "Tolvaneinst.exe");
    EXPECT_EQ(Lower(record->currentFolder), Lower(launcher.release()));
    EXPECT_EQ(Lower(record->program), Lower(launcher.release() + "\\Tolvaneinst.exe"));
}

TEST_F(LauncherWithFaxService, KnownProductIsRepairedThroughMsiexec)
{
    struct Case {
        KnownProduct::Kind kind;
        INSTALLSTATE state;
    };
    for (const Case& c : {Case{KnownProduct::Kind::Advertised, INSTALLSTATE_ADVERTISED},
                          Case{KnownProduct::Kind::Installed, INSTALLSTATE_DEFAULT}}) {
        SCOPED_TRACE(c.state);
        KnownProduct product(kProductCode, c.kind);
        ASSERT_EQ(MsiQueryProductStateA(kProductCode), c.state);

        // A bootstrapper is there too, so the record also tells which of the two was chosen; the stand-in
        // msiexec beside the launcher is found before the system's own.
        LauncherCopy launcher(ShippedLauncher());
        MakeFolder(launcher.release());
        CopyProgram(Recorder(), launcher.release() + "\\Tolvaneinst.exe");
        CopyProgram(Recorder(), launcher.folder() / "msiexec.exe");

        const auto record = RunExpectingStart(launcher.path(), launcher.folder().path());
        ASSERT_TRUE(record.has_value()) << "msiexec was not started";
        EXPECT_EQ(record->commandLine, "Msiexec /fvemus TolvaneSetup.msi /qb+");
        EXPECT_EQ(Lower(record->currentFolder), Lower(launcher.release()));
        EXPECT_EQ(Lower(record->program), Lower(launcher.folder() / "msiexec.exe"));
    }
}

// Where Windows Installer is absent, the launcher still starts (it reaches msi.dll only while it runs) and
// takes the first installation's road: the bootstrapper is what brings Windows Installer. Wine's loader is
// told that msi.dll is not there for the launcher (an override for its name only: the variable
// WINEDLLOVERRIDES set here would not reach it, since Wine takes it from the Unix environment); the product
// is one Windows Installer knows, so only a launcher that could not ask it chooses the bootstrapper.
TEST_F(LauncherWithFaxService, WithoutWindowsInstallerTheBootstrapperStarts)
{
    KnownProduct product(kProductCode, KnownProduct::Kind::Installed);
    LauncherCopy launcher(ShippedLauncher());
    MakeFolder(launcher.release());
    CopyProgram(Recorder(), launcher.release() + "\\Tolvaneinst.exe");
    CopyProgram(Recorder(), launcher.folder() / "msiexec.exe");

    LibraryMissingFor withoutMsi(kLauncherName, "msi");

    const auto record = RunExpectingStart(launcher.path(), launcher.folder().path());
    ASSERT_TRUE(record.has_value()) << "the launcher started nothing (did it start at all?)";
    EXPECT_EQ(record->commandLine, "Tolvaneinst.exe");
    EXPECT_EQ(Lower(record->program), Lower(launcher.release() + "\\Tolvaneinst.exe"));
}

TEST_F(LauncherWithFaxService, LauncherInTheRootOfADriveUsesThatDrivesReleaseFolder)
{
    const std::string root = "C:\\";
    ASSERT_FALSE(FileExists(root + "Release")) << "C:\\Release is left over from elsewhere";
    ScratchFolder logs;
    struct Cleanup {
        ~Cleanup()
        {
            DeleteFileA("C:\\Release\\Tolvaneinst.exe");
            RemoveDirectoryA("C:\\Release");
            DeleteFileA("C:\\Tolvanestart.exe");
        }
    } cleanup;
    CopyProgram(ShippedLauncher(), root + kLauncherName);
    MakeFolder(root + "Release");
    CopyProgram(Recorder(), root + "Release\\Tolvaneinst.exe");

    const auto record = RunExpectingStart(root + kLauncherName, logs.path());
    ASSERT_TRUE(record.has_value()) << "the bootstrapper was not started";
    EXPECT_EQ(Lower(record->currentFolder), "c:\\release");
}

// --- The shipped file ---------------------------------------------------------------------------------

std::string VersionString(const std::string& file, const char* name)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(file.c_str(), &ignored);
    std::vector<char> data(size);
    if (size == 0 || !GetFileVersionInfoA(file.c_str(), 0, size, data.data()))
        return "<no version resource>";
    char* value = nullptr;
    UINT length = 0;
    const std::string query = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
        return "<no " + std::string(name) + ">";
    return std::string(value);
}

TEST(LauncherFile, BothBuildsCarryTheProductNameAndVersion)
{
    std::string shipped = "Z:" + std::string(TOLVANE_SHIPPED_DIR) + "/Tolvanestart.exe";
    std::replace(shipped.begin(), shipped.end(), '/', '\\');
    for (const std::string& file : {shipped, ShippedLauncher()}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(VersionString(file, "ProductName"), "Tolvane Relay");
        EXPECT_EQ(VersionString(file, "ProductVersion"), TOLVANE_VERSION_TEXT);
        EXPECT_EQ(VersionString(file, "OriginalFilename"), "Tolvanestart.exe");
    }
}

}  // namespace
