// The applet as Wine's control.exe loads it: the sheet opens on a plain start, and the installer's start
// waits for the installer and switches the Fax service's banner off before the sheet appears.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "control_panel.h"
#include "faxcom_state.h"
#include "install_fixture.h"
#include "tolvane/unique_any.h"

using namespace tolvane::test;

namespace {

// Control ids of the two choices on the sheet's Advanced page.
constexpr int kTaglineButton = 1016;
constexpr int kBannerButton = 1017;
// A Version value under this key sets the Windows version that Wine reports to rundll32.exe.
constexpr char kVersionKey[] = "Software\\Wine\\AppDefaults\\rundll32.exe";
constexpr char kProviderKey[] = "SOFTWARE\\Microsoft\\Fax\\Device Providers\\Tolvane";
constexpr const char* kRequiredValues[] = {"IPAddr", "UserName", "NotifyEMail"};
const std::string kNewerRead = "Connect(\"\");Folders.get;OutgoingQueue.get;Branding.get";
const std::string kNewerSetOff = "Connect(\"\");Folders.get;OutgoingQueue.get;Branding.put(0);Save";

class ControlPanelStart : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterFaxComStandIn(); }
    void SetUp() override
    {
        // The marker is deleted both before and after each test, so every test starts without one.
        DeleteMarker();
        // The General page keeps the user on it until these are filled in; the tests look at the Advanced page.
        DWORD disposition = 0;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProviderKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                    provider_.put(), &disposition),
                  ERROR_SUCCESS);
        // TearDown deletes the key only when this test created it; a key that already existed
        // keeps everything except the three values.
        createdProviderKey_ = disposition == REG_CREATED_NEW_KEY;
        for (const char* name : kRequiredValues)
            ::RegSetValueExA(provider_.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
    }
    void TearDown() override
    {
        DeleteMarker();
        ::RegDeleteKeyA(HKEY_CURRENT_USER, kVersionKey);
        for (const char* name : kRequiredValues)
            ::RegDeleteValueA(provider_.get(), name);
        provider_.reset();
        if (createdProviderKey_)
            ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, kProviderKey);
    }

    FaxComState state_;
    tolvane::unique_hkey provider_;
    bool createdProviderKey_ = false;
};

TEST_F(ControlPanelStart, APlainStartOpensTheSheetWithTheStoredBannerChoice)
{
    // 0xFFFF is how the newer queue holds "on", so the banner button should be checked.
    state_.SetBranding(0xFFFF);
    ControlPanel panel(ControlPanel::Host::ControlExe, "");
    EXPECT_TRUE(panel.AcknowledgeMessagesUntilSheet().empty());
    EXPECT_TRUE(panel.AdvancedPageButtonChecked(kBannerButton));
    panel.CancelSheet();
    EXPECT_EQ(state_.Calls(), kNewerRead);
    // A start without installer arguments leaves no marker.
    EXPECT_FALSE(MarkerExists());
}

TEST_F(ControlPanelStart, TheInstallersStartWaitsForItAndSwitchesTheBannerOffOnce)
{
    {
        SCOPED_TRACE("first start after installation");
        state_.SetBranding(0xFFFF);
        LingeringProcess installer(1500);
        // The installer's process id comes first on the command line, then _CA_. The sheet must
        // not appear before that process has ended.
        ControlPanel panel(ControlPanel::Host::RunDll, std::to_string(installer.id()) + " _CA_");
        EXPECT_TRUE(panel.AcknowledgeMessagesUntilSheet().empty());
        EXPECT_TRUE(installer.Ended());
        EXPECT_TRUE(MarkerIsEmptyKey());
        // The banner is switched off once, so the tagline choice shows on the sheet.
        EXPECT_EQ(state_.Branding(), 0u);
        EXPECT_TRUE(panel.AdvancedPageButtonChecked(kTaglineButton));
        panel.CancelSheet();
        // The install-time page reads before it sets; the sheet's own page reads the new value.
        EXPECT_EQ(state_.Calls(), kNewerRead + ";" + kNewerSetOff + ";" + kNewerRead);
    }
    {
        SCOPED_TRACE("a later start leaves the user's choice alone");
        state_.SetBranding(0xFFFF);
        state_.ClearCalls();
        // With the marker now present and 0 as the id, the banner stays at 0xFFFF and only the
        // sheet's single read happens.
        ControlPanel panel(ControlPanel::Host::RunDll, "0 _CA_");
        EXPECT_TRUE(panel.AcknowledgeMessagesUntilSheet().empty());
        EXPECT_TRUE(panel.AdvancedPageButtonChecked(kBannerButton));
        panel.CancelSheet();
        EXPECT_EQ(state_.Branding(), 0xFFFFu);
        EXPECT_EQ(state_.Calls(), kNewerRead);
    }
}

