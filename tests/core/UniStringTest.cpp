/*
 * Exercises UniString's storage, its decoding from byte charsets, its encoding back to bytes, and
 * its text operations. The CharAt checks show the layout. Slot 0 holds the length, capped at 511.
 * Slots 1..Length hold the units, and slot Length+1 holds a terminating zero; operator[] is
 * likewise one-based. Decode fills a UniConversionReport with Complete and Used. ToBytes gives a
 * zero-terminated array, and ToByteString fills a std::string. The missing-table case runs under
 * FreshConverters so that no cached converter survives the hidden resource.
 */
#include "UniTestSupport.h"

#include "resources/ResourceRegistry.h"

#include <string>
#include <vector>

namespace {

// Fails the running test if ToByteString returns false, but still returns whatever bytes were
// written.
std::string Bytes(const UniString& s, int32_t charset, UniConversionReport* report = nullptr) {
    std::string out;
    EXPECT_TRUE(s.ToByteString(charset, out, report));
    return out;
}

// --- Storage and indexes -----------------------------------------------------

TEST(UniString, LengthWordIsCappedAt511AndIndexesAreChecked) {
    // With 600 units, slot 0 reads 511, slot 601 is the terminating zero, and 602 is out of range.
    const UniString longText = FromUnits(std::u16string(600, u'x'));
    EXPECT_EQ(longText.Length(), 600);
    EXPECT_EQ(longText.CharAt(0), 511);
    EXPECT_EQ(longText.CharAt(601), 0);
    EXPECT_THROW(longText.CharAt(602), UniIndexError);
    EXPECT_THROW(longText.CharAt(-1), UniIndexError);

    const UniString shortText = FromUnits(std::u16string(20, u'x'));
    EXPECT_EQ(shortText.CharAt(0), 20);
    EXPECT_EQ(shortText.CharAt(1), u'x');

    // An empty string has no slots at all, so even 0 and 1 throw.
    const UniString empty;
    EXPECT_THROW(empty.CharAt(0), UniIndexError);
    EXPECT_THROW(empty.CharAt(1), UniIndexError);
}

TEST(UniString, WritableIndexChangesOneUnitAndRefusesBadIndexes) {
    UniString s(u"abc");
    s[2] = u'X';
    EXPECT_EQ(Units(s), u"aXc");
    // A refused index leaves the text unchanged.
    EXPECT_THROW(s[5], UniIndexError);
    EXPECT_EQ(Units(s), u"aXc");
    UniString empty;
    EXPECT_THROW(empty[0], UniIndexError);
}

TEST(UniString, CopiesAreDeepAndAssignmentFollowsTheSource) {
    UniString a(u"hello");
    UniString b(a);
    b[1] = u'J';
    EXPECT_EQ(Units(a), u"hello");
    b = a;
    EXPECT_EQ(b, a);
    b = b; // self-assignment keeps the text
    EXPECT_EQ(Units(b), u"hello");
    b = UniString(u"hi");
    EXPECT_EQ(Units(b), u"hi");
    // After assignment the length slot follows the new text: 2.
    EXPECT_EQ(b.CharAt(0), 2);
    b = UniString();
    EXPECT_TRUE(b.IsEmpty());
    // Assigning an empty string drops the slots, so CharAt(0) throws as it does on a
    // default-constructed string.
    EXPECT_THROW(b.CharAt(0), UniIndexError);
}

TEST(UniString, OneUnitConstructorKeepsAZeroUnit) {
    // A zero unit passed here still counts as one unit of text, and UTF-8 encoding emits one zero
    // byte for it.
    const UniString zero(UniChar(0));
    EXPECT_EQ(zero.Length(), 1);
    EXPECT_EQ(zero.CharAt(1), 0);
    EXPECT_EQ(Bytes(zero, kCharsetUTF8), std::string(1, '\0'));
}

// --- Decoding ---------------------------------------------------------------

TEST(UniString, Utf8DecodingStopsAtTheFirstBadSequence) {
    // Two- and three-byte sequences decode, and an encoded surrogate is accepted as unit D800.
    // Overlong forms, four-byte sequences, a truncated sequence and a stray continuation byte all
    // end decoding, keeping what came before. A byte-order mark stays in as U+FEFF.
    struct Case {
        const char* Bytes;
        std::u16string Units;
    } cases[] = {
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xED\xA0\x80", std::u16string(1, char16_t(0xD800))},
        {"A\xC0\x80"
         "B",
         u"A"},
        {"A\xE0\x80\x80", u"A"},
        {"A\xF0\x9F\x98\x80", u"A"},
        {"A\xC3", u"A"},
        {"\x80", u""},
        {"\xEF\xBB\xBFx", u"\uFEFFx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Units(UniString(c.Bytes, kCharsetUTF8)), c.Units) << c.Bytes;
}

// Used counts the input bytes consumed. A zero byte or zero unit ends decoding and marks it
// incomplete. In UCS2, "A\0B\0C" stops with Used 4 because the lone 'C' is not a whole unit. The
// default charset maps 0x80 to U+20AC. Charset 9 consumes nothing, but empty input under it still
// counts as complete.
TEST(UniString, CountedDecodingReportsWhereItStopped) {
    struct Case {
        std::string Bytes;
        int32_t Charset;
        std::u16string Units;
        bool Complete;
        int64_t Used;
    } cases[] = {
        {"ab\xC3\xA9", kCharsetUTF8, u"ab\u00E9", true, 4},
        {"ab\xF0\x9F\x98\x80z", kCharsetUTF8, u"ab", false, 2},
        {std::string("ab\0c", 4), kCharsetUTF8, u"ab", false, 2},
        {std::string("ab\0c", 4), kCharsetISO8859_1, u"ab", false, 2},
        {std::string("A\0B\0C", 5), kCharsetUCS2, u"AB", false, 4},
        {std::string("A\0\0\0B\0", 6), kCharsetUCS2, u"A", false, 2},
        {"\x80x", kCharsetDefault, u"\u20ACx", true, 2},
        {"abc", 9, u"", false, 0},
        {"", 9, u"", true, 0},
    };
    for (const auto& c : cases) {
        UniConversionReport report;
        const UniString s = UniString::Decode(c.Bytes, c.Charset, &report);
        EXPECT_EQ(Units(s), c.Units) << c.Bytes;
        EXPECT_EQ(report.Complete, c.Complete) << c.Bytes;
        EXPECT_EQ(report.Used, c.Used) << c.Bytes;
    }
}

TEST(UniString, Ucs2BytesAreLowByteFirstUpToAZeroUnit) {
    const char text[] = {'A', 0, 'B', 0x20, 0, 0};
    // Bytes 'B',0x20 form unit 0x2042 low byte first, and the zero pair ends the text.
    EXPECT_EQ(Units(UniString(text, kCharsetUCS2)), u"A\u2042");
}

TEST(UniString, UnknownSetsAndEmptyTextsGiveEmpty) {
    // Charsets 6 and -2 are unknown, and null pointers of either type give empty text rather than
    // a failure.
    EXPECT_TRUE(UniString("abc", 6).IsEmpty());
    EXPECT_TRUE(UniString("abc", -2).IsEmpty());
    EXPECT_TRUE(UniString("", kCharsetUTF8).IsEmpty());
    EXPECT_TRUE(UniString(static_cast<const char*>(nullptr), kCharsetUTF8).IsEmpty());
    EXPECT_TRUE(UniString(static_cast<const UniChar*>(nullptr)).IsEmpty());
}

TEST(UniString, IntegerConstructorWritesDecimalText) {
    EXPECT_EQ(Units(UniString(13, kCharsetUTF8)), u"13");
    EXPECT_EQ(Units(UniString(-5, kCharsetDefault)), u"-5");
    // The lowest int32 value is written whole; the charset argument only has to be known, and 9
    // gives empty.
    EXPECT_EQ(Units(UniString(-2147483647 - 1, kCharsetUCS2)), u"-2147483648");
    EXPECT_TRUE(UniString(13, 9).IsEmpty());
}

// --- Encoding ---------------------------------------------------------------

TEST(UniString, EncodesUtf8AndUcs2) {
    EXPECT_EQ(Bytes(UniString(u"\u20AC"), kCharsetUTF8), "\xE2\x82\xAC");
    // A lone surrogate encodes as three bytes, matching what the decoder accepts.
    EXPECT_EQ(Bytes(UniString(UniChar(0xD800)), kCharsetUTF8), "\xED\xA0\x80");
    // 0x7FF is the last two-byte unit and 0x800 the first three-byte unit.
    EXPECT_EQ(Bytes(UniString(u"a\u00E9\u07FF\u0800"), kCharsetUTF8),
              "a\xC3\xA9\xDF\xBF\xE0\xA0\x80");
    EXPECT_EQ(Bytes(UniString(u"AB"), kCharsetUCS2), std::string("A\0B\0", 4));

    // The arrays carry one zero byte after the text.
    const auto ucs2 = UniString(u"AB").ToBytes(kCharsetUCS2);
    ASSERT_TRUE(ucs2);
    EXPECT_EQ(std::string(ucs2.get(), 5), std::string("A\0B\0\0", 5));
    const auto utf8 = UniString(u"\u20AC").ToBytes(kCharsetUTF8);
    ASSERT_TRUE(utf8);
    EXPECT_EQ(std::string(utf8.get(), 4), std::string("\xE2\x82\xAC\0", 4));
}

TEST(UniString, EveryUnitSurvivesUtf8AndUcs2RoundTrips) {
    // Covers units 1..FFFF, lone surrogates included; 0 is left out because a zero unit would end
    // decoding.
    std::u16string all;
    for (uint32_t u = 1; u <= 0xFFFF; ++u)
        all += static_cast<char16_t>(u);
    const UniString s = FromUnits(all);
    EXPECT_EQ(UniString::Decode(Bytes(s, kCharsetUTF8), kCharsetUTF8), s);
    EXPECT_EQ(UniString::Decode(Bytes(s, kCharsetUCS2), kCharsetUCS2), s);
}

TEST(UniString, UnknownSetGivesNoArrayExceptForEmptyText) {
    UniConversionReport report;
    // An unknown charset gives a null array and an incomplete report, yet empty text still gets a
    // one-byte array holding zero.
    EXPECT_FALSE(UniString(u"x").ToBytes(6, &report));
    EXPECT_FALSE(report.Complete);
    const auto empty = UniString().ToBytes(6);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], '\0');
}

TEST(UniString, TableEncodingStopsAtTheFirstUnmappableUnitAndSaysSo) {
    UniConversionReport report;
    // Encoding stops at the unmappable U+0100; Used counts the one unit converted, and the array
    // is still zero-terminated.
    const auto bytes = UniString(u"A\u0100B").ToBytes(kCharsetISO8859_1, &report);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes.get(), 2), std::string("A\0", 2));
    EXPECT_FALSE(report.Complete);
    EXPECT_EQ(report.Used, 1);

    std::string whole;
    // Both é and € map in this table, so all three units convert.
    ASSERT_TRUE(UniString(u"A\u00E9\u20AC").ToByteString(kCharsetISO8859_1, whole, &report));
    EXPECT_EQ(whole, "A\xE9\x80");
    EXPECT_TRUE(report.Complete);
    EXPECT_EQ(report.Used, 3);
}

