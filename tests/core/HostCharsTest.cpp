// The Macintosh/Windows table pairs, the conversion-type choice and the
// handle-text algorithms both plug-ins share.
#include "core/HostChars.h"
#include "resources/MacCharsetTables.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace {

using resources::kMacAnsiToHost;
using resources::kMacHostToAnsi;

// For each type, host-to-ANSI must reach every value once and ANSI-to-host must undo it, and bytes
// below 0x80 must map to themselves.
TEST(MacCharsetTables, EachPairIsAPermutationAndItsInverse) {
    for (int type = 0; type < resources::kMacCharsetTypes; ++type) {
        SCOPED_TRACE("type " + std::to_string(type));
        // Each output is marked; with 256 inputs, all 256 marks set means no value was reached
        // twice.
        bool seen[256] = {};
        for (int b = 0; b < 256; ++b) {
            seen[kMacHostToAnsi[type][b]] = true;
            EXPECT_EQ(kMacAnsiToHost[type][kMacHostToAnsi[type][b]], b);
            if (b < 0x80) {
                EXPECT_EQ(kMacHostToAnsi[type][b], b);
            }
        }
        for (int b = 0; b < 256; ++b)
            EXPECT_TRUE(seen[b]) << b;
    }
}

// The bytes one set lacks, paired by hand, and the published mappings the
// tables read another way (host -> Windows).
TEST(MacCharsetTables, ListedPairsAndExceptions) {
    // One string per table type, 0 to 7, made of hex pairs, each giving a host byte and the
    // Windows byte that both tables must agree on.
    const char* listed[] = {
        "AD:A4 B0:81 B2:8A B3:8D B6:F0 B7:8E B8:8F B9:90 BA:9A BD:9D C3:9E C5:A6 C6:AD D7:B2 DA:B3 "
        "DE:B9 DF:BC "
        "F0:BD F5:BE F9:D0 FA:D7 FB:DD FD:DE FE:FD FF:FE DB:80",
        "81:C2 82:E2 94:FF 95:D7 96:CB 98:EB 9B:E3 A3:A4 AD:80 AE:F0 AF:B1 B0:B7 B1:CE B2:81 B3:83 "
        "B4:EE B5:C7 "
        "B6:A6 B7:89 B9:90 BA:98 BF:B5 C0:B8 C3:88 C6:AD CD:C3 CF:A2 D7:B2 D8:87 DF:AA E0:BA ED:BD "
        "F0:B4 F6:DE "
        "F7:FE FA:E7 FE:D0",
        "FF:A4 A3:88 AD:87 B0:89 B2:8B B3:9B C3:98 C4:82 C5:A6 C6:AD D6:B7",
        "9C:AD D1:97 FF:FF 80:80 81:82 83:83 85:8C 86:84 88:88 89:AA 8A:8A 8D:8D 8E:8E 8F:8F 90:90 "
        "91:D2 94:A4 "
        "95:B5 99:B6 9A:9A 9D:9D 9E:9E 9F:9F A7:98 AD:81 B2:8B B3:9B C5:87 CF:9C D6:AF",
        "AD:80 B0:81 B2:8A B3:8D B6:B9 B7:8E B8:8F B9:90 BA:9A BD:9D C3:9E C5:A6 C6:AD D7:B2 F0:BD "
        "F5:BE F9:8B "
        "FA:D7 FB:A4 FD:BC FE:B3 FF:9B",
        "DB:A4 81:A5 84:8C 88:B9 8B:8E 8C:CF 8F:8F 90:9F 93:EF 95:D7 96:9C 98:C0 9B:F0 9D:CC 9E:EC "
        "A2:CA A3:83 "
        "AD:80 AF:AA B0:C6 B2:AD B3:D8 B4:C8 B6:A6 B7:AF B8:A3 B9:B3 BA:98 BB:BC BC:BE BD:C5 BF:BA "
        "C0:90 C1:D1 "
        "C3:88 C4:F1 C5:D2 C6:E5 CB:F2 CC:D5 CD:D0 CE:F5 CF:F8 D7:8A D8:FD D9:DD DA:E0 DE:DE DF:FE "
        "E6:BF E9:9D "
        "EC:8D ED:EA F0:81 F1:D9 F3:F9 F4:DB F5:FB F6:9A F7:9E F8:E8 FB:E6",
        "DB:A4 81:A5 84:8C 88:B9 8B:E3 8C:CF 8F:8F 90:9F 93:EF 95:D7 96:9C 98:C0 9B:A3 9D:CC 9E:EC "
        "A2:CA A3:83 "
        "AD:80 AF:AA B0:87 B2:AD B3:D8 B4:E5 B6:A6 B7:AF B8:B3 BA:98 BB:BC BC:BE BD:C5 BF:BA C0:90 "
        "C1:D1 C3:88 "
        "C4:F1 C5:D2 CB:F2 CC:D5 CD:C3 CE:F5 CF:A2 D7:B2 D8:81 DA:E0 DE:F8 E9:9D EC:8D ED:BD F1:D9 "
        "F3:F9 F4:DB "
        "F5:FB F6:DE F7:FE F8:DD F9:FD FB:FF FD:BF FE:EA",
        "DB:A4 AD:80 B0:81 B2:8A B3:8D B6:86 B7:8E B8:8F B9:90 BA:9A BD:9D C3:9E C5:A6 C6:AD D7:B2 "
        "DA:B3 F0:BD "
        "F5:BE F9:8B FA:D7 FB:BC FD:87 FE:B9 FF:9B",
    };
    for (int type = 0; type < 8; ++type) {
        std::istringstream pairs(listed[type]);
        std::string pair;
        while (pairs >> pair) {
            // Characters 0 and 1 are the host byte and characters 3 and 4 the Windows byte, both
            // read as hex.
            const int host = std::stoi(pair.substr(0, 2), nullptr, 16);
            const int win = std::stoi(pair.substr(3, 2), nullptr, 16);
            EXPECT_EQ(kMacHostToAnsi[type][host], win) << "type " << type << " host " << pair;
            EXPECT_EQ(kMacAnsiToHost[type][win], host) << "type " << type << " Windows " << pair;
        }
    }
}

