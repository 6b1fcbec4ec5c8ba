// The configuration as the provider reads it from the registry, written in the forms the applet stores.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <tolvane/config_values.h>
#include <tolvane/unique_any.h>

#include <optional>
#include <string>
#include <vector>

#include "config_writer.h"
#include "provider_config.h"
#include "scan_int.h"

namespace cfg = tolvane::config;

namespace {

// Every test starts from a provider key that has just been deleted and created again, holding only
// the three values whose absence ends a read. Writes go through key_, while Read opens a second,
// read-only handle on the same path under HKEY_LOCAL_MACHINE.
class ConfigKey : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Deleting first means values left by an earlier test or run cannot change what this test
        // reads.
        ASSERT_EQ(cfg::DeleteProviderKey(), ERROR_SUCCESS);
        ASSERT_EQ(cfg::OpenProviderKey(true, key_.put()), ERROR_SUCCESS);
        // IPAddr, UserName and NotifyEMail are the values whose removal ends the read, as
        // RequiredValuesEndTheReadWithTheRegistryCode shows, so every test starts with all three
        // present.
        Write(cfg::kIPAddr, "127.0.0.1");
        Write(cfg::kUserName, "tolvane");
        Write(cfg::kNotifyEMail, "fax@example.invalid");
    }
    void TearDown() override
    {
        // The fixture's handle is closed before the key is deleted, so no handle of the fixture
        // stays open on the removed key.
        key_.reset();
        cfg::DeleteProviderKey();
    }
    void Write(const char* name, const std::string& text) { ASSERT_EQ(cfg::WriteText(key_.get(), name, text), ERROR_SUCCESS); }
    void Remove(const char* name) { ASSERT_EQ(cfg::DeleteValue(key_.get(), name), ERROR_SUCCESS); }
    // Stores any registry type and any bytes without going through config_writer, which is how the
    // tests write the damaged blob and the REG_DWORD password.
    void WriteRaw(const char* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(::RegSetValueExA(key_.get(), name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }
    // EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion can only return from a function
    // that returns void.
    CProviderConfig::Result Read(CProviderConfig& config)
    {
        tolvane::unique_hkey key;
        EXPECT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, cfg::kProviderKeyPath, 0, KEY_READ, key.put()), ERROR_SUCCESS);
        return config.Read(key.get());
    }

    tolvane::unique_hkey key_;
};

// When only the required values are present, an empty NotifyMode gives mode number 1, and the
// stored port text "4559" gives port 4559.
TEST_F(ConfigKey, MissingOptionalValuesTakeTheirDefaults)
{
    CProviderConfig config;
    auto result = Read(config);
    ASSERT_EQ(result.outcome, CProviderConfig::Outcome::Success);
    EXPECT_FALSE(config.Debug);
    EXPECT_EQ(config.IPAddr, "127.0.0.1");
    EXPECT_EQ(config.UserName, "tolvane");
    EXPECT_FALSE(config.PasswordAvailable);
    EXPECT_EQ(config.Password, "");
    EXPECT_EQ(config.NotifyMode, "");
    EXPECT_EQ(config.NotifyModeNumber(), 1);
    EXPECT_EQ(config.Billcode, "");
    EXPECT_EQ(config.Modem, "");
    EXPECT_EQ(config.MaxDials, "6");
    EXPECT_EQ(config.MaxTries, "3");
    EXPECT_EQ(config.Priority, "127");
    EXPECT_EQ(config.HylafaxPort, "4559");
    EXPECT_EQ(config.PortNumber(), 4559);
}

