/*
 * Exercises UniConverter and the charset helpers built on it. Tables are made by Table as
 * little-endian 16-bit words and loaded through LoadTableData; ToUnits and ToByteSeq then drive
 * BytesToUnicode and UnicodeToBytes on a nine-slot zeroed buffer, with a room of 8 unless given.
 * The loader tests check which entries survive malformed tables, and the matching tests how
 * entries are chosen and how offsets and output room apply. The cache tests use the
 * FreshConverters fixture with GetConverter, UniString and UniConversionReport on the shipped
 * tables, and CharsetFromName closes with name lookup.
 */
#include "UniTestSupport.h"

#include "platform/os/Codepage.h"
#include "resources/ResourceRegistry.h"

#include <string>
#include <vector>

namespace {

// A table in the resource format: 16-bit words, low byte first.
std::vector<unsigned char> Table(std::initializer_list<uint16_t> words) {
    // Each word goes out low byte first, so 0x00FF becomes FF 00 and n words make 2n bytes.
    std::vector<unsigned char> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<unsigned char>(w & 0xFF));
        bytes.push_back(static_cast<unsigned char>(w >> 8));
    }
    return bytes;
}

// Walks the entries from FirstEntry through Next; a converter that loaded nothing counts 0.
int EntryCount(const UniConverter& conv) {
    int n = 0;
    for (const UniConverterEntry* e = conv.FirstEntry(); e; e = e->Next)
        ++n;
    return n;
}

// Converts the start of `bytes`; answers the units produced and sets `used`.
std::u16string ToUnits(const UniConverter& conv, const std::string& bytes, int32_t& used,
                       int32_t room = 8) {
    // One slot more than the default room, zero-filled; when the call consumed nothing the helper
    // answers an empty string.
    UniChar out[9] = {};
    used = conv.BytesToUnicode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                               out, room);
    return used ? std::u16string(out, static_cast<size_t>(room)) : std::u16string();
}

std::string ToByteSeq(const UniConverter& conv, const std::u16string& units, int32_t& used,
                      int32_t room = 8) {
    unsigned char out[9] = {};
    // The same shape the other way: used is what UnicodeToBytes returns, and zero gives an empty
    // string.
    used = conv.UnicodeToBytes(units.data(), units.size(), out, room);
    return used ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(room))
                : std::string();
}

// --- The loader -------------------------------------------------------------

TEST(UniConverterLoader, ReadsTheDocumentedLatin1Table) {
    // One range entry 00..FF <-> U+0000..U+00FF, then the end word: 16 bytes.
    const auto table = Table({2, 1, 1, 0x00, 0x0000, 0xFF, 0x00FF, 0});
    // Eight words of two bytes each.
    ASSERT_EQ(table.size(), 16u);
    UniConverter conv;
    ASSERT_TRUE(conv.LoadTableData(kCharsetISO8859_1, table.data(), table.size()));
    EXPECT_EQ(conv.Charset(), kCharsetISO8859_1);
    int32_t used = 0;
    // The byte converts to one unit and consumes one byte; U+0100 lies past the range, so nothing
    // is written and used is 0.
    EXPECT_EQ(ToUnits(conv, "\xE9", used), u"\u00E9");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(ToByteSeq(conv, u"\u00FF", used), "\xFF");
    EXPECT_EQ(ToByteSeq(conv, u"\u0100", used), "");
    EXPECT_EQ(used, 0);
    EXPECT_EQ(ToUnits(conv, std::string(1, '\0'), used), u""); // a zero byte ends the text
    EXPECT_EQ(used, 0);
}

TEST(UniConverterLoader, RefusesTablesOfSixBytesOrFewer) {
    // Three words make six bytes, a size LoadTableData turns down; the converter keeps no entries.
    const auto table = Table({1, 1, 1});
    UniConverter conv;
    EXPECT_FALSE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
    EXPECT_EQ(conv.FirstEntry(), nullptr);
}

