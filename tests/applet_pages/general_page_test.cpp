// The General page: loading, leaving checks and saving, against the real registry and the real sheet.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include "applet_driver.h"

using namespace applet_test;

namespace {

// Ids of the General page's controls, which SheetSession uses to read, set, type into, focus and
// find those controls.
constexpr int kIPAddr = 1003;
constexpr int kUserName = 1010;
constexpr int kPassword = 1002;
constexpr int kNotifyEMail = 1006;
constexpr int kNotifyMode = 1022;

class GeneralPage : public ProviderKeyTest {
protected:
    static void StoreComplete() { provider_key::StoreCompleteConnection(); }
};

// Reverses CryptUnprotectData protection so a stored Password blob can be compared as text. UI is
// forbidden so the call cannot wait on a prompt. A failure returns a marker text instead of
// throwing, so the EXPECT_EQ that follows reports a plain mismatch.
std::string Unprotect(const std::vector<BYTE>& blob)
{
    // DATA_BLOB holds a non-const pointer, so the const_cast is needed even though the blob is
    // only read as input.
    DATA_BLOB in = {static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return "<not unprotectable>";
    // The text is built from cbData rather than taken as a C string, so the comparison is exact to
    // the byte, for example "s3cretx" with no trailing terminator.
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
}

}  // namespace

// With the key deleted, the page shows defaults: an empty address, password and e-mail, the logon
// name as user, and "Delivery and Failure" as the mode. Setting the required texts gets past the
// leaving checks, so the failure that follows comes from opening the key on save.
TEST_F(GeneralPage, WithoutKeyShowsDefaultsAndRefusesToSave)
{
    provider_key::Delete();
    SheetSession sheet;
    EXPECT_EQ(sheet.Text(kIPAddr), "");
    EXPECT_EQ(sheet.Text(kUserName), LogonName());
    EXPECT_EQ(sheet.Text(kPassword), "");
    EXPECT_EQ(sheet.Text(kNotifyEMail), "");
    EXPECT_EQ(sheet.ComboText(kNotifyMode), "Delivery and Failure");

    sheet.SetText(kIPAddr, "fax.example");
    sheet.SetText(kNotifyEMail, "ops@example.org");
    // PressOk is false because the save failed; the driver then waits on the message box the
    // failure raised.
    EXPECT_FALSE(sheet.PressOk());
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Failed to open registry key: " + SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(seen.caption, "Tolvanepanel");
    EXPECT_EQ(seen.icon, Icon::None);
    // Without a key the loop has nothing to insist on: the sheet stays closed and nothing was created.
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_FALSE(provider_key::Get("IPAddr"));
}

TEST_F(GeneralPage, StoredNotifyModeSelectsItsChoiceOnlyWhenInRange)
{
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"0", "Failure"},
        {"2", "Retry, Delivery and Failure"},
        {"2x", "Retry, Delivery and Failure"},
        {"7", "Delivery and Failure"},
        {"-1", "Delivery and Failure"},
        {"abc", "Delivery and Failure"},
        {"", "Delivery and Failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The value is stored before the SheetSession is built, because the page loads the key
        // when the sheet opens. "2x" shows that a leading number is taken. "7", "-1", "abc" and ""
        // all fall back to the default choice.
        provider_key::SetText("NotifyMode", c.stored);
        SheetSession sheet;
        EXPECT_EQ(sheet.ComboText(kNotifyMode), c.shown);
    }
}

TEST_F(GeneralPage, OversizeTextsAreNotLoadedOrAreRefusedOnLeaving)
{
    // An address of 64 characters is not loaded, so the field shows empty. A user name of 100
    // characters is loaded whole. Typing a 63-character address gets past the address, and leaving
    // then stops at the user name: the message box is shown and focus moves to that field.
    provider_key::SetText("IPAddr", std::string(64, 'a'));
    provider_key::SetText("UserName", std::string(100, 'u'));
    provider_key::SetText("NotifyEMail", "ops@example.org");
    SheetSession sheet;
    EXPECT_EQ(sheet.Text(kIPAddr), "");
    EXPECT_EQ(sheet.Text(kUserName), std::string(100, 'u'));

    sheet.SetText(kIPAddr, std::string(63, 'a'));
    // SelectTab is false while the page refuses to be left, and the sheet stays on page 0.
    EXPECT_FALSE(sheet.SelectTab(1));
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Please enter no more than 63 characters.");
    EXPECT_EQ(seen.caption, "Tolvanepanel");
    EXPECT_EQ(seen.icon, Icon::Exclamation);
    EXPECT_EQ(sheet.CurrentPageIndex(), 0);
    EXPECT_EQ(sheet.Focus(), sheet.Item(kUserName));
}

