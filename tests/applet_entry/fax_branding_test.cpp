// The Branding exchange against a COM server registered in the prefix: both generations of the Fax
// service's objects, the value conversions, the order of calls, and the errors the user is told about.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>

#include <string>

#include "com_error.h"
#include "fax_branding.h"
#include "faxcom_state.h"
#include "tolvane/unique_any.h"

using tolvane::applet::BannerFailureText;
using tolvane::applet::com_error;
using tolvane::applet::ReadFaxBranding;
using tolvane::applet::WriteFaxBranding;
using tolvane::test::FaxComFailure;
using tolvane::test::FaxComState;

namespace {

// The older object connects by this computer's name; if GetComputerNameA fails, the name stays
// empty.
std::string LegacyConnect()
{
    char name[16] = {};
    DWORD size = sizeof(name);
    ::GetComputerNameA(name, &size);
    return std::string("Connect(\"") + name + "\")";
}

// The newer object connects with an empty name and reaches the queue through Folders and then
// OutgoingQueue.
const std::string kExtendedPath = "Connect(\"\");Folders.get;OutgoingQueue.get";

class FaxBranding : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tolvane::test::RegisterFaxComStandIn(); }
    // Each test initialises COM and releases it afterwards, so no COM objects carry over between
    // tests.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(::CoInitialize(nullptr))); }
    void TearDown() override { ::CoUninitialize(); }

    FaxComState state_;
};

struct ReadCase {
    bool legacy;
    DWORD stored;
    BOOL expected;
};

TEST_F(FaxBranding, ReadsTheLegacyValueUnchangedAndOnlyVariantTrueAsOnFromTheNewerQueue)
{
    // The older object's DWORD comes back unchanged as a BOOL, so 0xFFFFFFFF reads as -1. The
    // newer queue gives 1 only for 0xFFFF, so 1 and 7 read as 0.
    const ReadCase cases[] = {
        {true, 0, 0},
        {true, 1, 1},
        {true, 7, 7},
        {true, 0xFFFFFFFF, -1},
        {false, 0xFFFF, 1},  // VARIANT_TRUE
        {false, 0, 0},
        {false, 1, 0},
        {false, 7, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.legacy ? "legacy" : "newer") << " stored " << c.stored);
        state_.SetBranding(c.stored);
        state_.ClearCalls();
        // A sentinel value, so a read that never assigns cannot pass by accident.
        BOOL value = 12345;
        ASSERT_NO_THROW(value = ReadFaxBranding(c.legacy));
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(state_.Calls(), c.legacy ? LegacyConnect() + ";Branding.get" : kExtendedPath + ";Branding.get");
    }
}

struct WriteCase {
    bool legacy;
    BOOL value;
    DWORD stored;
    const char* calls;
};

TEST_F(FaxBranding, SetsTheLegacyValueUnchangedAndSavesTheNewerQueue)
{
    // The older object is given the value as it is. The newer queue is given -1 for any nonzero
    // value, for example 5, and then Save.
    const WriteCase cases[] = {
        {true, 1, 1, "Branding.put(1)"},
        {true, 5, 5, "Branding.put(5)"},
        {true, 0, 0, "Branding.put(0)"},
        {false, 1, 0xFFFF, "Branding.put(-1);Save"},
        {false, 5, 0xFFFF, "Branding.put(-1);Save"},
        {false, 0, 0, "Branding.put(0);Save"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.legacy ? "legacy" : "newer") << " value " << c.value);
        // Stores the opposite of the expected result, so a write that does nothing fails the
        // check.
        state_.SetBranding(c.stored == 0 ? 1 : 0);
        state_.ClearCalls();
        ASSERT_NO_THROW(WriteFaxBranding(c.legacy, c.value));
        // The newer queue keeps a change only when it is saved.
        EXPECT_EQ(state_.Branding() & (c.legacy ? 0xFFFFFFFF : 0xFFFF), c.stored);
        EXPECT_EQ(state_.Calls(), (c.legacy ? LegacyConnect() : kExtendedPath) + ";" + c.calls);
    }
}

struct FailureCase {
    const char* name;
    bool legacy;
    bool reading;
    FaxComFailure failure;
    HRESULT hr;
    const char* message;
    const char* callsAfterConnect;  // nullptr: Connect was the failing call
};