TEST(CharConversion, WorkedExamplesAndTypesWithoutATable) {
    EXPECT_EQ(HostCharToAnsiByType(0x8A, 0), 0xE4); // a with diaeresis
    EXPECT_EQ(AnsiCharToHostByType(0xE4, 0), 0x8A);
    EXPECT_EQ(HostCharToAnsiByType(0xAD, 0), 0xA4); // not equal to
    EXPECT_EQ(AnsiCharToHostByType(0xA4, 0), 0xAD);
    EXPECT_EQ(HostCharToAnsiByType(0xFF, 2), 0xA4);
    EXPECT_EQ(AnsiCharToHostByType(0x88, 2), 0xA3); // the euro sign of Windows-1251
    // Switched off, no pair (-1, 10) or a type no table has: every byte passes both ways.
    for (int32_t type : {-1, 10, -2, 8, 9, 11, 1000, INT32_MIN, INT32_MAX}) {
        // A type with no table maps every byte to itself, in both directions.
        for (int b = 0; b < 256; ++b) {
            ASSERT_EQ(HostCharToAnsiByType(b, type), b) << type;
            ASSERT_EQ(AnsiCharToHostByType(b, type), b) << type;
        }
    }
    for (int b = 0; b < 256; ++b) {
        // The third argument switches conversion off even for a type that has a table.
        ASSERT_EQ(HostCharToAnsiByType(b, 3, true), b);
        ASSERT_EQ(AnsiCharToHostByType(b, 3, true), b);
    }
}

