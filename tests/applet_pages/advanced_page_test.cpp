// The Advanced page: loading with ranges, the exchange's validation order, saving and Reset.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "applet_driver.h"
#include "faxcom_state.h"

using namespace applet_test;

namespace {

// Control ids of the Advanced page, passed to SheetSession to find its items.
constexpr int kMaxDials = 1000;
constexpr int kMaxTries = 1004;
constexpr int kBillcode = 1005;
constexpr int kDebug = 1011;
constexpr int kPriority = 1012;
constexpr int kPort = 1013;
constexpr int kModem = 1014;
constexpr int kBannerServer = 1016;
constexpr int kBannerComputer = 1017;
constexpr int kReset = 1030;

// The Fax service's calls for a set through the newer object (the one that serves on the versions Wine
// reports).
const std::string kSetOn = "Connect(\"\");Folders.get;OutgoingQueue.get;Branding.put(-1);Save";
// The same sequence as kSetOn but writing 0, for when the preset tagline is the choice.
const std::string kSetOff = "Connect(\"\");Folders.get;OutgoingQueue.get;Branding.put(0);Save";

// The General page must let the user go, so a complete connection is stored first.
class AdvancedPage : public ConnectedProviderKeyTest {
protected:
    // Tab 1 is the Advanced page. An ASSERT here ends only this helper.
    static void OpenAdvanced(SheetSession& sheet) { ASSERT_TRUE(sheet.SelectTab(1)); }

    // A refused field keeps the sheet on page 1 and puts the focus on that field.
    static void ExpectValidationMessage(SheetSession& sheet, const std::string& text, int focused)
    {
        MessageBoxSeen seen = sheet.AnswerMessageBox();
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.caption, "Tolvanepanel");
        EXPECT_EQ(seen.icon, Icon::Exclamation);
        EXPECT_EQ(sheet.Focus(), sheet.Item(focused));
        EXPECT_EQ(sheet.CurrentPageIndex(), 1);
    }

    tolvane::test::FaxComState fax_;
};

}  // namespace

TEST_F(AdvancedPage, StoredNumbersOutsideTheirRangesShowTheDefaults)
{
    // Out-of-range text falls back to a default. Port above 65535 or negative gives 4559, dials
    // outside 2 to 12 give 6, and priority 0, 256 or -1 gives 127. Leading blanks, a plus sign and
    // trailing letters are tolerated, e.g. "  25" shows 25 and "3x" shows 3. Only exactly "on"
    // checks Debug, so "ON", "On" and "on " leave it clear.
    const struct {
        const char *port, *tries, *dials, *priority, *debug;
        const char *shownPort, *shownTries, *shownDials, *shownPriority;
        bool debugChecked;
    } cases[] = {
        {"70000", "0", "1", "256", "ON", "4559", "3", "6", "127", false},
        {"-5", "7", "12", "255", "yes", "4559", "3", "12", "255", false},
        {"abc", "6", "2", "1", "on", "4559", "6", "2", "1", true},
        {"", "1", "x", "0", "On", "4559", "1", "6", "127", false},
        {"  25", "3x", "13", "-1", "", "25", "3", "6", "127", false},
        {"12ab", "+4", " 9", "128", "on ", "12", "4", "9", "128", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("port '") + c.port + "'");
        // The values are stored before the sheet opens because the page reads them when it loads.
        provider_key::SetText("HylafaxPort", c.port);
        provider_key::SetText("MaxTries", c.tries);
        provider_key::SetText("MaxDials", c.dials);
        provider_key::SetText("Priority", c.priority);
        provider_key::SetText("Debug", c.debug);
        SheetSession sheet;
        OpenAdvanced(sheet);
        EXPECT_EQ(sheet.Text(kPort), c.shownPort);
        EXPECT_EQ(sheet.Text(kMaxTries), c.shownTries);
        EXPECT_EQ(sheet.Text(kMaxDials), c.shownDials);
        EXPECT_EQ(sheet.Text(kPriority), c.shownPriority);
        EXPECT_EQ(sheet.Checked(kDebug), c.debugChecked);
    }
}

TEST_F(AdvancedPage, LongTextsLoadUpToTheirReadSizeAndAreRefusedOnLeaving)
{
    provider_key::SetText("Billcode", std::string(100, 'b'));
    provider_key::SetText("Modem", std::string(300, 'm'));
    SheetSession sheet;
    OpenAdvanced(sheet);
    EXPECT_EQ(sheet.Text(kBillcode), std::string(100, 'b'));
    // The 300-character Modem text is beyond what the page reads, so nothing of it loads. The
    // 100-character Billcode does load but exceeds the 63 allowed when leaving the page.
    EXPECT_EQ(sheet.Text(kModem), "");
    // Leaving the page fails because Billcode is checked first, as the focus check below confirms.
    EXPECT_FALSE(sheet.SelectTab(0));
    ExpectValidationMessage(sheet, "Please enter no more than 63 characters.", kBillcode);
    // Typing cannot make a field longer than the limit.
    sheet.SetText(kModem, "");
    sheet.Type(kModem, std::string(70, 'm'));
    EXPECT_EQ(sheet.Text(kModem), std::string(63, 'm'));
}