// A plain-text Password is shown as it is. Typing one letter marks the page changed and enables
// Apply. The save writes every General value in kGeneralPageValues order and stores the password
// as REG_BINARY. Decoded, the blob gives "s3cretx", and its raw bytes do not contain the old plain
// text.
TEST_F(GeneralPage, PlainPasswordIsShownAndSavedBackProtected)
{
    StoreComplete();
    provider_key::SetText("Password", "s3cret");
    RegistryWrites writes;
    SheetSession sheet;
    EXPECT_EQ(sheet.Text(kPassword), "s3cret");
    sheet.Type(kPassword, "x");
    EXPECT_TRUE(sheet.ApplyEnabled());
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());

    EXPECT_EQ(writes.Names(), kGeneralPageValues);
    auto password = provider_key::Get("Password");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(Unprotect(password->data), "s3cretx");
    EXPECT_EQ(std::string(password->data.begin(), password->data.end()).find("s3cret"), std::string::npos);
    // No NotifyMode was stored, so the default choice is saved, and it is written as its index
    // "1". This matches "Failure" at 0 and "Retry, Delivery and Failure" at 2 in the load test.
    EXPECT_EQ(provider_key::Get("NotifyMode")->Text(), "1");
    EXPECT_EQ(provider_key::Get("IPAddr")->type, static_cast<DWORD>(REG_SZ));
}

