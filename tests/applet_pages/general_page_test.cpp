// The General page: loading, leaving checks and saving, against the real registry and the real sheet.
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>

#include "applet_driver.h"

using namespace applet_test;

namespace {

constexpr int kIPAddr = 1003;
constexpr int kUserName = 1010;
constexpr int kPassword = 1002;
constexpr int kNotifyEMail = 1006;
constexpr int kNotifyMode = 1022;

class GeneralPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        provider_key::Delete();
        provider_key::Create();
    }
    void TearDown() override { provider_key::Delete(); }

    static void StoreComplete()
    {
        provider_key::SetText("IPAddr", "fax.example");
        provider_key::SetText("UserName", "operator");
        provider_key::SetText("NotifyEMail", "ops@example.org");
    }
};

[[maybe_unused]] std::string Unprotect(const std::vector<BYTE>& blob)
{
    DATA_BLOB in = {static_cast<DWORD>(blob.size()), const_cast<BYTE*>(blob.data())};
    DATA_BLOB out = {};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return "<not unprotectable>";
    std::string text(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return text;
}

}  // namespace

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
    EXPECT_FALSE(sheet.PressOk());
    MessageBoxSeen seen = sheet.AnswerMessageBox();
    EXPECT_EQ(seen.text, "Failed to open registry key: " + SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(seen.caption, "Tolvanepanel");
    EXPECT_EQ(seen.icon, Icon::None);
    // Without a key the loop has nothing to insist on: the sheet stays closed and nothing was created.
    EXPECT_TRUE(sheet.WaitFinished());
    EXPECT_FALSE(provider_key::Get("IPAddr"));
}