class UniStringMissingTable : public FreshConverters {};

TEST_F(UniStringMissingTable, SetWithoutTableGivesEmptyAndNoArray) {
    // Hides the "CS_MacRoman" resource for this scope. With the table gone, decoding and encoding
    // in that set behave like an unknown charset.
    resources::ScopedResourceOverride hidden("CS_MacRoman", std::nullopt);
    UniConversionReport report;
    EXPECT_TRUE(UniString::Decode("abc", kCharsetMacRoman, &report).IsEmpty());
    EXPECT_FALSE(report.Complete);
    EXPECT_TRUE(UniString("abc", kCharsetMacRoman).IsEmpty());
    EXPECT_FALSE(UniString(u"abc").ToBytes(kCharsetMacRoman));
    const auto empty = UniString().ToBytes(kCharsetMacRoman);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty[0], '\0');
}

// --- Operations ---------------------------------------------------------------

TEST(UniString, ToIntReadsDecimalAndLowerCaseHex) {
    // Traced: "1-2" reads 12 and "0X1F" reads 1, since only a lower-case x after 0 starts hex.
    // "4294967297" wraps to 1, which is 2^32 + 1. "\t-0x10" reads -10 because hex is not
    // recognised after the sign.
    struct Case {
        const char16_t* Text;
        int32_t Value;
    } cases[] = {
        {u" 42 ", 42}, {u"-17", -17},      {u"1-2", 12},      {u"+5", 5},
        {u"0x1f", 31}, {u"0x1F", 31},      {u"0X1F", 1},      {u"", 0},
        {u"abc", 0},   {u"4294967297", 1}, {u"\t-0x10", -10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UniString(c.Text).ToInt(), c.Value) << UniString(c.Text).Length();
}

TEST(UniString, TrimRemovesXmlWhiteSpaceOnly) {
    // Only space, tab, CR and LF are trimmed; U+00A0 is kept.
    EXPECT_TRUE(UniString(u" \t \r\n ").Trim().IsEmpty());
    EXPECT_EQ(Units(UniString(u"\u00A0x ").Trim()), u"\u00A0x");
    EXPECT_EQ(Units(UniString(u"\n a b\t").Trim()), u"a b");
}

// Start is one-based and clamped up to 1, so {-5, 2} gives "ab". A start past the end, or a count
// of zero or less, gives empty. An INT32_MAX count does not overflow: {5, 2147483647} gives "e".
TEST(UniString, MidClampsStartAndCount) {
    const UniString s(u"abcde");
    struct Case {
        int32_t Start, Count;
        const char16_t* Result;
    } cases[] = {
        {2, 3, u"bcd"}, {0, 2, u"ab"}, {4, 10, u"de"}, {6, 1, u""},
        {2, -1, u""},   {1, 0, u""},   {-5, 2, u"ab"}, {5, 2147483647, u"e"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Units(s.Mid(c.Start, c.Count)), c.Result) << c.Start << "," << c.Count;
}

TEST(UniString, SearchesAreOneBasedWithOptionalAsciiFolding) {
    // Positions are one-based and -1 means not found, including for an empty pattern; folding,
    // when asked for, covers only a..z.
    EXPECT_EQ(UniString(u"abcabc").IndexOf(UniString(u"ca"), false), 3);
    EXPECT_EQ(UniString(u"ABC").IndexOf(UniString(u"bc"), true), 2);
    EXPECT_EQ(UniString(u"ABC").IndexOf(UniString(u"bc"), false), -1);
    EXPECT_EQ(UniString(u"ab").IndexOf(UniString(u"abc"), false), -1);
    EXPECT_EQ(UniString(u"ab").IndexOf(UniString(), false), -1);
    EXPECT_EQ(UniString(u"\u00E9\u00C9").IndexOfChar(u'\u00C9', true), 2); // no folding beyond a..z
    EXPECT_EQ(UniString(u"xYz").IndexOfChar(u'y', true), 2);
    EXPECT_EQ(UniString().IndexOfChar(u'y', true), -1);
}

TEST(UniString, ReplaceGoesLeftToRightAndNeverRescans) {
    // After each match the scan resumes past the inserted text, so "aaa" gives "ba" and replacing
    // "a" with "aa" ends at "aaaa" rather than looping.
    EXPECT_EQ(Units(UniString(u"aaa").Replace(UniString(u"aa"), UniString(u"b"), false)), u"ba");
    EXPECT_EQ(Units(UniString(u"aa").Replace(UniString(u"a"), UniString(u"aa"), false)), u"aaaa");
    EXPECT_EQ(Units(UniString(u"xAy").Replace(UniString(u"a"), UniString(u"bb"), true)), u"xbby");
    EXPECT_EQ(Units(UniString(u"xAy").Replace(UniString(u"a"), UniString(u"bb"), false)), u"xAy");
    EXPECT_EQ(Units(UniString(u"abc").Replace(UniString(u"abc"), UniString(), false)), u"");
}

TEST(UniString, UpperCaseAndEqualityAreAsciiAndExact) {
    // Only a..z change case, and equality compares units exactly; a default string equals an empty
    // literal.
    EXPECT_EQ(Units(UniString(u"az\u00E9AZ{").UpperCase()), u"AZ\u00E9AZ{");
    EXPECT_NE(UniString(u"a"), UniString(u"A"));
    EXPECT_EQ(UniString(), UniString(u""));
}

TEST(UniString, CopyingOperationsStopAtAZeroUnit) {
    UniString s(u"ab cd");
    s[3] = 0; // "ab\0cd"
    EXPECT_EQ(s.Length(), 5);
    // Appending an empty right side copies only up to the zero unit, leaving "ab".
    EXPECT_EQ(Units(s + UniString()), u"ab");
    EXPECT_EQ(Units(s.UpperCase()), u"AB");
    // From position 2 the copy meets the zero unit at 3, so only "b" comes back.
    EXPECT_EQ(Units(s.Mid(2, 3)), u"b");
    EXPECT_EQ((s + UniString(u"!")).Length(), 6); // a non-empty right side keeps everything
}

TEST(UniString, AppendsBuildLongTextsWhole) {
    UniString text;
    std::u16string expected;
    // 200000 single-unit appends, then an append of the text to itself, which must read the source
    // whole while it grows.
    for (int i = 0; i < 200000; ++i) {
        const char16_t unit = static_cast<char16_t>(u'a' + i % 26);
        text.Append(unit);
        expected += unit;
    }
    text += text;
    expected += expected;
    EXPECT_EQ(text.Length(), 400000);
    EXPECT_EQ(Units(text), expected);
    // The length slot stays capped at 511, and slot 400001 is the terminator.
    EXPECT_EQ(text.CharAt(0), 511);
    EXPECT_EQ(text.CharAt(400001), 0);
}

} // namespace