TEST_F(AdvancedPage, InvalidFieldsAreReportedInExchangeOrder)
{
    SheetSession sheet;
    OpenAdvanced(sheet);
    // The port is made invalid first, yet MaxDials is reported first: the order of the messages
    // follows the exchange, not the order of the edits.
    sheet.SetText(kPort, "70000");
    sheet.SetText(kMaxDials, "1");
    const struct {
        const char* message;
        int field;
        const char* correction;
    } steps[] = {
        {"Please enter an integer between 2 and 12.", kMaxDials, "12"},
        {"Please enter an integer between 0 and 65535.", kPort, "port"},
        {"Please enter an integer.", kPort, " 8000 "},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.message);
        EXPECT_FALSE(sheet.PressOk());
        ExpectValidationMessage(sheet, step.message, step.field);
        // Each correction leaves exactly one error for the next press. "port" trips only the
        // integer check, and " 8000 " passes and is stored without its blanks.
        sheet.SetText(step.field, step.correction);
    }
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_EQ(provider_key::Get("HylafaxPort")->Text(), "8000");
    EXPECT_EQ(provider_key::Get("MaxDials")->Text(), "12");
}

TEST_F(AdvancedPage, BannerChoiceAloneWritesAllSevenValuesOnceAndThenSetsTheChoice)
{
    RegistryWrites writes;
    SheetSession sheet;
    OpenAdvanced(sheet);
    EXPECT_TRUE(sheet.Checked(kBannerServer));
    fax_.ClearCalls();
    std::vector<std::string> faxCallsAtEachWrite;
    writes.BeforeEach([&] { faxCallsAtEachWrite.push_back(fax_.Calls()); });
    sheet.Click(kBannerComputer);
    EXPECT_TRUE(sheet.ApplyEnabled());
    EXPECT_TRUE(sheet.PressApply());
    EXPECT_EQ(writes.Names(), kAdvancedPageValues);
    // The setting is changed only once all seven values are stored.
    EXPECT_EQ(faxCallsAtEachWrite, std::vector<std::string>(7, ""));
    EXPECT_EQ(fax_.Calls(), kSetOn);
    // Only the low 16 bits are compared, which is where the -1 passed to Branding.put lands.
    EXPECT_EQ(fax_.Branding() & 0xFFFF, 0xFFFFu);  // VARIANT_TRUE
    writes.BeforeEach({});
    const struct {
        const char* name;
        const char* text;
    } stored[] = {{"Debug", "off"}, {"Billcode", ""}, {"MaxTries", "3"},  {"MaxDials", "6"},
                  {"HylafaxPort", "4559"}, {"Modem", ""}, {"Priority", "127"}};
    for (const auto& value : stored) {
        auto read = provider_key::Get(value.name);
        ASSERT_TRUE(read) << value.name;
        EXPECT_EQ(read->type, static_cast<DWORD>(REG_SZ)) << value.name;
        EXPECT_EQ(read->Text(), value.text) << value.name;
    }

    // After a successful Apply with no new edit, OK writes nothing and does not call the Fax
    // service.
    writes.Clear();
    fax_.ClearCalls();
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_TRUE(writes.Names().empty());
    EXPECT_EQ(fax_.Calls(), "");
}

TEST_F(AdvancedPage, FailingWriteKeepsEarlierValuesSetsNothingAndTheNextOkWritesAllAgain)
{
    RegistryWrites writes;
    // Modem comes sixth in the write order, so the five values before it are stored and Modem and
    // Priority are not.
    writes.FailAt("Modem", ERROR_ACCESS_DENIED);
    SheetSession sheet;
    OpenAdvanced(sheet);
    fax_.ClearCalls();
    sheet.Click(kDebug);
    EXPECT_FALSE(sheet.PressApply());
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Failed to save data into registry: " + SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(seen.caption, "Tolvanepanel");
    EXPECT_EQ(seen.icon, Icon::None);
    for (const char* name : {"Debug", "Billcode", "MaxTries", "MaxDials", "HylafaxPort"})
        EXPECT_TRUE(provider_key::Get(name)) << name;
    EXPECT_FALSE(provider_key::Get("Modem"));
    EXPECT_FALSE(provider_key::Get("Priority"));
    // A failed registry write stops the save before any Fax service call.
    EXPECT_EQ(fax_.Calls(), "");

    // A failure point with an empty name and ERROR_SUCCESS lets every write through again, so OK
    // repeats all seven.
    writes.FailAt("", ERROR_SUCCESS);
    writes.Clear();
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_EQ(writes.Names(), kAdvancedPageValues);
    // The earlier click on Debug turned it on. The banner choice was left at the preset, so
    // Branding.put(0) goes out.
    EXPECT_EQ(provider_key::Get("Debug")->Text(), "on");
    EXPECT_EQ(fax_.Calls(), kSetOff);
}