TEST(UniConverterLoader, StopsAtTheEndWordAndSkipsUnknownKinds) {
    struct Case {
        const char* Name;
        std::vector<unsigned char> Bytes;
        int Entries;
    } cases[] = {
        {"end word first", Table({0, 1, 1, 1, 0x41, 0x41}), 0},
        {"kind 7 skipped", Table({7, 1, 1, 1, 0x41, 0x41, 0}), 1},
        {"entries after the end word ignored", Table({1, 1, 1, 0x41, 0x41, 0, 1, 1, 1, 0x42, 0x42}),
         1},
        {"no end word", Table({1, 1, 1, 0x41, 0x41, 1, 1, 1, 0x42, 0x42}), 2},
        {"truncated entry keeps those before", Table({1, 1, 1, 0x41, 0x41, 1, 1, 2, 0x42, 0x42}),
         1},
        {"truncated range", Table({1, 1, 1, 0x41, 0x41, 2, 1, 1, 0x42, 0x42, 0x43}), 1},
        {"odd trailing byte ignored",
         [] {
             auto t = Table({1, 1, 1, 0x41, 0x41});
             t.push_back(2);
             return t;
         }(),
         1},
    };
    // LoadTableData answers true for every one of these tables; only the number of entries kept
    // differs, as Entries gives it.
    for (const auto& c : cases) {
        UniConverter conv;
        EXPECT_TRUE(conv.LoadTableData(kCharsetMacRoman, c.Bytes.data(), c.Bytes.size())) << c.Name;
        EXPECT_EQ(EntryCount(conv), c.Entries) << c.Name;
    }
}

// Counts outside 1..8 would make the reader index past its 8-slot lists, or
// step backwards; the loader stops there and keeps what it read before.
TEST(UniConverterLoader, StopsAtACountOutsideOneToEight) {
    const struct {
        uint16_t Kind, N, M;
    } bad[] = {{1, 0, 1},      {1, 1, 0},      {1, 9, 1}, {1, 1, 9},
               {2, 0xFFFF, 1}, {2, 1, 0x8000}, {2, 9, 9}};
    for (const auto& b : bad) {
        // A good entry for A, then the header under test, 40 filler words, then a good entry for C
        // and the end word.
        std::vector<uint16_t> words = {1, 1, 1, 0x41, 0x0041, b.Kind, b.N, b.M};
        words.insert(words.end(), 40, 0x42); // enough words for the lists to "fit"
        words.insert(words.end(), {1, 1, 1, 0x43, 0x0043, 0});
        std::vector<unsigned char> table;
        for (uint16_t w : words)
            table.insert(table.end(),
                         {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8)});
        UniConverter conv;
        EXPECT_TRUE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
        // Only the first entry survives: A converts and C gives nothing, so the loader did not go
        // on past the bad header.
        EXPECT_EQ(EntryCount(conv), 1) << b.Kind << " " << b.N << " " << b.M;
        int32_t used = 0;
        EXPECT_EQ(ToUnits(conv, "A", used), u"A");
        EXPECT_EQ(ToUnits(conv, "C", used), u"");
    }
}

TEST(UniConverterLoader, RangeUpToFFFFIndexesEveryUnit) {
    const auto table = Table({2, 1, 1, 0x00, 0xFF00, 0xFF, 0xFFFF, 0});
    UniConverter conv;
    ASSERT_TRUE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
    // The range's top unit 0xFFFF and top byte 0xFF both have index entries. Byte 0x01 is one
    // above the lower byte 0x00, so it becomes 0xFF00 + 1, U+FF01.
    EXPECT_NE(conv.UnitIndex(0xFFFF), nullptr);
    EXPECT_NE(conv.ByteIndex(0xFF), nullptr);
    int32_t used = 0;
    EXPECT_EQ(ToByteSeq(conv, u"\uFFFF", used), "\xFF");
    EXPECT_EQ(ToUnits(conv, "\x01", used), u"\uFF01");
}

// --- Matching ---------------------------------------------------------------

TEST(UniConverterMatch, EarlierEntryIsTriedFirstThenTheLaterOnes) {
    // "AB" -> U+1111 first; plain "A" -> U+0041 second.
    const auto table = Table({1, 2, 1, 0x41, 0x42, 0x1111, 1, 1, 1, 0x41, 0x0041, 0});
    UniConverter conv;
    ASSERT_TRUE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
    int32_t used = 0;
    // The two-byte entry is tried first, so "AB" gives U+1111 and consumes 2 bytes; for "AC" it
    // fails and the single-byte A entry answers, consuming 1.
    EXPECT_EQ(ToUnits(conv, "AB", used), u"\u1111");
    EXPECT_EQ(used, 2);
    EXPECT_EQ(ToUnits(conv, "AC", used), u"A");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(ToUnits(conv, "A", used), u"A"); // never compares past the text
    EXPECT_EQ(ToByteSeq(conv, u"\u1111", used), "AB");
}