// Read keeps the text as stored and does not validate it: an empty MaxTries stays "" instead of
// becoming "3", and Priority keeps "abc".
TEST_F(ConfigKey, PresentValuesReplaceDefaultsEvenWhenEmpty)
{
    Write(cfg::kMaxTries, "");
    Write(cfg::kMaxDials, "12");
    Write(cfg::kPriority, "abc");
    Write(cfg::kBillcode, "B-7");
    Write(cfg::kModem, "ttyFAKE0");
    Write(cfg::kNotifyMode, "2");
    CProviderConfig config;
    ASSERT_EQ(Read(config).outcome, CProviderConfig::Outcome::Success);
    EXPECT_EQ(config.MaxTries, "");
    EXPECT_EQ(config.MaxDials, "12");
    EXPECT_EQ(config.Priority, "abc");
    EXPECT_EQ(config.Billcode, "B-7");
    EXPECT_EQ(config.Modem, "ttyFAKE0");
    EXPECT_EQ(config.NotifyModeNumber(), 2);
}

// IPAddr is read whole at 63 characters but fails with ERROR_MORE_DATA at 64, so 63 is the longest
// value that fits. A missing value fails with ERROR_FILE_NOT_FOUND, while an empty one succeeds.
TEST_F(ConfigKey, RequiredValuesEndTheReadWithTheRegistryCode)
{
    const std::string longest(63, 'h');
    struct Case {
        const char* name;
        std::optional<std::string> value;  // nullopt: value deleted
        CProviderConfig::Outcome outcome;
        LONG error;
    } cases[] = {
        {cfg::kIPAddr, longest, CProviderConfig::Outcome::Success, ERROR_SUCCESS},
        {cfg::kIPAddr, longest + "h", CProviderConfig::Outcome::ConfigurationMissing, ERROR_MORE_DATA},
        {cfg::kIPAddr, std::nullopt, CProviderConfig::Outcome::ConfigurationMissing, ERROR_FILE_NOT_FOUND},
        {cfg::kIPAddr, "", CProviderConfig::Outcome::Success, ERROR_SUCCESS},
        {cfg::kUserName, std::nullopt, CProviderConfig::Outcome::ConfigurationMissing, ERROR_FILE_NOT_FOUND},
        {cfg::kUserName, std::string(100, 'u'), CProviderConfig::Outcome::ConfigurationMissing, ERROR_MORE_DATA},
        {cfg::kNotifyEMail, std::nullopt, CProviderConfig::Outcome::NotificationAddressMissing, ERROR_FILE_NOT_FOUND},
        {cfg::kNotifyEMail, "", CProviderConfig::Outcome::Success, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + (c.value ? *c.value : "(absent)"));
        // Calling SetUp again deletes and rewrites the key, so each case changes exactly one value
        // of the same starting three.
        SetUp();
        if (c.value)
            Write(c.name, *c.value);
        else
            Remove(c.name);
        // Debug is written on every case, even where a required value is missing, so the check
        // below shows it is read before the required values.
        Write(cfg::kDebug, "on");
        CProviderConfig config;
        auto result = Read(config);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(config.Debug) << "Debug is read first and valid on every outcome";
        // The stored text is compared only where the read succeeded on an IPAddr that was written.
        if (c.outcome == CProviderConfig::Outcome::Success && c.value && std::string(c.name) == cfg::kIPAddr) {
            EXPECT_EQ(config.IPAddr, *c.value);
        }
    }
}

TEST_F(ConfigKey, DebugIsOnOnlyForExactlyLowerCaseOn)
{
    // Case, emptiness and a trailing blank all count, so only the exact text "on" turns Debug on.
    for (const char* text : {"on", "ON", "On", "off", "", "on "}) {
        Write(cfg::kDebug, text);
        CProviderConfig config;
        Read(config);
        EXPECT_EQ(config.Debug, std::string(text) == "on") << '"' << text << '"';
    }
}

TEST_F(ConfigKey, NumbersAreReadAsPercentD)
{
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"8000x", 8000}, {"  24559", 24559}, {"abc", 4559}, {"", 4559}, {"-1", -1}, {"99999999999", INT_MAX}};
    for (const Case& c : cases) {
        Write(cfg::kHylafaxPort, c.text);
        CProviderConfig config;
        Read(config);
        EXPECT_EQ(config.HylafaxPort, c.text);
        EXPECT_EQ(config.PortNumber(), c.port) << '"' << c.text << '"';
    }
    // A NotifyMode that holds no number gives 1, the same as a missing one.
    for (auto [text, mode] : std::vector<std::pair<const char*, int>>{{"0", 0}, {"2", 2}, {"3", 3}, {"abc", 1}, {"", 1}}) {
        Write(cfg::kNotifyMode, text);
        CProviderConfig config;
        Read(config);
        EXPECT_EQ(config.NotifyModeNumber(), mode) << '"' << text << '"';
    }
}