TEST_F(AdvancedPage, AFailedSetIsShownAndTriedAgainOnlyAfterANewEdit)
{
    // A stored 0 makes the page start with the preset tagline, so the click below is a real
    // change.
    fax_.SetBranding(0);
    RegistryWrites writes;
    SheetSession sheet;
    OpenAdvanced(sheet);
    fax_.ClearCalls();
    fax_.Fail({"Branding.put", E_ACCESSDENIED, L"Access is denied."});
    sheet.Click(kBannerComputer);
    EXPECT_FALSE(sheet.PressApply());
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Failed setting banner property - Access is denied.");
    EXPECT_EQ(seen.caption, "Tolvanepanel");
    EXPECT_EQ(seen.icon, Icon::Exclamation);
    // The call list stops at the failed Branding.put, with no Save.
    EXPECT_EQ(fax_.Calls(), "Connect(\"\");Folders.get;OutgoingQueue.get;Branding.put(-1)");

    // An edit elsewhere on the page saves everything again, and with it the choice.
    fax_.ClearCalls();
    writes.Clear();
    // The port edit makes the next Apply save every value and retry the banner choice with it.
    sheet.SetText(kPort, "8000");
    EXPECT_FALSE(sheet.PressApply());
    EXPECT_EQ(sheet.AnswerMessageBox().text, "Failed setting banner property - Access is denied.");
    EXPECT_EQ(writes.Names(), kAdvancedPageValues);
    EXPECT_EQ(fax_.Calls(), "Connect(\"\");Folders.get;OutgoingQueue.get;Branding.put(-1)");

    // Without an edit, OK neither saves nor tries the set again.
    fax_.Fail({"", S_OK});
    fax_.ClearCalls();
    writes.Clear();
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_TRUE(writes.Names().empty());
    EXPECT_EQ(fax_.Calls(), "");
    EXPECT_EQ(fax_.Branding(), 0u);
}