TEST(CharConversion, TypeFromTheLocale) {
    struct Case {
        bool disabled;
        uint32_t lcid, acp;
        int32_t type;
    };
    // Disabled gives -1 even for a locale that would otherwise get a type. Locale 1041 with code
    // page 932 gives 10, but 1049 with 932 still gives 2, and 3098 with 1251 gives 0.
    const Case cases[] = {
        {true, 1049, 1251, -1}, {false, 1026, 1251, 2}, {false, 2074, 1250, 2},
        {false, 1029, 1250, 1}, {false, 1051, 1250, 1}, {false, 1032, 1253, 3},
        {false, 1055, 1254, 4}, {false, 1048, 1250, 5}, {false, 2072, 1250, 5},
        {false, 1050, 1250, 6}, {false, 1060, 1250, 7}, {false, 1080, 1252, 7},
        {false, 1041, 932, 10}, {false, 1049, 932, 2},  {false, 1033, 1252, 0},
        {false, 3098, 1251, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DetectCharConvType(c.disabled, c.lcid, c.acp), c.type) << c.lcid << " " << c.acp;

    // sr_RS with @latin gives 2074 and without it 1033, so the modifier decides; C, the empty name
    // and unmatched names all give 1033.
    const std::pair<const char*, uint32_t> locales[] = {
        {"sl_SI.UTF-8", 1060},
        {"sr_RS.UTF-8@latin", 2074},
        {"sr_RS.UTF-8", 1033},
        {"ro_MD", 2072},
        {"ro_RO.UTF-8", 1048},
        {"ru_RU.KOI8-R", 1049},
        {"en_US.UTF-8", 1033},
        {"C", 1033},
        {"", 1033},
    };
    for (const auto& [name, lcid] : locales)
        EXPECT_EQ(LocaleIdOf(name), lcid) << name;
    // Only a Shift-JIS suffix gives 932, in either spelling; ja_JP with UTF-8 gives 1252.
    EXPECT_EQ(AnsiCodePageOf("ja_JP.SJIS"), 932u);
    EXPECT_EQ(AnsiCodePageOf("ja_JP.shift_jis"), 932u);
    EXPECT_EQ(AnsiCodePageOf("ja_JP.UTF-8"), 1252u);
}

// A handle over a string, counting locks; resizes may be made to fail.
class FakeHandle : public HostTextHandle {
public:
    explicit FakeHandle(std::string bytes = {}) : bytes(std::move(bytes)) {}
    // Lock counts up and Unlock counts down, so a count of 0 after a call shows the two were
    // balanced.
    void Lock() override { ++locks; }
    void Unlock() override { --locks; }
    int64_t Size() override { return static_cast<int64_t>(bytes.size()); }
    unsigned char* Bytes() override { return reinterpret_cast<unsigned char*>(bytes.data()); }
    bool Resize(int64_t size) override {
        // With failResize set, the bytes stay as they were, so a test can check that a failed
        // write leaves the old text.
        if (failResize) return false;
        bytes.resize(static_cast<size_t>(size));
        return true;
    }
    std::string bytes;
    int locks = 0;
    bool failResize = false;
};

TEST(HandleTexts, ReadingLinesTheLoneZeroAndTheHighBitFlag) {
    struct Case {
        std::string bytes;
        StringList lines;
    };
    // CR ends a line and CR LF counts as one end; a trailing CR adds no empty line, and NUL bytes
    // are dropped. A text that is a single "0" reads as one empty line, while a "0" among other
    // lines is kept.
    const Case cases[] = {
        {"a\r\rb", {"a", "", "b"}},
        {"a\r", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"0", {""}},
        {"0\r0", {"0", "0"}},
        {std::string("a\0b", 3), {"ab"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        FakeHandle h(c.bytes);
        // The list starts with "stale", so getting exactly the case's lines shows the list is
        // replaced, not appended to.
        StringList list{"stale"};
        // False for these texts, which have no byte at 0x80 or above; true below for a text
        // holding 0xFF.
        EXPECT_FALSE(HostTextToStringList(h, list, CharConversion::ForType(0)));
        EXPECT_EQ(list, c.lines);
        EXPECT_EQ(h.locks, 0);
    }
    FakeHandle cyrillic("\xFF\x41");
    StringList list;
    // With type 2, 0xFF becomes 0xA4, as in the conversion test's worked example.
    EXPECT_TRUE(HostTextToStringList(cyrillic, list, CharConversion::ForType(2)));
    EXPECT_EQ(list, StringList{"\xA4"
                               "A"});
    // Switched off: bytes pass unchanged, the flag is still reported.
    EXPECT_TRUE(HostTextToStringList(cyrillic, list, CharConversion::ForType(2, true)));
    EXPECT_EQ(list, StringList{"\xFF"
                               "A"});
}

TEST(HandleTexts, WritingKeepsToTheLimitsAndConverts) {
    const CharConversion roman = CharConversion::ForType(0);
    FakeHandle h;
    // A single text is cut to 63997 bytes and converted, each 0xE4 becoming 0x8A.
    ASSERT_TRUE(StringToHostText(h, std::string(70000, '\xE4'), roman));
    EXPECT_EQ(h.bytes, std::string(63997, '\x8A'));

    struct Case {
        StringList lines;
        std::string bytes;
    };
    // Two 40000-byte lines keep 40000 bytes, a CR and 23997 bytes of the second, 63998 in all. A
    // first line of exactly 63998 bytes keeps its CR and drops the rest, and an empty list gives
    // empty text.
    const Case cases[] = {
        {{std::string(70000, 'a')}, std::string(63998, 'a')},
        {{std::string(40000, 'a'), std::string(40000, 'b')},
         std::string(40000, 'a') + "\r" + std::string(23997, 'b')},
        {{std::string(63998, 'a'), "b", "c"}, std::string(63998, 'a') + "\r"},
        {{"x", "", "y"}, "x\r\ry"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(StringListToHostText(h, c.lines, roman));
        EXPECT_EQ(h.bytes.size(), c.bytes.size());
        // A plain == check reports a mismatch without printing both long texts; the size check
        // above gives the difference.
        EXPECT_TRUE(h.bytes == c.bytes);
        EXPECT_EQ(h.locks, 0);
    }

    h.bytes = "old";
    h.failResize = true;
    // Both writers answer false when the resize fails, and the old bytes stay.
    EXPECT_FALSE(StringToHostText(h, "new", roman));
    EXPECT_FALSE(StringListToHostText(h, {"new"}, roman));
    EXPECT_EQ(h.bytes, "old");
    EXPECT_EQ(h.locks, 0);
}

TEST(HandleTexts, TextsSurviveTheWayThereAndBackInEveryPair) {
    // Every byte except 0, CR and LF, since reading drops NUL and treats CR and LF as line breaks.
    std::string all;
    for (int b = 1; b < 256; ++b)
        if (b != '\r' && b != '\n') all += static_cast<char>(b);
    for (int type = 0; type < 8; ++type) {
        FakeHandle h;
        ASSERT_TRUE(StringToHostText(h, all, CharConversion::ForType(type)));
        StringList back;
        // For each type 0 to 7, writing then reading must give back the same single line, which
        // the permutation test above makes possible.
        HostTextToStringList(h, back, CharConversion::ForType(type));
        EXPECT_EQ(back, StringList{all}) << "type " << type;
    }
}

} // namespace