TEST(UniConverterMatch, MultiByteRangeCarriesTheOffsetBothWays) {
    // 81 40 .. 82 7E <-> U+4E00 + offset (base 256 on the byte side).
    const auto table = Table({2, 2, 1, 0x81, 0x40, 0x4E00, 0x82, 0x7E, 0x5000, 0});
    UniConverter conv;
    ASSERT_TRUE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
    int32_t used = 0;
    // Worked offset: (0x82 - 0x81) * 256 + (0x41 - 0x40) = 257, so the bytes give U+4E00 + 257,
    // and that unit converts back to the same two bytes, consuming one unit.
    EXPECT_EQ(ToUnits(conv, "\x82\x41", used), std::u16string(1, char16_t(0x4E00 + 257)));
    EXPECT_EQ(used, 2);
    // 0x7F lies above the upper second byte 0x7E, so no entry matches.
    EXPECT_EQ(ToUnits(conv, "\x82\x7F", used), u""); // second byte above its bound
    EXPECT_EQ(ToByteSeq(conv, std::u16string(1, char16_t(0x4E00 + 257)), used), "\x82\x41");
    EXPECT_EQ(used, 1);
}

TEST(UniConverterMatch, OutputIsCutToTheRoomGiven) {
    const auto table = Table({1, 1, 3, 0x41, 0x0061, 0x0062, 0x0063, 0});
    UniConverter conv;
    ASSERT_TRUE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
    int32_t used = 0;
    // One byte maps to three units; with room 2 only "ab" is written, yet the byte counts as
    // consumed. The other way, all three units are consumed for one byte.
    EXPECT_EQ(ToUnits(conv, "A", used, 2), u"ab");
    EXPECT_EQ(used, 1);
    EXPECT_EQ(ToUnits(conv, "A", used), u"abc");
    EXPECT_EQ(ToByteSeq(conv, u"abc", used), "A");
    EXPECT_EQ(used, 3);
}

TEST(UniConverterMatch, LongestRangeEntriesConvertWithoutOverflow) {
    // Eight bytes and eight units: the 32-bit offset shifts out to zero.
    std::vector<uint16_t> words = {2, 8, 8};
    for (int i = 0; i < 8; ++i)
        words.push_back(0x41);
    for (int i = 0; i < 8; ++i)
        words.push_back(0x0100);
    for (int i = 0; i < 8; ++i)
        words.push_back(0x5A);
    for (int i = 0; i < 8; ++i)
        words.push_back(0x01FF);
    words.push_back(0);
    std::vector<unsigned char> table;
    for (uint16_t w : words)
        table.insert(table.end(),
                     {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8)});
    UniConverter conv;
    ASSERT_TRUE(conv.LoadTableData(kCharsetMacRoman, table.data(), table.size()));
    int32_t used = 0;
    // Every byte is one above its lower bound, yet units[0] equals the lower unit 0x0100, and
    // eight U+0100 units convert back to the lower bytes.
    const std::u16string units = ToUnits(conv, "BBBBBBBB", used);
    EXPECT_EQ(used, 8);
    ASSERT_EQ(units.size(), 8u);
    EXPECT_EQ(units[0], 0x0100);
    EXPECT_EQ(ToByteSeq(conv, std::u16string(8, u'\u0100'), used), "AAAAAAAA");
    EXPECT_EQ(used, 8);
}

// --- The shipped tables and the cache ---------------------------------------

class UniConverterCache : public FreshConverters {};

TEST_F(UniConverterCache, KeepsOneConverterPerSetAndRetriesMissingTables) {
    // GetConverter answers the same object on repeat calls, while UTF-8 and the code 9 answer
    // null.
    UniConverter* roman = GetConverter(kCharsetMacRoman);
    ASSERT_NE(roman, nullptr);
    EXPECT_EQ(GetConverter(kCharsetMacRoman), roman);
    EXPECT_EQ(roman->Charset(), kCharsetMacRoman);
    EXPECT_EQ(GetConverter(kCharsetUTF8), nullptr);
    EXPECT_EQ(GetConverter(9), nullptr);
    {
        // While the resource is hidden the lookup fails; once the override ends the table is
        // found, so a failed lookup is not remembered.
        resources::ScopedResourceOverride hidden("CS_ISO_8859_2", std::nullopt);
        EXPECT_EQ(GetConverter(kCharsetISO8859_2), nullptr);
    }
    EXPECT_NE(GetConverter(kCharsetISO8859_2), nullptr); // looked for again, found now
    {
        // Six bytes, too few for LoadTableData, so this set gets no converter while the override
        // stands.
        static const unsigned char tiny[] = {1, 0, 1, 0, 1, 0};
        resources::ScopedResourceOverride small("CS_MacCentEurope",
                                                resources::Bytes(tiny, sizeof tiny));
        EXPECT_EQ(GetConverter(kCharsetMacCE), nullptr);
    }
    EXPECT_EQ(GetConverter(kCharsetMacRoman), roman);
}

