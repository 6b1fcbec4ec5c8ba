// A failure inside a page's handler, deep in the sheet's message loop: it must not take the Control Panel
// down. The user is told, the sheet stays up with the edits, and a later OK saves them. A failure while the
// sheet is being built is told too, in place of the sheet.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "applet_driver.h"
#include "faxcom_state.h"

using namespace applet_test;

namespace {

constexpr int kIPAddr = 1003;
constexpr int kNotifyEMail = 1006;
constexpr int kBillcode = 1005;
constexpr int kBannerComputer = 1017;

class HandlerFailure : public ConnectedProviderKeyTest {};

// Texts long enough that the applet keeps them on its heap, so that reading or copying them allocates.
const std::string kLongEMail = "operations-desk@example.org";
const std::string kLongBillcode(40, 'B');

}  // namespace

TEST_F(HandlerFailure, OutOfMemoryInAPageHandlerIsReportedAndTheSheetStaysUp)
{
    const struct {
        const char* name;
        AllocationTrigger trigger;
        int page;
        std::vector<std::string> writtenAfterwards;
    } cases[] = {
        {"reading the fields when the page is left", AllocationTrigger::ReadingAField, 0,
         kGeneralPageValues},
        {"saving the page", AllocationTrigger::OpeningTheKeyToWrite, 1, kAdvancedPageValues},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tolvane::test::FaxComState fax;
        RegistryWrites writes;
        SheetSession sheet;
        if (c.page == 0) {
            sheet.SetText(kNotifyEMail, kLongEMail);
        } else {
            ASSERT_TRUE(sheet.SelectTab(1));
            sheet.SetText(kBillcode, kLongBillcode);
            sheet.Click(kBannerComputer);
        }
        fax.ClearCalls();
        {
            AllocationFailure failure(c.trigger);
            EXPECT_FALSE(sheet.PressOk());
            MessageBoxSeen seen = sheet.AnswerMessageBox();
            EXPECT_TRUE(failure.Struck());
            EXPECT_EQ(seen.text, "Not enough memory to complete the operation.");
            EXPECT_EQ(seen.caption, "Tolvanepanel");
            EXPECT_EQ(seen.icon, Icon::Exclamation);
        }
        // Nothing was saved, nothing was set, and the sheet is still there on the same page.
        ASSERT_TRUE(IsWindow(sheet.Sheet()));
        EXPECT_TRUE(IsWindowVisible(sheet.Sheet()));
        EXPECT_EQ(sheet.CurrentPageIndex(), c.page);
        EXPECT_TRUE(writes.Names().empty());
        EXPECT_EQ(fax.Calls(), "");

        // The edits are still the page's: the next OK saves them and closes the sheet.
        EXPECT_TRUE(sheet.PressOk());
        EXPECT_TRUE(sheet.WaitFinished());
        EXPECT_EQ(sheet.Result(), 0);
        EXPECT_EQ(writes.Names(), c.writtenAfterwards);
        if (c.page == 0) {
            EXPECT_EQ(provider_key::Get("NotifyEMail")->Text(), kLongEMail);
        } else {
            EXPECT_EQ(provider_key::Get("Billcode")->Text(), kLongBillcode);
            EXPECT_NE(fax.Calls().find("Branding.put(-1);Save"), std::string::npos) << fax.Calls();
        }
    }
}

// An OK that failed on the second page did not end the sheet, even though the first page was applied: a
// Cancel after it is a Cancel, and the loop does not insist on an address as it does after an OK.
TEST_F(HandlerFailure, CancelAfterAFailedOkEndsTheSheetAsACancel)
{
    RegistryWrites writes;
    SheetSession sheet;
    sheet.SetText(kNotifyEMail, kLongEMail);
    ASSERT_TRUE(sheet.SelectTab(1));
    sheet.SetText(kBillcode, kLongBillcode);
    {
        AllocationFailure failure(AllocationTrigger::OpeningTheKeyToWrite);
        EXPECT_FALSE(sheet.PressOk());
        EXPECT_EQ(sheet.AnswerMessageBox().text, "Not enough memory to complete the operation.");
    }
    // The General page's save did run: the address is written again, but another administrator removes it.
    EXPECT_EQ(writes.Names(), kGeneralPageValues);
    provider_key::DeleteValue("IPAddr");
    EXPECT_TRUE(sheet.PressCancel());
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_EQ(sheet.Result(), 0);
}

// Memory running out while the sheet is being built (in a page's construction, before any window exists)
// ends the opening: the user is told why no sheet appears, and the Control Panel gets its answer.
TEST_F(HandlerFailure, OutOfMemoryWhileTheSheetIsBuiltIsReportedInsteadOfTheSheet)
{
    // The first allocation after the General page's construction opened the key to load it fails (the read
    // buffer of its first value).
    provider_key::SetText("IPAddr", "fax-gateway.operations.example.org");
    RegistryWrites writes;
    std::vector<MessageBoxSeen> messages;
    {
        AllocationFailure failure(AllocationTrigger::OpeningTheKeyToRead);
        SheetSession opening(&messages, SheetSession::Expect::NoSheet);
        EXPECT_TRUE(failure.Struck());
        EXPECT_TRUE(opening.WaitFinished());
        EXPECT_EQ(opening.Result(), 0);
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Not enough memory to complete the operation.");
    EXPECT_EQ(messages[0].caption, "Tolvanepanel");
    EXPECT_EQ(messages[0].icon, Icon::Exclamation);
    EXPECT_TRUE(writes.Names().empty());

    // Nothing of the failed opening stays behind: the next one builds the sheet with the stored address.
    SheetSession sheet;
    EXPECT_EQ(sheet.Text(kIPAddr), "fax-gateway.operations.example.org");
}