// An object that gives no description of its failure (above all one that is not there at all) still leaves
// the administrator a reason: the system's text for the code where it has one, and the code.
TEST_F(AdvancedPage, AFailureWithoutDescriptionShowsTheSystemsTextAndTheCode)
{
    const struct {
        const char* name;
        bool unregistered;  // the Fax service's objects are not registered at all
        tolvane::test::FaxComFailure failure;
        const char* reason;
    } cases[] = {
        // Wine has no text for CO_E_CLASSSTRING (Windows says "Invalid class string"): the code stands alone.
        {"objects not registered", true, {"", S_OK}, "0x800401F3"},
        {"connection refused without error information", false,
         {"Connect", static_cast<HRESULT>(0x800706BA)}, "RPC server unavailable. (0x800706BA)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::test::FaxComState fax;
        fax.Fail(c.failure);
        struct Registration {
            bool removed = false;
            ~Registration()
            {
                if (removed)
                    tolvane::test::RegisterFaxComStandIn();
            }
        } registration;
        if (c.unregistered) {
            const std::string key = "Software\\Classes\\FaxComEx.FaxServer";
            // The CLSID subkey is removed before the ProgID key, because RegDeleteKeyA will not
            // delete a key that has subkeys.
            ASSERT_EQ(::RegDeleteKeyA(HKEY_LOCAL_MACHINE, (key + "\\CLSID").c_str()), ERROR_SUCCESS);
            ASSERT_EQ(::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
            registration.removed = true;
        }
        std::vector<MessageBoxSeen> before;
        // Message boxes shown while the sheet opens are collected in before. The only one expected
        // is the failed read of Branding.
        SheetSession sheet(&before);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before[0].text, std::string("Failed obtaining banner property - ") + c.reason);
        EXPECT_EQ(before[0].caption, "Tolvanepanel");
        OpenAdvanced(sheet);
        sheet.Click(kBannerComputer);
        EXPECT_FALSE(sheet.PressOk());
        const MessageBoxSeen seen = sheet.AnswerMessageBox();
        EXPECT_EQ(seen.text, std::string("Failed setting banner property - ") + c.reason);
        EXPECT_EQ(seen.icon, Icon::Exclamation);
        EXPECT_TRUE(sheet.WaitFinished());
        EXPECT_EQ(fax.Calls().find("Branding"), std::string::npos) << fax.Calls();
    }
}

// When the setting could not be read, the page does not know it: only a choice the user makes is written.
TEST_F(AdvancedPage, AfterAFailedReadTheSettingIsSetOnlyFromTheUsersOwnChoice)
{
    const struct {
        const char* name;
        int click;  // 0: no click on the choice
        const std::string calls;
        DWORD branding;
    } cases[] = {
        {"only the port edited", 0, "", 0xFFFF},
        {"the preset tagline clicked", kBannerServer, kSetOff, 0},
        {"the computer's banner clicked", kBannerComputer, kSetOn, 0xFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::test::FaxComState fax;
        fax.SetBranding(0xFFFF);
        fax.Fail({"Branding.get", E_ACCESSDENIED, L"Access is denied."});
        RegistryWrites writes;
        std::vector<MessageBoxSeen> before;
        SheetSession sheet(&before);
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before[0].text, "Failed obtaining banner property - Access is denied.");
        // The failure is lifted after the sheet opened, so any set made on OK succeeds.
        fax.Fail({"", S_OK});
        fax.ClearCalls();
        OpenAdvanced(sheet);
        EXPECT_TRUE(sheet.Checked(kBannerServer));
        sheet.SetText(kPort, "8000");
        // Clicking the already selected preset still counts as the user's choice and writes 0.
        // Without a click, Branding stays 0xFFFF.
        if (c.click)
            sheet.Click(c.click);
        EXPECT_TRUE(sheet.PressOk());
        EXPECT_TRUE(sheet.WaitFinished());
        EXPECT_EQ(writes.Names(), kAdvancedPageValues);
        EXPECT_EQ(provider_key::Get("HylafaxPort")->Text(), "8000");
        EXPECT_EQ(fax.Calls(), c.calls);
        EXPECT_EQ(fax.Branding() & 0xFFFF, c.branding);
    }
}

TEST_F(AdvancedPage, ResetRestoresDefaultsButKeepsDebugAndBannerChoice)
{
    provider_key::SetText("HylafaxPort", "8000");
    provider_key::SetText("MaxTries", "5");
    provider_key::SetText("MaxDials", "9");
    provider_key::SetText("Priority", "200");
    provider_key::SetText("Billcode", "B-17");
    provider_key::SetText("Modem", "ttyS1");
    provider_key::SetText("Debug", "on");
    SheetSession sheet;
    OpenAdvanced(sheet);
    sheet.Click(kBannerComputer);
    EXPECT_TRUE(sheet.PressApply());
    // A successful Apply disables Apply until the next change.
    EXPECT_FALSE(sheet.ApplyEnabled());

    // Reset restores the defaults in the fields only. Debug and the banner choice keep their
    // values, and Apply is enabled.
    sheet.Click(kReset);
    EXPECT_EQ(sheet.Text(kPort), "4559");
    EXPECT_EQ(sheet.Text(kMaxTries), "3");
    EXPECT_EQ(sheet.Text(kMaxDials), "6");
    EXPECT_EQ(sheet.Text(kPriority), "127");
    EXPECT_EQ(sheet.Text(kBillcode), "");
    EXPECT_EQ(sheet.Text(kModem), "");
    EXPECT_TRUE(sheet.Checked(kDebug));
    EXPECT_TRUE(sheet.Checked(kBannerComputer));
    EXPECT_TRUE(sheet.ApplyEnabled());
    // Nothing is written before the next apply.
    EXPECT_EQ(provider_key::Get("HylafaxPort")->Text(), "8000");

    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    // The defaults reach the registry only with the OK that follows Reset.
    EXPECT_EQ(provider_key::Get("HylafaxPort")->Text(), "4559");
    EXPECT_EQ(provider_key::Get("Billcode")->Text(), "");
    EXPECT_EQ(provider_key::Get("Debug")->Text(), "on");
}

TEST_F(AdvancedPage, CancelWritesNothing)
{
    RegistryWrites writes;
    SheetSession sheet;
    OpenAdvanced(sheet);
    sheet.SetText(kPort, "8000");
    EXPECT_TRUE(sheet.PressCancel());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_TRUE(writes.Names().empty());
    // HylafaxPort was never stored, so after Cancel it is still absent.
    EXPECT_FALSE(provider_key::Get("HylafaxPort"));
}
