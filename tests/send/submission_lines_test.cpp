// The command lines a send builds from the fax's texts and the server's replies.
#include <gtest/gtest.h>

#include <string>

#include "page_size_reference.h"
#include "submission_lines.h"

using namespace tolvane;

namespace {

TEST(SubmissionLines, DialStringDropsOneLeadingTOrPAndEveryParenthesis)
{
    struct Case {
        const wchar_t* number;
        const char* line;
    } cases[] = {
        {L"T(030) 1234", "JPARM DIALSTRING \"030 1234\""},
        {L"TP5", "JPARM DIALSTRING \"P5\""},
        {L"t5", "JPARM DIALSTRING \"t5\""},
        {L"(T)5", "JPARM DIALSTRING \"T5\""},
        {L"+49-30 (0)12", "JPARM DIALSTRING \"+49-30 012\""},
        {nullptr, "JPARM DIALSTRING \"\""},
        {L"12\"34", "JPARM DIALSTRING \"12\\\"34\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DialStringLine(c.number), c.line);
}

TEST(SubmissionLines, FromUserIsBuiltOnlyWhenNameOrNumberIsPresent)
{
    struct Case {
        const wchar_t* name;
        const wchar_t* number;
        const char* line;
        bool built;
    } cases[] = {
        {L"A", L"1", "JPARM FROMUSER \"A on 1\"", true},
        {nullptr, L"1", "JPARM FROMUSER \"1\"", true},
        {L"A", nullptr, "JPARM FROMUSER \"A\"", true},
        {nullptr, nullptr, "JPARM FROMUSER \"\"", false},
        {L"", nullptr, "JPARM FROMUSER \"\"", true},
        {L"", L"1", "JPARM FROMUSER \" on 1\"", true},
        {L"Ann \"Fax\" O\\Brien", nullptr, "JPARM FROMUSER \"Ann \\\"Fax\\\" O\\\\Brien\"", true},
    };
    for (const Case& c : cases) {
        bool built = !c.built;
        EXPECT_EQ(FromUserLine(c.name, c.number, built), c.line);
        EXPECT_EQ(built, c.built) << c.line;
    }
}

TEST(SubmissionLines, DocumentNameRunsFromTheFirstSlashToTheParenthesis)
{
    struct Case {
        const char* reply;
        bool found;
        const char* name;
    } cases[] = {
        {"150 FILE: /tmp/doc1.tif (Opening new data connection).\r\n", true, "/tmp/doc1.tif"},
        {"150 Ready /srv/doc12 (data)\r\n", true, "/srv/doc12"},
        {"150 Ready /srv/doc12\t  (data)\r\n", true, "/srv/doc12\t"},
        {"150 a/b says /tmp/x (y)\r\n", true, "/b says /tmp/x"},
        {"150 / (x)\r\n", true, "/"},
        {"150 (no slash)\r\n", false, ""},
        {"150 /tmp/doc1.tif\r\n", false, ""},
        {"150 (see) /tmp/doc1.tif\r\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string name;
        EXPECT_EQ(DocumentNameFromStotReply(c.reply, name), c.found) << c.reply;
        EXPECT_EQ(name, c.name) << c.reply;
    }
}

TEST(SubmissionLines, PageSizeInMillimetres)
{
    struct Case {
        short width, length;
        bool fine;
        short widthMm, lengthMm;
    } cases[] = {
        {1728, 1143, false, 215, 296}, {1728, 2286, true, 215, 296}, {2048, 980, true, 254, 127},
        {1020, 100, false, 126, 25},   {-1, 2286, true, -1, -1},     {1728, -1, true, -1, -1},
        // 40,000 and 32,768 pixels wrapped to 16 bits: no size rather than a negative one.
        {-25536, 2286, true, -1, -1},  {1728, -32768, false, -1, -1}, {0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        PageSizeMm size = PageSizeFromPixels(c.width, c.length, c.fine);
        EXPECT_EQ(size.width, c.widthMm) << c.width;
        EXPECT_EQ(size.length, c.lengthMm) << c.length;
        EXPECT_EQ(size.Known(), c.widthMm != -1);
    }
}

// Every size up to 32,767, both resolutions, against the double formulas: the shipped 32-bit code must give what
// double arithmetic gives, also where a size is a whole number of millimetres.
TEST(SubmissionLines, PageSizeEqualsDoubleArithmeticForEverySize)
{
    // Sizes where the double result falls just below or lands on the whole number; they prove the
    // reference really rounds as doubles do.
    EXPECT_EQ(reference::WidthMm(1020), 126);
    EXPECT_EQ(reference::WidthMm(9180), 1143);
    EXPECT_EQ(reference::LengthMm(980, true), 127);
    EXPECT_EQ(reference::LengthMm(20580, true), 2666);
    EXPECT_EQ(reference::LengthMm(20580, false), 5333);

    int differences = 0;
    for (int value = 0; value <= 32767; ++value) {
        short pixels = static_cast<short>(value);
        PageSizeMm fine = PageSizeFromPixels(pixels, pixels, true);
        PageSizeMm normal = PageSizeFromPixels(pixels, pixels, false);
        short wantWidth = reference::WidthMm(pixels);
        short wantFine = reference::LengthMm(pixels, true);
        short wantNormal = reference::LengthMm(pixels, false);
        if (fine.width != wantWidth || fine.length != wantFine || normal.length != wantNormal) {
            if (++differences <= 10)
                ADD_FAILURE() << pixels << " pixels: width " << fine.width << " (double " << wantWidth << "), fine "
                              << fine.length << " (" << wantFine << "), normal " << normal.length << " ("
                              << wantNormal << ")";
        }
    }
    EXPECT_EQ(differences, 0);
}

TEST(SubmissionLines, LastTimeTakesTheSecondNumberWithSixDigits)
{
    struct Case {
        const char* reply;
        bool found;
        const char* line;
    } cases[] = {
        {"213 000259\r\n", true, "JPARM LASTTIME 000259"},
        {"213 259\r\n", true, "JPARM LASTTIME 000259"},
        {"213 1\r\n", true, "JPARM LASTTIME 000001"},
        {"213 1234567\r\n", true, "JPARM LASTTIME 1234567"},
        {"213\r\n", false, ""},
        {"213 LASTTIME is unset\r\n", false, ""},
        {"no code\r\n", false, ""},
    };
    for (const Case& c : cases) {
        std::string line;
        EXPECT_EQ(LastTimeLineFromReply(c.reply, line), c.found) << c.reply;
        EXPECT_EQ(line, c.line) << c.reply;
    }
}

// Bare where hfaxd reads the value as sent, quoted (with escapes) where it would not. What each form does to
// the value is checked against the real server's job file in the end-to-end tests.
TEST(SubmissionLines, FreeTextIsQuotedWhereTheServerWouldMisreadIt)
{
    struct Case {
        const char* value;
        const char* argument;
    } cases[] = {
        {"tolvane", "tolvane"},
        {"fax@example.invalid", "fax@example.invalid"},
        {"a\"b", "a\"b"},                       // a quote further in is read as it is
        {"a\\b", "a\\b"},                       // so is a backslash
        {"a\tb", "a\tb"},                       // and a tab
        {"\xe9\xdf\x80\xff", "\xe9\xdf\x80\xff"},   // and the code page's characters
        {"", "\"\""},                           // refused bare
        {"   ", "\"   \""},                     // refused bare
        {"a b", "\"a b\""},                     // split or trimmed bare
        {" x", "\" x\""},
        {"x  ", "\"x  \""},
        {"\"x\"@example.invalid", "\"\\\"x\\\"@example.invalid\""},  // bare, the quotes would vanish
        {"\"ab", "\"\\\"ab\""},                // bare, an unmatched quote
        {"\"a\\b c", "\"\\\"a\\\\b c\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Argument(c.value), c.argument);
        EXPECT_EQ(UserCommand(c.value), std::string("USER ") + c.argument);
        EXPECT_EQ(std::string(PassCommand(c.value).c_str()), std::string("PASS ") + c.argument);
        EXPECT_EQ(NotifyAddrLine(c.value), std::string("JPARM NOTIFYADDR ") + c.argument);
        EXPECT_EQ(JobInfoLine(c.value), std::string("JPARM JOBINFO ") + c.argument);
    }
}

TEST(SubmissionLines, NotifyModeAndRecipient)
{
    EXPECT_STREQ(NotifyLine(0), "JPARM NOTIFY \"none\"");
    EXPECT_STREQ(NotifyLine(2), "JPARM NOTIFY \"done+requeue\"");
    for (int mode : {1, 3, -1})
        EXPECT_STREQ(NotifyLine(mode), "JPARM NOTIFY \"done\"");

    EXPECT_EQ(RecipientName(std::wstring(254, L'r').c_str()), std::string(254, 'r'));
    EXPECT_EQ(RecipientName(std::wstring(255, L'r').c_str()), "");
    EXPECT_EQ(RecipientName(nullptr), "");
    EXPECT_EQ(ToUserLine("Bea"), "JPARM TOUSER \"Bea\"");
    EXPECT_EQ(ModemLine("ttyFAKE0"), "JPARM MODEM \"ttyFAKE0\"");
}

}  // namespace