TEST_F(GeneralPage, BlobThatCannotBeUnprotectedIsReplacedAtTheNextSave)
{
    StoreComplete();
    // Twelve arbitrary bytes that CryptUnprotectData cannot decode, so the page shows an empty
    // password. An edit to another field then saves the whole page, and that save writes a fresh
    // protected blob of the empty text.
    provider_key::SetBinary("Password", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    SheetSession sheet;
    EXPECT_EQ(sheet.Text(kPassword), "");
    sheet.SetText(kNotifyEMail, "other@example.org");
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    auto password = provider_key::Get("Password");
    ASSERT_TRUE(password);
    EXPECT_EQ(password->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(Unprotect(password->data), "");
}

TEST_F(GeneralPage, LeavingChecksAddressThenUserThenEMail)
{
    SheetSession sheet;
    // The address starts empty in this fixture and the user name is cleared here. Each leave
    // therefore fails on the first field still missing, in the order address, user name, e-mail.
    // Each step fills that field, so the next leave exposes the next check. These messages carry
    // the caption "Tolvane", not "Tolvanepanel".
    sheet.SetText(kUserName, "");
    const struct {
        int field;
        const char* text;
        const char* message;
    } steps[] = {
        {kIPAddr, "   ", "Please enter the location of your HylaFAX server"},
        {kUserName, "operator", "Please enter a HylaFAX username"},
        {kNotifyEMail, "ops@example.org", "Please enter an email address to receive fax notifications"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.message);
        EXPECT_FALSE(sheet.SelectTab(1));
        MessageBoxSeen seen = sheet.AnswerMessageBox();
        EXPECT_EQ(seen.text, step.message);
        EXPECT_EQ(seen.caption, "Tolvane");
        EXPECT_EQ(seen.icon, Icon::None);
        EXPECT_EQ(sheet.CurrentPageIndex(), 0);
        sheet.SetText(step.field, step.text);
    }
    EXPECT_TRUE(sheet.SelectTab(1));
    EXPECT_EQ(sheet.CurrentPageIndex(), 1);
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    // A text of blanks is an address as far as the page is concerned, and it is stored as typed.
    EXPECT_EQ(provider_key::Get("IPAddr")->Text(), "   ");
}

TEST_F(GeneralPage, WritesOnlyAfterAnEdit)
{
    StoreComplete();
    RegistryWrites writes;
    SheetSession sheet;
    // Choosing index 0 is an edit. Apply writes all five General values, not just the mode, and
    // stores the mode as "0".
    sheet.SelectCombo(kNotifyMode, 0);
    EXPECT_TRUE(sheet.PressApply());
    EXPECT_EQ(writes.Names().size(), 5u);
    EXPECT_EQ(provider_key::Get("NotifyMode")->Text(), "0");

    // After a successful Apply the page is no longer changed, so the OK that follows writes
    // nothing. The writes list is cleared first so that only the OK's writes are counted.
    writes.Clear();
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_TRUE(writes.Names().empty());

    // Opened, validated and closed with OK without a change: nothing is written either.
    SheetSession again;
    EXPECT_TRUE(again.PressOk());
    EXPECT_TRUE(again.WaitFinished());
    EXPECT_TRUE(writes.Names().empty());
}

TEST_F(GeneralPage, FailingWriteStopsThereAndTheNextOkWritesEverythingAgain)
{
    StoreComplete();
    RegistryWrites writes;
    // Writes go in the order IPAddr, UserName, Password, NotifyEMail, NotifyMode. Failing at
    // NotifyEMail stops the save there, so the key keeps the old e-mail and NotifyMode is never
    // written.
    writes.FailAt("NotifyEMail", ERROR_ACCESS_DENIED);
    SheetSession sheet;
    sheet.SetText(kNotifyEMail, "new@example.org");
    EXPECT_FALSE(sheet.PressApply());
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Failed to save data into registry: " + SystemText(ERROR_ACCESS_DENIED));
    EXPECT_EQ(seen.caption, "Tolvanepanel");
    EXPECT_EQ(seen.icon, Icon::None);
    EXPECT_EQ(writes.Names(), (std::vector<std::string>{"IPAddr", "UserName", "Password", "NotifyEMail"}));
    EXPECT_EQ(provider_key::Get("NotifyEMail")->Text(), "ops@example.org");
    EXPECT_FALSE(provider_key::Get("NotifyMode"));

    // An empty name with ERROR_SUCCESS disarms the failure. The page is still marked changed, so
    // the next OK rewrites all five values, this time including the new e-mail.
    writes.FailAt("", ERROR_SUCCESS);
    writes.Clear();
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_EQ(writes.Names().size(), 5u);
    EXPECT_EQ(provider_key::Get("NotifyEMail")->Text(), "new@example.org");
}

// Each text field keeps typing to 63 characters, and texts that came in longer are refused on leaving in
// the order of the exchange (e-mail, user name, password, server address), not the tab order.
TEST_F(GeneralPage, TextFieldsHoldSixtyThreeCharactersAndAreCheckedInExchangeOrder)
{
    provider_key::SetText("UserName", std::string(100, 'u'));
    provider_key::SetText("Password", std::string(100, 'p'));
    provider_key::SetText("NotifyEMail", std::string(100, 'e'));
    SheetSession sheet;
    // A stored address of that length does not load at all; one pasted in is taken whole.
    sheet.SetText(kIPAddr, std::string(64, 'a'));
    const struct {
        int field;
        char letter;
    } order[] = {{kNotifyEMail, 'e'}, {kUserName, 'u'}, {kPassword, 'p'}, {kIPAddr, 'a'}};
    for (const auto& step : order) {
        SCOPED_TRACE(step.field);
        EXPECT_EQ(sheet.Text(step.field).size(), step.letter == 'a' ? 64u : 100u);
        EXPECT_FALSE(sheet.SelectTab(1));
        MessageBoxSeen seen = sheet.AnswerMessageBox();
        EXPECT_EQ(seen.text, "Please enter no more than 63 characters.");
        EXPECT_EQ(seen.icon, Icon::Exclamation);
        EXPECT_EQ(sheet.CurrentPageIndex(), 0);
        // Each refusal moves focus to the field it names, which shows the checking order field by
        // field.
        EXPECT_EQ(sheet.Focus(), sheet.Item(step.field));
        // Typed afresh, the field stops at 63 characters, which the page accepts.
        sheet.SetText(step.field, "");
        // The field is emptied first so that typing starts from zero. Typing 70 characters stops
        // at 63.
        sheet.Type(step.field, std::string(70, step.letter));
        EXPECT_EQ(sheet.Text(step.field), std::string(63, step.letter));
    }
    EXPECT_TRUE(sheet.SelectTab(1));
    EXPECT_TRUE(sheet.PressOk());
    EXPECT_TRUE(sheet.WaitFinished());
    // Password is saved as a protected blob, so only the three plain-text values are compared
    // here.
    EXPECT_EQ(provider_key::Get("IPAddr")->Text(), std::string(63, 'a'));
    EXPECT_EQ(provider_key::Get("UserName")->Text(), std::string(63, 'u'));
    EXPECT_EQ(provider_key::Get("NotifyEMail")->Text(), std::string(63, 'e'));
}