// Windows 2000 has only the older object: connected by this computer's name, its value taken unchanged.
TEST_F(ControlPanelStart, Windows2000UsesTheOlderFaxServerObject)
{
    tolvane::unique_hkey version;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kVersionKey, 0, nullptr, 0, KEY_WRITE, nullptr, version.put(),
                                nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExA(version.get(), "Version", 0, REG_SZ, reinterpret_cast<const BYTE*>("win2k"), 6);
    // 16 bytes hold the longest NetBIOS computer name of 15 characters plus its terminator.
    char name[16] = {};
    DWORD size = sizeof(name);
    ::GetComputerNameA(name, &size);
    const std::string connect = std::string("Connect(\"") + name + "\")";

    // 7 is neither 0 nor 0xFFFF, so the result of 0 shows that the set ran.
    state_.SetBranding(7);
    ControlPanel panel(ControlPanel::Host::RunDll, "0 _CA_");
    EXPECT_TRUE(panel.AcknowledgeMessagesUntilSheet().empty());
    EXPECT_EQ(state_.Branding(), 0u);
    panel.CancelSheet();
    // Three connections by computer name: the install-time read, the set (with no Save on this
    // object), and the sheet's read.
    EXPECT_EQ(state_.Calls(), connect + ";Branding.get;" + connect + ";Branding.put(0);" + connect + ";Branding.get");
}

TEST_F(ControlPanelStart, AFailedReadIsShownAndThePageOffersTheServersTagline)
{
    state_.SetBranding(0xFFFF);
    // The box text joins "Failed obtaining banner property - " with the description from the
    // failure.
    state_.Fail({"Branding.get", E_ACCESSDENIED, L"Access is denied."});
    ControlPanel panel(ControlPanel::Host::ControlExe, "");
    EXPECT_EQ(panel.AcknowledgeMessagesUntilSheet(),
              std::vector<std::string>{"Failed obtaining banner property - Access is denied."});
    // After a failed read, the page falls back to the tagline choice even though the stored value
    // is on.
    EXPECT_TRUE(panel.AdvancedPageButtonChecked(kTaglineButton));
    panel.CancelSheet();
}

// At installation a failed read is shown before the set is attempted, and the set still runs.
TEST_F(ControlPanelStart, TheInstallersStartStillSetsTheBannerAfterAFailedRead)
{
    state_.SetBranding(0xFFFF);
    state_.Fail({"Branding.get", E_FAIL, L"Queue unavailable"});
    std::vector<std::string> callsAtEachMessage;
    ControlPanel panel(ControlPanel::Host::RunDll, "0 _CA_");
    // The hook records the call log at the moment each box is found, which shows when each read
    // failed relative to the set.
    const auto messages =
        panel.AcknowledgeMessagesUntilSheet([&] { callsAtEachMessage.push_back(state_.Calls()); });
    panel.CancelSheet();
    const std::string failedRead = "Failed obtaining banner property - Queue unavailable";
    // Two boxes appear: one for the failed install-time read and one for the sheet's own failed
    // read.
    EXPECT_EQ(messages, (std::vector<std::string>{failedRead, failedRead}));
    ASSERT_EQ(callsAtEachMessage.size(), 2u);
    EXPECT_EQ(callsAtEachMessage[0], kNewerRead);
    EXPECT_EQ(callsAtEachMessage[1], kNewerRead + ";" + kNewerSetOff + ";" + kNewerRead);
    EXPECT_EQ(state_.Branding(), 0u);
}

}  // namespace