// The applet's protected form, the older plain form, and what counts as no password at all.
TEST_F(ConfigKey, PasswordForms)
{
    // Each call reads a fresh configuration and passes PasswordAvailable back through the
    // reference.
    auto readPassword = [&](bool& available) {
        CProviderConfig config;
        EXPECT_EQ(Read(config).outcome, CProviderConfig::Outcome::Success);
        available = config.PasswordAvailable;
        return config.Password;
    };
    bool available = false;

    // The protected form holds the empty password and the 63-character one as available passwords.
    for (const std::string& secret : {std::string("s3cret pass"), std::string(), std::string(63, 'p')}) {
        ASSERT_EQ(cfg::WritePassword(key_.get(), secret), ERROR_SUCCESS);
        EXPECT_EQ(readPassword(available), secret);
        EXPECT_TRUE(available) << "protected, length " << secret.size();
    }

    // What the registry holds is not the text.
    ASSERT_EQ(cfg::WritePassword(key_.get(), "s3cret pass"), ERROR_SUCCESS);
    // The stored blob is read raw, with 1024 bytes as room, to show it is REG_BINARY and does not
    // contain the plain text.
    std::vector<BYTE> stored(1024);
    DWORD size = static_cast<DWORD>(stored.size()), type = 0;
    ASSERT_EQ(::RegQueryValueExA(key_.get(), cfg::kPassword, nullptr, &type, stored.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + size).find("s3cret"), std::string::npos);

    // A 64-character password is still written, but it reads back empty and unavailable.
    ASSERT_EQ(cfg::WritePassword(key_.get(), std::string(64, 'p')), ERROR_SUCCESS);
    EXPECT_EQ(readPassword(available), "");
    EXPECT_FALSE(available) << "a protected text over 63 characters";

    // A REG_SZ value is taken as the plain password, and an empty one still counts as available.
    Write(cfg::kPassword, "plain old");
    EXPECT_EQ(readPassword(available), "plain old");
    EXPECT_TRUE(available);
    Write(cfg::kPassword, "");
    EXPECT_EQ(readPassword(available), "");
    EXPECT_TRUE(available) << "an empty plain password is a password";

    // Eight arbitrary bytes that cannot be unprotected.
    const BYTE damaged[] = {1, 2, 3, 4, 5, 6, 7, 8};
    WriteRaw(cfg::kPassword, REG_BINARY, damaged, sizeof(damaged));
    readPassword(available);
    EXPECT_FALSE(available) << "a blob that cannot be unprotected";

    const DWORD number = 1234;
    WriteRaw(cfg::kPassword, REG_DWORD, &number, sizeof(number));
    readPassword(available);
    EXPECT_FALSE(available) << "neither REG_BINARY nor REG_SZ";

    // The read still succeeds with the password missing; only PasswordAvailable is false.
    Remove(cfg::kPassword);
    readPassword(available);
    EXPECT_FALSE(available);
}

TEST(ScanLeadingInt, FollowsPercentD)
{
    struct Case {
        const char* text;
        bool read;
        int value;
    } cases[] = {{"213 000300", true, 213}, {" -12abc", true, -12}, {"+7", true, 7}, {"-", false, 42},
                 {"x1", false, 42},         {"", false, 42},          {"\t 9", true, 9}, {"-99999999999", true, INT_MIN}};
    for (const Case& c : cases) {
        // The value 42 marks the cases where nothing is read: there the value must come back
        // untouched.
        int value = 42;
        EXPECT_EQ(tolvane::ScanLeadingInt(c.text, value), c.read) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
}

}  // namespace