TEST_F(UniConverterCache, Latin1IsReadAsWindows1252AndEveryByteRoundTrips) {
    // Byte 0 is left out because a zero byte ends the text. Every other byte must decode to one
    // unit equal to its Windows-1252 mapping and encode back to itself with a complete report.
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        UniConversionReport report;
        const UniString s = UniString::Decode(byte, kCharsetISO8859_1, &report);
        ASSERT_TRUE(report.Complete) << b;
        ASSERT_EQ(s.Length(), 1) << b;
        EXPECT_EQ(char32_t(s.CharAt(1)), os::Cp1252ToUnicode(static_cast<unsigned char>(b))) << b;
        std::string back;
        ASSERT_TRUE(s.ToByteString(kCharsetISO8859_1, back, &report));
        EXPECT_TRUE(report.Complete) << b;
        EXPECT_EQ(back, byte) << b;
    }
    EXPECT_EQ(Units(UniString("A\xE9\xFF", kCharsetISO8859_1)), u"A\u00E9\u00FF");
}

struct SetSample {
    int32_t Charset;
    const char* Bytes;     // bytes known to map
    const char16_t* Units; // what they map to
    char16_t Unmappable;   // a unit the set cannot hold
    int Mapped;            // bytes 1..FF the table covers
};

TEST_F(UniConverterCache, ShippedTablesConvertBothWaysAndReportWhatTheyCannotHold) {
    const SetSample samples[] = {
        {kCharsetISO8859_1, "\x80\xA5\xE9", u"\u20AC\u00A5\u00E9", u'\u0104', 255},
        {kCharsetMacRoman, "\x80\xA5\xDB", u"\u00C4\u2022\u20AC", u'\u0104', 255},
        {kCharsetISO8859_2, "\xA1\xB1\xDB", u"\u0104\u0105\u0170", u'\u20AC', 255},
        {kCharsetMacCE, "\x80\x81\xDB", u"\u00C4\u0100\u0158", u'\u20AC', 255},
    };
    for (const auto& s : samples) {
        SCOPED_TRACE(s.Charset);
        EXPECT_EQ(Units(UniString(s.Bytes, s.Charset)), s.Units);
        std::string bytes;
        UniConversionReport report;
        ASSERT_TRUE(UniString(s.Units).ToByteString(s.Charset, bytes, &report));
        EXPECT_EQ(bytes, s.Bytes);
        EXPECT_TRUE(report.Complete);

        // Every byte the table covers comes back as itself.
        int mapped = 0;
        for (int b = 1; b < 256; ++b) {
            const UniString one =
                UniString::Decode(std::string(1, static_cast<char>(b)), s.Charset);
            if (one.IsEmpty()) continue;
            ++mapped;
            ASSERT_TRUE(one.ToByteString(s.Charset, bytes));
            EXPECT_EQ(bytes, std::string(1, static_cast<char>(b))) << b;
        }
        EXPECT_EQ(mapped, s.Mapped);

        std::u16string text = u"ab";
        text += s.Unmappable;
        text += u"cd";
        // A unit the set cannot hold still yields true, but only "ab" before it is written,
        // Complete is false and Used is 2, the units converted before it.
        ASSERT_TRUE(FromUnits(text).ToByteString(s.Charset, bytes, &report));
        EXPECT_EQ(bytes, "ab");
        EXPECT_FALSE(report.Complete);
        EXPECT_EQ(report.Used, 2);
    }
}

// Names match after trimming blanks, tabs and line ends and ignoring case; a leading no-break
// space is not trimmed, and "UTF-16", "UTF8" and the empty name answer -1.
TEST(CharsetFromName, MapsTrimmedUpperCasedNames) {
    const struct {
        const char16_t* Name;
        int32_t Code;
    } cases[] = {
        {u"utf-8", 1},      {u" \tUTF-8\r\n", 1}, {u"ISO-10646-UCS-2", 0},
        {u"ucs-2", 0},      {u"iso-8859-1", 2},   {u"x-MacRoman", 3},
        {u"ISO-8859-2", 4}, {u"x-macce", 5},      {u"UTF-16", -1},
        {u"", -1},          {u"\u00A0UTF-8", -1}, {u"UTF8", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CharsetFromName(UniString(c.Name)), c.Code) << UniString(c.Name).Length();
}

} // namespace