TEST_F(FaxBranding, AFailingCallEndsTheExchangeWithItsErrorAndDescription)
{
    // Every case writes FALSE, which is why the newer sets are logged as put(0).
    const FailureCase cases[] = {
        {"refused set on the newer queue is not saved", false, false,
         {"Branding.put", E_ACCESSDENIED, L"Access is denied."}, E_ACCESSDENIED,
         "Failed setting banner property - Access is denied.", "Folders.get;OutgoingQueue.get;Branding.put(0)"},
        {"refused save, told through the dispatch exception", false, false,
         {"Save", static_cast<HRESULT>(0x80070005), L"The fax server refused the change", true, true},
         static_cast<HRESULT>(0x80070005), "Failed setting banner property - The fax server refused the change",
         "Folders.get;OutgoingQueue.get;Branding.put(0);Save"},
        // Without a description the system's text for the code (Wine's wording) and the code stand in.
        {"refused legacy set, error information not offered for the interface", true, false,
         {"Branding.put", E_ACCESSDENIED, L"must not show", false}, E_ACCESSDENIED,
         "Failed setting banner property - Access denied. (0x80070005)", "Branding.put(0)"},
        {"legacy connect fails", true, true, {"Connect", static_cast<HRESULT>(0x800706BA), L"The RPC server is unavailable."},
         static_cast<HRESULT>(0x800706BA), "Failed obtaining banner property - The RPC server is unavailable.", nullptr},
        {"newer queue's read fails with a description", false, true,
         {"Branding.get", E_FAIL, L"Queue unavailable"}, E_FAIL, "Failed obtaining banner property - Queue unavailable",
         "Folders.get;OutgoingQueue.get;Branding.get"},
        {"folders fail without error information", false, true, {"Folders.get", E_OUTOFMEMORY}, E_OUTOFMEMORY,
         "Failed obtaining banner property - Out of memory. (0x8007000E)", "Folders.get"},
        {"legacy connect fails with an empty description", true, true, {"Connect", E_FAIL, L""}, E_FAIL,
         "Failed obtaining banner property - Call failed. (0x80004005)", nullptr},
    };
    // A fresh FaxComState with the banner on for each case, so failures and call logs do not carry
    // over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaxComState state;
        state.SetBranding(0xFFFF);
        state.Fail(c.failure);
        bool raised = false;
        try {
            if (c.reading)
                ReadFaxBranding(c.legacy);
            else
                WriteFaxBranding(c.legacy, FALSE);
        } catch (const com_error& error) {
            raised = true;
            EXPECT_EQ(error.hr(), c.hr);
            EXPECT_EQ(BannerFailureText(c.reading, error), c.message);
        }
        // Every case must raise, and none may change the stored value: the failed newer set is
        // never saved, and the failed older set is not stored.
        EXPECT_TRUE(raised);
        EXPECT_EQ(state.Branding(), 0xFFFFu);
        const std::string connect = c.legacy ? LegacyConnect() : "Connect(\"\")";
        // The log ends at the failing call, which shows that nothing is attempted after it.
        EXPECT_EQ(state.Calls(), c.callsAfterConnect ? connect + ";" + c.callsAfterConnect : connect);
    }
}

// When either property returns no object, the exchange fails with E_POINTER and no description
// before Branding is touched.
TEST_F(FaxBranding, APropertyThatHandsBackNoObjectEndsWithEPointer)
{
    for (const char* call : {"Folders.get", "OutgoingQueue.get"}) {
        SCOPED_TRACE(call);
        FaxComState state;
        state.ReturnNothingFrom(call);
        try {
            WriteFaxBranding(false, TRUE);
            ADD_FAILURE() << "no error raised";
        } catch (const com_error& error) {
            EXPECT_EQ(error.hr(), E_POINTER);
            EXPECT_EQ(error.description(), L"");
            // Wine has no text for this code: the code alone tells the reason.
            EXPECT_EQ(BannerFailureText(false, error), "Failed setting banner property - 0x80004003");
        }
        EXPECT_EQ(state.Calls().find("Branding"), std::string::npos);
    }
}

// With the Fax service's components absent, both objects fail at creation, without a description.
TEST_F(FaxBranding, AnUnregisteredProgIdFailsAtCreation)
{
    for (const char* progId : {"FaxServer.FaxServer", "FaxComEx.FaxServer"}) {
        const std::string key = std::string("Software\\Classes\\") + progId;
        // The CLSID subkey is deleted first, because RegDeleteKeyA does not delete a key that
        // still has subkeys.
        ASSERT_EQ(::RegDeleteKeyA(HKEY_LOCAL_MACHINE, (key + "\\CLSID").c_str()), ERROR_SUCCESS);
        ASSERT_EQ(::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    }
    for (const bool legacy : {true, false}) {
        SCOPED_TRACE(legacy ? "legacy" : "newer");
        try {
            ReadFaxBranding(legacy);
            ADD_FAILURE() << "no error raised";
        } catch (const com_error& error) {
            EXPECT_EQ(error.hr(), static_cast<HRESULT>(0x800401F3));  // CO_E_CLASSSTRING
            EXPECT_EQ(BannerFailureText(true, error), "Failed obtaining banner property - 0x800401F3");
        }
    }
    EXPECT_EQ(state_.Calls(), "");
    // Restores the registration for the later tests in the suite; a failed ASSERT above returns
    // early and skips this.
    tolvane::test::RegisterFaxComStandIn();
}

}  // namespace
