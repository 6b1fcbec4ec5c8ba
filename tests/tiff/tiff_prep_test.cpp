// StripTiffTag against files built byte by byte: the edit itself, the tallest-page report, hostile files,
// and a file that another process holds open.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <tolvane/unique_any.h>

#include "tiff_fixture.h"
#include "tiff_prep.h"

using namespace tiff_fixture;

namespace {

// TIFF tag numbers for ImageWidth, ImageLength, Compression, StripOffsets, YResolution and
// Software.
constexpr WORD kWidth = 256;
constexpr WORD kLength = 257;
constexpr WORD kCompression = 259;
constexpr WORD kStripOffsets = 273;
constexpr WORD kYResolution = 283;
constexpr WORD kSoftware = 305;

// A file in the temporary folder, removed again when the test ends.
class TempFile {
public:
    // GetTempFileNameW with unique number 0 creates an empty file under a new name, which Write
    // then fills.
    explicit TempFile(const Bytes& content)
    {
        wchar_t dir[MAX_PATH];
        wchar_t name[MAX_PATH];
        EXPECT_NE(GetTempPathW(MAX_PATH, dir), 0u);
        EXPECT_NE(GetTempFileNameW(dir, L"tif", 0, name), 0u);
        m_path = name;
        Write(content);
    }
    ~TempFile() { DeleteFileW(m_path.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::wstring& path() const { return m_path; }

    // CREATE_ALWAYS truncates, so Write replaces the whole content; the looping-chain test relies
    // on this to reset a file. For empty content WriteFile is skipped and done stays 0, which
    // matches.
    void Write(const Bytes& content) const
    {
        tolvane::unique_file f(
            CreateFileW(m_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(f);
        DWORD done = 0;
        ASSERT_TRUE(content.empty() ||
                    WriteFile(f.get(), content.data(), static_cast<DWORD>(content.size()), &done, nullptr));
        ASSERT_EQ(done, content.size());
    }

    Bytes Read() const
    {
        tolvane::unique_file f(CreateFileW(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        EXPECT_TRUE(f);
        // Only the low 32 bits of the size are taken, which is enough for these small files.
        Bytes content(GetFileSize(f.get(), nullptr));
        DWORD done = 0;
        if (!content.empty()) {
            EXPECT_TRUE(ReadFile(f.get(), content.data(), static_cast<DWORD>(content.size()), &done, nullptr));
        }
        return content;
    }

private:
    std::wstring m_path;
};

// One StripTiffTag call: its return value and error, and the fine, length and width it reports for
// the tallest page.
struct Outcome {
    bool ok;
    DWORD error;
    bool fine;
    SHORT length;
    SHORT width;
};

Outcome Strip(const std::wstring& path)
{
    // Every field starts at zero or false.
    Outcome o{};
    o.ok = StripTiffTag(path.c_str(), kTagT4Options, o.fine, o.length, o.width, o.error);
    return o;
}

// Whatever happened, the file keeps its length and only bytes of its own IFDs may have changed.
void ExpectOnlyIfdsChanged(const Bytes& before, const Bytes& after)
{
    // A change in length fails at once. The ASSERT inside the loop returns from this helper at the
    // first stray byte rather than listing them all.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i]) {
            ASSERT_TRUE(InsideIfds(before, i)) << "byte " << i << " outside every IFD changed";
        }
}

// A page as the Fax service renders one: strip data before its IFD, the usual tags around tag 292.
DWORD AddPage(Builder& b, std::vector<Entry> entries)
{
    // 40 filler bytes before each IFD stand for strip data, so no IFD directly follows the header
    // or another IFD, and the edit must leave that data where it is.
    b.AddBytes(40, 0x5A);
    return b.AddIfd(entries);
}

// ---- The edit ------------------------------------------------------------------------------------------

struct EditCase {
    const char* name;
    std::vector<WORD> tags;  // of the first IFD; a second IFD with tags 256, 292, 257 always follows
    std::vector<WORD> expected;
};

// One test per EditCase, named by the lambda given at instantiation.
class Edit : public testing::TestWithParam<EditCase> {};

// Each entry of the first page is a LONG whose value is 1000 plus its tag, so a value that stays
// with its tag shows the entry was not shuffled onto another's slot: 256 must still read 1256.
TEST_P(Edit, DeletesEveryTag292AndKeepsTheChain)
{
    const EditCase& c = GetParam();
    Builder b;
    std::vector<Entry> first;
    for (WORD tag : c.tags)
        first.push_back(Long(tag, 1000u + tag));
    AddPage(b, first);
    AddPage(b, {Short(kWidth, 1728), Long(kTagT4Options, 4), Short(kLength, 1100)});
    b.AddBytes(8, 0x77);  // bytes after the last IFD must stay
    TempFile file(b.bytes());

    const Outcome o = Strip(file.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.error, 0u);

    const Bytes after = file.Read();
    ExpectOnlyIfdsChanged(b.bytes(), after);
    const Chain before = ReadChain(b.bytes());
    const Chain chain = ReadChain(after);
    ASSERT_TRUE(chain.ok);
    // Exactly two IFDs read back: the first, though shorter now, still links to the second.
    ASSERT_EQ(chain.ifds.size(), 2u);
    EXPECT_EQ(Tags(chain.ifds[0]), c.expected);
    // The second page loses its 292 as well and keeps 256 before 257.
    EXPECT_EQ(Tags(chain.ifds[1]), (std::vector<WORD>{kWidth, kLength}));
    // The entries keep their values, and each IFD still starts where it did.
    for (const Entry& e : chain.ifds[0].entries)
        EXPECT_EQ(e.value, 1000u + e.tag);
    // The first IFD shrinks in place, so the second need not move.
    EXPECT_EQ(chain.ifds[1].offset, before.ifds[1].offset);
    EXPECT_EQ(chain.ifds[1].next, 0u);
}

// The cases cover 292 at either end, twice side by side or apart, as the only tag, absent, and
// tags numbered just around it.
INSTANTIATE_TEST_SUITE_P(
    Tiff, Edit,
    testing::Values(EditCase{"First", {292, 256, 257, 259}, {256, 257, 259}},
                    EditCase{"Last", {256, 257, 259, 292}, {256, 257, 259}},
                    EditCase{"TwiceAdjacent", {256, 292, 292, 257}, {256, 257}},
                    EditCase{"TwiceApart", {292, 256, 257, 292, 259}, {256, 257, 259}},
                    EditCase{"Only", {292}, {}},
                    EditCase{"None", {256, 257, 259}, {256, 257, 259}},
                    // Tags near 292 and the ones read for the report are never deleted.
                    EditCase{"Neighbours", {256, 257, 283, 291, 293, 305}, {256, 257, 283, 291, 293, 305}}),
    [](const testing::TestParamInfo<EditCase>& info) { return std::string(info.param.name); });

// A T4Options entry that declares 2-D coding (bit 0 of its one value) stays: the strips cannot be decoded
// without it. libtiff takes that value from any integer type, so the entry stays whichever it is stored as;
// an entry libtiff takes no value from (negative, beyond 32 bits, outside the file, not an integer) goes,
// as every other one does. A directory whose only 292 entry stays is not written.
TEST(TiffEdit, KeepsTheT4OptionsEntryOfA2DPage)
{
    // Field type codes the cases write; SHORT, LONG and RATIONAL come from the fixture. SLONG8 and
    // IFD8 follow LONG8 as 17 and 18.
    enum : WORD { BYTE_ = 1, RATIONAL = 5, SBYTE = 6, SSHORT = 8, SLONG = 9, IFD = 13, LONG8 = 16, SLONG8, IFD8 };
    struct Case {
        const char* name;
        std::vector<Entry> entries;  // between ImageWidth and ImageLength
        std::vector<int> kept;       // indexes into entries of the 292 entries left
        // For the 8-byte types: the value, placed after the directory; none leaves the entry's offset as is.
        std::optional<std::uint64_t> wide = std::nullopt;
    } cases[] = {
        {"1-D", {Long(kTagT4Options, 0)}, {}},
        {"1-D, fill bits", {Long(kTagT4Options, 4)}, {}},
        {"uncompressed mode only", {Long(kTagT4Options, 2)}, {}},
        {"2-D", {Long(kTagT4Options, 1)}, {0}},
        {"2-D, fill bits", {Long(kTagT4Options, 5)}, {0}},
        {"2-D as a SHORT", {Short(kTagT4Options, 1)}, {0}},
        {"2-D beyond the low byte is not 2-D", {Long(kTagT4Options, 0x100)}, {}},
        {"two values: an offset, not a value", {Entry{kTagT4Options, 4, 2, 1}}, {}},
        // libtiff reads the first of two and ignores the other: the 2-D one kept alone would become the
        // first and change how the strips are decoded.
        {"a 1-D entry and a 2-D one", {Long(kTagT4Options, 4), Long(kTagT4Options, 5)}, {}},
        {"2-D as a BYTE", {Entry{kTagT4Options, BYTE_, 1, 1}}, {0}},
        {"1-D as a BYTE", {Entry{kTagT4Options, BYTE_, 1, 4}}, {}},
        {"2-D as an SBYTE", {Entry{kTagT4Options, SBYTE, 1, 5}}, {0}},
        {"a negative SBYTE", {Entry{kTagT4Options, SBYTE, 1, 0xFF}}, {}},
        {"2-D as an SSHORT", {Entry{kTagT4Options, SSHORT, 1, 1}}, {0}},
        {"a negative SSHORT", {Entry{kTagT4Options, SSHORT, 1, 0xFFFF}}, {}},
        {"2-D as an SLONG", {Entry{kTagT4Options, SLONG, 1, 5}}, {0}},
        {"a negative SLONG", {Entry{kTagT4Options, SLONG, 1, 0xFFFFFFFF}}, {}},
        {"2-D as an IFD", {Entry{kTagT4Options, IFD, 1, 1}}, {0}},
        {"2-D as a LONG8", {Entry{kTagT4Options, LONG8, 1, 0}}, {0}, 1},
        {"a LONG8 beyond 32 bits", {Entry{kTagT4Options, LONG8, 1, 0}}, {}, 0x100000001ull},
        {"2-D as an SLONG8", {Entry{kTagT4Options, SLONG8, 1, 0}}, {0}, 5},
        {"a negative SLONG8", {Entry{kTagT4Options, SLONG8, 1, 0}}, {}, ~0ull},
        {"2-D as an IFD8", {Entry{kTagT4Options, IFD8, 1, 0}}, {0}, 1},
        {"a LONG8 outside the file", {Entry{kTagT4Options, LONG8, 1, 0x00100000}}, {}},
        {"a LONG8 at 2^31", {Entry{kTagT4Options, LONG8, 1, 0x80000000u}}, {}},
        {"not an integer", {Entry{kTagT4Options, RATIONAL, 1, 0}}, {}, 1},
    };
    // Taken by reference because the 8-byte cases rewrite their entries' value to the offset of
    // the appended value, and the expected entries below then carry that offset too.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        // The 8-byte value is appended before the page, so its offset is known when the entry is
        // made; the offset, not the number, is what must survive in the entry.
        if (c.wide) {
            for (Entry& e : c.entries)
                e.value = b.AddLong8(*c.wide);
        }
        // ImageWidth 1728 and ImageLength 1100 surround each case, so the report must give 1100 by
        // 1728 whatever happens to the 292 entries.
        std::vector<Entry> entries{Short(kWidth, 1728)};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        entries.push_back(Short(kLength, 1100));
        AddPage(b, entries);
        TempFile file(b.bytes());

        const Outcome o = Strip(file.path());
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.length, 1100);
        EXPECT_EQ(o.width, 1728);
        const Bytes after = file.Read();
        ExpectOnlyIfdsChanged(b.bytes(), after);
        const Chain chain = ReadChain(after);
        ASSERT_TRUE(chain.ok);
        ASSERT_EQ(chain.ifds.size(), 1u);
        std::vector<std::vector<DWORD>> kept, expected;
        for (const Entry& e : chain.ifds[0].entries)
            if (e.tag == kTagT4Options)
                kept.push_back({e.type, e.count, e.value});
        for (int i : c.kept)
            expected.push_back({c.entries[i].type, c.entries[i].count, c.entries[i].value});
        EXPECT_EQ(kept, expected);
        // The two dimensions plus exactly the kept 292 entries: nothing else may go.
        EXPECT_EQ(chain.ifds[0].entries.size(), 2 + c.kept.size());
        // When every 292 entry stays, the directory must not even be rewritten, so the file equals
        // what was built, byte for byte.
        if (c.entries.size() == c.kept.size()) {
            EXPECT_EQ(after, b.bytes()) << "a directory without a change was written";
        }
    }
}

// Equal bytes are not enough: the last-write time must not move either.
TEST(TiffEdit, LeavesAFileWithoutTag292ByteForByte)
{
    Builder b;
    AddPage(b, {Short(kWidth, 1728), Short(kLength, 1100), Short(kCompression, 3)});
    TempFile file(b.bytes());
    FILETIME written{};
    {
        tolvane::unique_file f(CreateFileW(file.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The handle closes at the end of this block, before the strip opens the file.
        GetFileTime(f.get(), nullptr, nullptr, &written);
    }
    // A gap between the time read and the call, so that a write during the call would show as a
    // later time.
    Sleep(20);
    ASSERT_TRUE(Strip(file.path()).ok);
    EXPECT_EQ(file.Read(), b.bytes());
    tolvane::unique_file f(CreateFileW(file.path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME now{};
    GetFileTime(f.get(), nullptr, nullptr, &now);
    EXPECT_EQ(CompareFileTime(&written, &now), 0) << "a directory without tag 292 was written";
}

// ---- The tallest page ----------------------------------------------------------------------------------

struct Page {
    int length;  // -1: no ImageLength entry
    int width;   // -1: no ImageWidth entry
    std::int32_t yNumerator;
    std::int32_t yDenominator;  // both 0: no YResolution entry
};

// A list of pages and the fine, length and width expected for the first of the tallest.
struct TallestCase {
    const char* name;
    std::vector<Page> pages;
    bool fine;
    SHORT length;
    SHORT width;
};

class Tallest : public testing::TestWithParam<TallestCase> {};

// Every page also gets a T4Options entry of 0, so each one is edited while the report is gathered
// from all of them.
TEST_P(Tallest, ReportsTheFirstOfTheTallestPages)
{
    const TallestCase& c = GetParam();
    Builder b;
    for (const Page& p : c.pages) {
        std::vector<Entry> entries;
        // Widths up to 65535 go in as SHORT and larger ones as LONG, so both types are read.
        // Lengths are always LONG.
        if (p.width >= 0)
            entries.push_back(p.width <= 0xFFFF ? Short(kWidth, static_cast<WORD>(p.width))
                                                : Long(kWidth, static_cast<DWORD>(p.width)));
        if (p.length >= 0)
            entries.push_back(Long(kLength, static_cast<DWORD>(p.length)));
        // The rational's 8 bytes are appended ahead of the page, so the entry can carry their
        // offset.
        if (p.yNumerator || p.yDenominator)
            entries.push_back(Rational(kYResolution, b.AddRational(p.yNumerator, p.yDenominator)));
        entries.push_back(Long(kTagT4Options, 0));
        AddPage(b, entries);
    }
    TempFile file(b.bytes());
    const Outcome o = Strip(file.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.fine, c.fine);
    EXPECT_EQ(o.length, c.length);
    EXPECT_EQ(o.width, c.width);
    // The edit keeps one IFD per page.
    EXPECT_EQ(ReadChain(file.Read()).ifds.size(), c.pages.size());
}

// fine means the tallest page's YResolution quotient, truncated toward zero, is exactly 196. So
// 392/2, 19650/100 (196.5) and −196/−1 are fine, while 197, 98 and 77 are not, and neither is a
// zero denominator or INT_MIN/−1, whose quotient overflows 32 bits. In TieKeepsTheFirst the second
// page comes before the third of equal height, so its width of 2048 and its fine resolution win. A
// length or width above 32767 makes both sizes −1, even beside a smaller page that would fit.
INSTANTIATE_TEST_SUITE_P(
    Tiff, Tallest,
    testing::Values(
        TallestCase{"TieKeepsTheFirst", {{1100, 1728, 98, 1}, {2200, 2048, 196, 1}, {2200, 1728, 98, 1}}, true, 2200,
                    2048},
        TallestCase{"TieKeepsTheFirstNotFine", {{2200, 1728, 98, 1}, {2200, 2048, 196, 1}}, false, 2200, 1728},
        TallestCase{"LaterTallerPageWins", {{1143, 1728, 98, 1}, {2286, 2048, 196, 1}}, true, 2286, 2048},
        TallestCase{"NoImageLength", {{-1, 1728, 196, 1}, {-1, 2048, 196, 1}}, false, -1, -1},
        TallestCase{"TallestWithoutImageWidth", {{1100, 1728, 0, 0}, {2200, -1, 196, 1}}, true, 2200, -1},
        TallestCase{"PageWithoutLengthIgnored", {{-1, 2048, 196, 1}, {1100, 1728, 98, 1}}, false, 1100, 1728},
        TallestCase{"LengthZeroCounts", {{0, 1728, 196, 1}}, true, 0, 1728},
        TallestCase{"LargestSizeThatFits", {{32767, 32767, 98, 1}}, false, 32767, 32767},
        // A tallest page too large for 16 bits has no size, rather than a negative one or a smaller page's;
        // its resolution still counts.
        TallestCase{"LengthOf32768", {{32768, 2048, 196, 1}, {1100, 1728, 98, 1}}, true, -1, -1},
        TallestCase{"LengthOf65535", {{65535, 2048, 196, 1}}, true, -1, -1},
        TallestCase{"LongLengthBeyond16Bits", {{1100, 1728, 98, 1}, {0x10000 + 1100, 1728, 196, 1}}, true, -1, -1},
        TallestCase{"WidthOf40000", {{2286, 40000, 196, 1}}, true, -1, -1},
        TallestCase{"WidthOf32768", {{1143, 32768, 98, 1}}, false, -1, -1},
        TallestCase{"LongWidthBeyond16Bits", {{1143, 0x10000 + 1728, 98, 1}}, false, -1, -1},
        TallestCase{"WideButShorterPageIsNoMatter", {{1100, 40000, 98, 1}, {2286, 1728, 196, 1}}, true, 2286, 1728},
        // YResolution quotients, truncated toward zero.
        TallestCase{"Y196", {{1100, 1728, 196, 1}}, true, 1100, 1728},
        TallestCase{"Y392Over2", {{1100, 1728, 392, 2}}, true, 1100, 1728},
        TallestCase{"Y196Point5", {{1100, 1728, 19650, 100}}, true, 1100, 1728},
        TallestCase{"Y98", {{1100, 1728, 98, 1}}, false, 1100, 1728},
        TallestCase{"Y197", {{1100, 1728, 197, 1}}, false, 1100, 1728},
        TallestCase{"Y77", {{1100, 1728, 7700, 100}}, false, 1100, 1728},
        TallestCase{"YNegative196", {{1100, 1728, -196, -1}}, true, 1100, 1728},
        TallestCase{"YDenominatorZero", {{1100, 1728, 196, 0}}, false, 1100, 1728},
        TallestCase{"YMostNegativeOverMinusOne", {{1100, 1728, INT_MIN, -1}}, false, 1100, 1728}),
    [](const testing::TestParamInfo<TallestCase>& info) { return std::string(info.param.name); });

// ImageLength (and ImageWidth alike) is read as libtiff reads it, from any integer type; an entry it takes
// no number from counts as missing.
TEST(TiffTallest, SizeOfEveryIntegerType)
{
    // Type codes as numbers: 1 BYTE, 3 SHORT, 5 RATIONAL, 8 SSHORT, 9 SLONG, 16 LONG8. An SSHORT
    // of 0xF000 is negative, so the length counts as missing.
    struct Case {
        const char* name;
        Entry length;
        std::optional<std::uint64_t> wide;  // an 8-byte value placed after the directory
        SHORT expected;
    } cases[] = {
        {"BYTE", Entry{kLength, 1, 1, 200}, {}, 200},
        {"SSHORT", Entry{kLength, 8, 1, 2286}, {}, 2286},
        {"negative SSHORT", Entry{kLength, 8, 1, 0xF000}, {}, -1},
        {"SLONG", Entry{kLength, 9, 1, 2286}, {}, 2286},
        {"LONG8", Entry{kLength, 16, 1, 0}, 2286, 2286},
        {"LONG8 beyond 32 bits", Entry{kLength, 16, 1, 0}, 0x100000000ull + 1100, -1},
        {"LONG8 outside the file", Entry{kLength, 16, 1, 0x00100000}, {}, -1},
        {"two values", Entry{kLength, 3, 2, 2286}, {}, -1},
        {"not an integer", Entry{kLength, 5, 1, 0}, 2286, -1},
    };
    // The width expected follows the length: −1 for both when the length counts as missing,
    // otherwise 1728.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        if (c.wide)
            c.length.value = b.AddLong8(*c.wide);
        AddPage(b, {Short(kWidth, 1728), c.length});
        TempFile file(b.bytes());
        const Outcome o = Strip(file.path());
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.length, c.expected);
        EXPECT_EQ(o.width, c.expected == -1 ? -1 : 1728);
    }
}

// Of two entries with one tag, libtiff reads the first and ignores the other; a first ImageWidth or
// ImageLength that it takes no number from makes it refuse the directory. The report reads the same.
TEST(TiffTallest, TheFirstOfTwoEntriesWithOneTagCounts)
{
    // entries is a function of the builder so that the RATIONAL cases can append their 8 bytes
    // before the IFD that points at them.
    struct Case {
        const char* name;
        std::vector<Entry> (*entries)(Builder&);  // of the one page
        bool fine;
        SHORT length;
        SHORT width;
    } cases[] = {
        {"a width, then an ASCII one",
         [](Builder&) { return std::vector<Entry>{Short(kWidth, 1728), Entry{kWidth, 2, 1, 0}, Short(kLength, 1100)}; },
         false, 1100, 1728},
        {"a length, then a SHORT of two values",
         [](Builder&) {
             return std::vector<Entry>{Short(kWidth, 1728), Short(kLength, 1100), Entry{kLength, 3, 2, 1100}};
         },
         false, 1100, 1728},
        {"two widths",
         [](Builder&) { return std::vector<Entry>{Short(kWidth, 1728), Short(kWidth, 2048), Short(kLength, 1100)}; },
         false, 1100, 1728},
        {"a RATIONAL length, then a good one",
         [](Builder& b) {
             // The first ImageLength is a RATIONAL, so the directory is refused: both sizes are −1
             // although a good length follows.
             return std::vector<Entry>{Short(kWidth, 1728), Rational(kLength, b.AddRational(1100, 1)),
                                       Short(kLength, 1100)};
         },
         false, -1, -1},
        {"an SLONG width of -1, then a good one",
         [](Builder&) {
             // A first width of −1 as SLONG: the length still reports 1100, but the width is −1.
             return std::vector<Entry>{Entry{kWidth, 9, 1, 0xFFFFFFFFu}, Short(kWidth, 1728), Short(kLength, 1100)};
         },
         false, 1100, -1},
        {"fine, then normal resolution",
         [](Builder& b) {
             // Only the first YResolution counts: 196 first makes the page fine, and 98 first, in
             // the case below, does not.
             return std::vector<Entry>{Short(kWidth, 1728), Short(kLength, 2200),
                                       Rational(kYResolution, b.AddRational(196, 1)),
                                       Rational(kYResolution, b.AddRational(98, 1))};
         },
         true, 2200, 1728},
        {"normal, then fine resolution",
         [](Builder& b) {
             return std::vector<Entry>{Short(kWidth, 1728), Short(kLength, 2200),
                                       Rational(kYResolution, b.AddRational(98, 1)),
                                       Rational(kYResolution, b.AddRational(196, 1))};
         },
         false, 2200, 1728},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        AddPage(b, c.entries(b));
        TempFile file(b.bytes());
        const Outcome o = Strip(file.path());
        ASSERT_TRUE(o.ok) << o.error;
        EXPECT_EQ(o.fine, c.fine);
        EXPECT_EQ(o.length, c.length);
        EXPECT_EQ(o.width, c.width);
    }

    // The tallest page is found by the length libtiff reads.
    Builder b;
    // This page's length reads as 1100, not the later 2400, so the second page at 2200 is the
    // tallest and its width 2048 is reported.
    AddPage(b, {Short(kWidth, 1728), Short(kLength, 1100), Short(kLength, 2400)});
    AddPage(b, {Short(kWidth, 2048), Short(kLength, 2200)});
    TempFile file(b.bytes());
    const Outcome o = Strip(file.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.length, 2200);
    EXPECT_EQ(o.width, 2048);
}

TEST(TiffTallest, YResolutionOutsideTheFileIsNotFineAndNoFailure)
{
    // Offsets past this small file, near the top of the signed 32-bit range and at 2^31 and above.
    // Each must give not fine, success, and the 292 entry removed.
    for (DWORD offset : {0x00100000u, 0x7FFFFFFCu, 0x80000000u, 0xFFFFFFFFu}) {
        Builder b;
        AddPage(b, {Short(kWidth, 1728), Short(kLength, 2286), Rational(kYResolution, offset),
                    Long(kTagT4Options, 0)});
        TempFile file(b.bytes());
        const Outcome o = Strip(file.path());
        ASSERT_TRUE(o.ok) << offset;
        EXPECT_FALSE(o.fine) << offset;
        EXPECT_EQ(o.length, 2286);
        // The unreadable YResolution entry stays; only T4Options goes.
        EXPECT_EQ(Tags(ReadChain(file.Read()).ifds.at(0)), (std::vector<WORD>{kWidth, kLength, kYResolution}));
    }
}

// Empty IFDs before and after the one real page neither stop the walk nor replace the report.
TEST(TiffTallest, AnIfdWithoutEntriesIsWalkedButNeverReported)
{
    Builder b;
    AddPage(b, {});
    AddPage(b, {Short(kWidth, 1728), Short(kLength, 1100), Long(kTagT4Options, 0)});
    AddPage(b, {});
    TempFile file(b.bytes());
    const Outcome o = Strip(file.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.length, 1100);
    EXPECT_EQ(o.width, 1728);
    EXPECT_EQ(ReadChain(file.Read()).ifds.size(), 3u);
}

// ---- Hostile and broken files ----------------------------------------------------------------------------

struct Hostile {
    const char* name;
    Bytes (*build)();
    bool ok;
    // The error expected from the call; 0 where it succeeds.
    DWORD error;
    bool untouched;  // refused before any IFD was edited
};

// One page with a 292 entry between its dimensions. The bytes are returned so that a case can cut
// them.
Bytes Page292(Builder& b)
{
    AddPage(b, {Short(kWidth, 1728), Long(kTagT4Options, 0), Short(kLength, 1100)});
    return b.bytes();
}

// Too short gives ERROR_HANDLE_EOF, a wrong signature or an impossible layout ERROR_FILE_CORRUPT,
// big-endian and BigTIFF ERROR_NOT_SUPPORTED, offsets of 2^31 and above ERROR_NEGATIVE_SEEK, and
// counts of 32768 and more E_OUTOFMEMORY. Only files whose first IFD is sound but whose chain then
// fails are edited.
const Hostile kCorpus[] = {
    {"Empty", [] { return Bytes{}; }, false, ERROR_HANDLE_EOF, true},
    {"HeaderCutShort", [] { return Bytes{'I', 'I', 42, 0, 8, 0}; }, false, ERROR_HANDLE_EOF, true},
    {"NoIfdAtAll", [] { return Builder().bytes(); }, true, 0, true},
    {"NotATiff", [] { return Bytes{'%', 'P', 'D', 'F', 8, 0, 0, 0, 1, 0, 0x24, 1, 0, 0, 0, 0, 0, 0, 0, 0}; }, false,
     ERROR_FILE_CORRUPT, true},
    {"BigEndian",
     [] {
         // Offset 8, one entry 292 as a big-endian writer puts it; read little-endian it would point at
         // 134,217,728.
         return Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x24, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
     },
     false, ERROR_NOT_SUPPORTED, true},
    {"BigTiff", [] { return Bytes{'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}; }, false,
     ERROR_NOT_SUPPORTED, true},
    {"FirstIfdPastTheEnd",
     [] {
         Builder b;
         // The header points at 4096, but the file holds only 72 bytes.
         b.SetFirstIfdOffset(4096);
         b.AddBytes(64, 0);
         return b.bytes();
     },
     false, ERROR_HANDLE_EOF, true},
    {"IfdInsideTheHeader",
     [] {
         Builder b;
         Page292(b);
         // Offset 2 lays the IFD over the header itself, so the magic number 42 would be read as
         // its entry count.
         b.SetFirstIfdOffset(2);
         return b.bytes();
     },
     false, ERROR_FILE_CORRUPT, true},
    {"FirstIfdAt2To31",
     [] {
         Builder b;
         // An offset of 2^31 with nothing else in the file: the case expects ERROR_NEGATIVE_SEEK
         // rather than end of file.
         b.SetFirstIfdOffset(0x80000000u);
         return b.bytes();
     },
     false, ERROR_NEGATIVE_SEEK, true},
    {"NextIfdAt4G",
     [] {
         Builder b;
         const DWORD ifd = AddPage(b, {Long(kTagT4Options, 0)});
         // The first IFD is edited before the bad link is followed, so untouched is false.
         b.SetNextIfdOffset(ifd, 0xFFFFFFFFu);
         return b.bytes();
     },
     false, ERROR_NEGATIVE_SEEK, false},
    {"NextIfdPastTheEnd",
     [] {
         Builder b;
         const DWORD ifd = AddPage(b, {Long(kTagT4Options, 0), Short(kLength, 1100)});
         // 0x7FFFFFF0 is below 2^31, so this link fails as past the end rather than as a negative
         // seek.
         b.SetNextIfdOffset(ifd, 0x7FFFFFF0u);
         return b.bytes();
     },
     false, ERROR_HANDLE_EOF, false},
    {"Count32768",
     [] {
         Builder b;
         // A count of 32768 claims 12 × 32768 = 393,216 bytes of entries in a 66-byte file. The
         // case expects E_OUTOFMEMORY and the file untouched.
         b.SetCount(AddPage(b, {Long(kTagT4Options, 0)}), 0x8000);
         return b.bytes();
     },
     false, static_cast<DWORD>(E_OUTOFMEMORY), true},
    {"Count65535",
     [] {
         Builder b;
         b.SetCount(AddPage(b, {Long(kTagT4Options, 0)}), 0xFFFF);
         return b.bytes();
     },
     false, static_cast<DWORD>(E_OUTOFMEMORY), true},
    {"BodyCutShort",
     [] {
         Builder b;
         // Ten entries need 2 + 120 + 4 bytes from offset 48, far past the 78-byte file.
         b.SetCount(AddPage(b, {Long(kTagT4Options, 0), Short(kLength, 1100)}), 10);
         return b.bytes();
     },
     false, ERROR_HANDLE_EOF, true},
    {"NextOffsetCutShort",
     [] {
         Builder b;
         Bytes bytes = Page292(b);
         // Dropping two bytes cuts the last next-IFD offset in half.
         bytes.resize(bytes.size() - 2);
         return bytes;
     },
     false, ERROR_HANDLE_EOF, true},
    {"IfdLoopsToItself",
     [] {
         Builder b;
         const DWORD ifd = AddPage(b, {Long(kTagT4Options, 0), Short(kLength, 1100)});
         // The IFD names itself as next: it is edited once, and then the loop is found.
         b.SetNextIfdOffset(ifd, ifd);
         return b.bytes();
     },
     false, ERROR_FILE_CORRUPT, false},
    {"IfdLoopsBackToTheFirst",
     [] {
         Builder b;
         const DWORD first = AddPage(b, {Long(kTagT4Options, 0), Short(kLength, 1100)});
         const DWORD second = AddPage(b, {Short(kLength, 2200), Long(kTagT4Options, 0)});
         // The second page links back to the first, closing a loop of two.
         b.SetNextIfdOffset(second, first);
         return b.bytes();
     },
     false, ERROR_FILE_CORRUPT, false},
};

class HostileFile : public testing::TestWithParam<Hostile> {};

// Whatever the outcome, only bytes of the file's own IFDs may change, and files refused early must
// not change at all.
TEST_P(HostileFile, FailsClearlyAndWritesOnlyItsOwnIfds)
{
    const Hostile& h = GetParam();
    const Bytes before = h.build();
    TempFile file(before);
    const Outcome o = Strip(file.path());
    EXPECT_EQ(o.ok, h.ok);
    EXPECT_EQ(o.error, h.error);
    const Bytes after = file.Read();
    ExpectOnlyIfdsChanged(before, after);
    if (h.untouched) {
        EXPECT_EQ(after, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Tiff, HostileFile, testing::ValuesIn(kCorpus),
                         [](const testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

TEST(TiffHostile, ALoopingChainIsWalkedOnceEachIfdEdited)
{
    Builder b;
    // The first page has two 292 entries and the second one; the second page then links back to
    // the first.
    const DWORD first = AddPage(b, {Long(kTagT4Options, 0), Short(kLength, 1100), Long(kTagT4Options, 0)});
    const DWORD second = AddPage(b, {Short(kLength, 2200), Long(kTagT4Options, 0), Short(kWidth, 1728)});
    b.SetNextIfdOffset(second, first);
    TempFile file(b.bytes());
    ASSERT_FALSE(Strip(file.path()).ok);
    const Bytes after = file.Read();
    // Both IFDs lost their tag 292 before the loop was seen, and the loop itself is still there.
    const Chain chain = ReadChain(after);
    EXPECT_FALSE(chain.ok);
    ASSERT_EQ(chain.ifds.size(), 2u);
    EXPECT_EQ(Tags(chain.ifds[0]), (std::vector<WORD>{kLength}));
    EXPECT_EQ(Tags(chain.ifds[1]), (std::vector<WORD>{kLength, kWidth}));
    // The link back is left as it was.
    EXPECT_EQ(chain.ifds[1].next, first);
}

TEST(TiffHostile, ManyPagesChainedOutOfFileOrder)
{
    // 300 pages whose chain jumps back and forth through the file; then the same with the last page
    // leading back to one in the middle.
    constexpr int kPages = 300;
    Builder b;
    std::vector<DWORD> offsets;
    // Page i is 1000 + i tall, so the tallest is the last one built, 1299, wherever it falls in
    // the chain.
    for (int i = 0; i < kPages; ++i)
        offsets.push_back(AddPage(b, {Short(kLength, static_cast<WORD>(1000 + i)), Long(kTagT4Options, 0)}));
    std::vector<DWORD> order;
    for (int i = 0; i < kPages; ++i)
        order.push_back(offsets[(i * 7) % kPages]);  // 7 and 300 share no factor: every page once
    b.SetFirstIfdOffset(order.front());
    // Each link is patched in place: order[1] is page 7, and order[43] is page 1, since 301 % 300
    // is 1.
    for (int i = 0; i + 1 < kPages; ++i)
        b.SetNextIfdOffset(order[i], order[i + 1]);
    // The last in the chain, page 299 × 7 % 300 = 293, ends it.
    b.SetNextIfdOffset(order.back(), 0);

    TempFile file(b.bytes());
    const Outcome o = Strip(file.path());
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_EQ(o.length, 1000 + kPages - 1);
    const Chain chain = ReadChain(file.Read());
    ASSERT_TRUE(chain.ok);
    ASSERT_EQ(chain.ifds.size(), static_cast<std::size_t>(kPages));
    for (const Ifd& ifd : chain.ifds)
        EXPECT_EQ(Tags(ifd), std::vector<WORD>{kLength});

    // Page 293 now points at order[150], which is page 1050 % 300 = 150, closing a loop over the
    // second half of the chain.
    b.SetNextIfdOffset(order.back(), order[kPages / 2]);
    // b still holds every 292 entry, so the file is reset to the unedited pages before the looped
    // run.
    file.Write(b.bytes());
    const Outcome looped = Strip(file.path());
    EXPECT_FALSE(looped.ok);
    EXPECT_EQ(looped.error, static_cast<DWORD>(ERROR_FILE_CORRUPT));
    ExpectOnlyIfdsChanged(b.bytes(), file.Read());
}

// ---- The look before the connection ------------------------------------------------------------------

// A document has a page when one of its directories has both ImageWidth and ImageLength; one whose
// directories have none such (or that has no directory) has none. Whatever stops the walk is left to
// StripTiffTag, which reports it in its place.
TEST(TiffLook, TellsADocumentWithoutAPageFromItsDirectories)
{
    struct Case {
        std::string name;
        Bytes content;
        TiffPages expected;
    };
    // "first IFD past the end" names offset 4096 (bytes 0 and 16, low byte first). A walk that
    // ends cleanly without a page is None; a loop, an unreadable header or an unreachable IFD is
    // CannotTell.
    std::vector<Case> cases = {
        {"header only", Builder().bytes(), TiffPages::None},
        {"header only, trailing bytes", {'I', 'I', 42, 0, 0, 0, 0, 0, 1, 0, 0, 0}, TiffPages::None},
        {"one directory without entries", [] { Builder b; b.AddIfd({}); return b.bytes(); }(), TiffPages::None},
        {"directories with one dimension each",
         [] {
             Builder b;
             b.AddIfd({Short(kWidth, 1728)});
             b.AddIfd({Short(kLength, 1100)});
             b.AddIfd({Long(kTagT4Options, 0)});
             return b.bytes();
         }(),
         TiffPages::None},
        {"a width of a type libtiff does not take", [] { Builder b; b.AddIfd({Short(kLength, 1100), Entry{kWidth, 2, 1, 1728}}); return b.bytes(); }(),
         TiffPages::None},
        {"one page", [] { Builder b; return Page292(b); }(), TiffPages::Some},
        {"a page after an empty directory",
         [] {
             Builder b;
             b.AddIfd({});
             return Page292(b);
         }(),
         TiffPages::Some},
        {"first IFD past the end", {'I', 'I', 42, 0, 0, 16, 0, 0}, TiffPages::CannotTell},
        {"a loop of directories without a page",
         [] {
             Builder b;
             const DWORD first = b.AddIfd({});
             const DWORD second = b.AddIfd({Short(kWidth, 1728)});
             b.SetNextIfdOffset(second, first);
             return b.bytes();
         }(),
         TiffPages::CannotTell},
        {"empty", {}, TiffPages::CannotTell},
        {"header cut short", {'I', 'I', 42, 0, 0, 0}, TiffPages::CannotTell},
        {"not a TIFF", {'%', 'P', 'D', 'F', 0, 0, 0, 0}, TiffPages::CannotTell},
        {"big-endian", {'M', 'M', 0, 42, 0, 0, 0, 0}, TiffPages::CannotTell},
    };
    // A dimension held twice, the good entry and one libtiff takes no number from: libtiff reads the first
    // entry of a tag and ignores the later ones, and refuses the directory when the first is unusable.
    const struct {
        const char* name;
        Entry (*entry)(Builder&, WORD tag);
    } unusable[] = {
        {"ASCII", [](Builder&, WORD tag) { return Entry{tag, 2, 1, 0}; }},
        {"RATIONAL", [](Builder& b, WORD tag) { return Rational(tag, b.AddRational(1728, 1)); }},
        {"SLONG of -1", [](Builder&, WORD tag) { return Entry{tag, 9, 1, 0xFFFFFFFFu}; }},
        {"SHORT of no value", [](Builder&, WORD tag) { return Entry{tag, 3, 0, 1728}; }},
        {"SHORT of two values", [](Builder&, WORD tag) { return Entry{tag, 3, 2, 1728}; }},
    };
    // Each unusable entry, for each dimension, in two orders: the good entry first, which counts,
    // so Some; or the unusable one first, which refuses the directory, so None. Five entries, two
    // tags and two orders add twenty cases.
    for (const auto& u : unusable) {
        for (WORD tag : {kWidth, kLength}) {
            for (bool goodFirst : {true, false}) {
                Builder b;
                // Made before the IFD, so a RATIONAL's 8 bytes land ahead of the directory.
                const Entry twin = u.entry(b, tag);
                std::vector<Entry> entries;
                for (WORD t : {kWidth, kLength}) {
                    const Entry good = Short(t, t == kWidth ? 1728 : 1100);
                    if (t != tag)
                        entries.push_back(good);
                    else if (goodFirst)
                        entries.insert(entries.end(), {good, twin});
                    else
                        entries.insert(entries.end(), {twin, good});
                }
                b.AddIfd(entries);
                cases.push_back({std::string(tag == kWidth ? "width" : "length") +
                                     (goodFirst ? ", then one as " : " as ") + u.name +
                                     (goodFirst ? "" : ", then a good one"),
                                 b.bytes(), goodFirst ? TiffPages::Some : TiffPages::None});
            }
        }
    }
    // LookForPages only reads: every file must come back as written.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.content);
        EXPECT_EQ(LookForPages(file.path().c_str()), c.expected);
        EXPECT_EQ(file.Read(), c.content);
    }
    // A path that cannot be opened and a null path both give CannotTell.
    EXPECT_EQ(LookForPages(L"C:\\no such folder\\fax.tif"), TiffPages::CannotTell);
    EXPECT_EQ(LookForPages(nullptr), TiffPages::CannotTell);
}

// ---- Opening the file ------------------------------------------------------------------------------------

TEST(TiffOpen, MissingFileAndNoName)
{
    Outcome o{};
    o.ok = StripTiffTag(L"C:\\no such folder\\fax.tif", kTagT4Options, o.fine, o.length, o.width, o.error);
    EXPECT_FALSE(o.ok);
    // The folder itself is missing, so Windows reports the path rather than the file as not found.
    EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // Non-zero values in every field, so the null-path call must set fine to false and both sizes
    // to −1 itself.
    o = {true, 7, true, 5, 5};
    o.ok = StripTiffTag(nullptr, kTagT4Options, o.fine, o.length, o.width, o.error);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(o.fine);
    EXPECT_EQ(o.length, -1);
    EXPECT_EQ(o.width, -1);
}

TEST(TiffOpen, KeepsOthersOutWhileEditing)
{
    // The edit holds the file without sharing; once done it has released it.
    Builder b;
    TempFile file(Page292(b));
    ASSERT_TRUE(Strip(file.path()).ok);
    // Share mode 0 succeeds only if no other handle to the file is open, so this shows the strip
    // closed its own.
    tolvane::unique_file f(CreateFileW(file.path().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(f) << GetLastError();
}

// GetModuleFileNameW with a null module gives the running executable's path; everything after its
// last backslash is replaced by name.
std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring s(path, n);
    return s.substr(0, s.find_last_of(L'\\') + 1) + name;
}

TEST(TiffOpen, FailsWithSharingViolationWhileAnotherProcessHoldsTheFile)
{
    Builder b;
    const Bytes before = Page292(b);
    TempFile file(before);
    // The process id keeps these event names apart from those of any other test process.
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    const std::wstring readyName = L"TolvaneTiffHeld" + tag;
    const std::wstring releaseName = L"TolvaneTiffRelease" + tag;
    tolvane::unique_handle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
    tolvane::unique_handle release(CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str()));
    ASSERT_TRUE(ready && release);

    std::wstring command = L"\"" + BesideThisProgram(L"tiff_hold_file.exe") + L"\" \"" + file.path() + L"\" " +
                           readyName + L" " + releaseName;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << GetLastError();
    tolvane::unique_handle process(pi.hProcess);
    tolvane::unique_handle thread(pi.hThread);
    HANDLE waits[] = {ready.get(), process.get()};
    // The holder's process handle is in the wait too, so its early exit ends the wait. Only the
    // ready event, at index 0, means the file is held.
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 10000), WAIT_OBJECT_0) << "the holder did not open the file";

    const Outcome o = Strip(file.path());
    // Released before waiting for the holder to exit, which would otherwise sit out its 30-second
    // wait.
    SetEvent(release.get());
    EXPECT_EQ(WaitForSingleObject(process.get(), 10000), WAIT_OBJECT_0);

    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(o.length, -1);
    // The refused file keeps every byte.
    EXPECT_EQ(file.Read(), before);
}

}  // namespace
