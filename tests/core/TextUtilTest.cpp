#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

Pieces Split(const std::string& text, char sep, bool trim = false, bool quotes = false) {
    StringList list{"stale"};
    SplitText(text, sep, list, trim, quotes);
    return Pieces(list.begin(), list.end());
}

TEST(SplitText, Pieces) {
    struct Case {
        std::string text;
        char sep;
        bool trim;
        Pieces expected;
    };
    const Case cases[] = {
        {"a||b", '|', false, {"a", "", "b"}},
        {"|a|", '|', false, {"", "a"}},
        {"a|b|", '|', false, {"a", "b"}},
        {"", '|', false, {}},
        {" \t\r\n ", '|', false, {}},
        {" x ; y ", ';', false, {"x ", " y"}},
        {" x ; y ", ';', true, {"x", "y"}},
        {"no separator", '|', false, {"no separator"}},
        // Bytes above 0x7F: a no-break space (0xA0) is not trimmed, and a
        // separator above 0x7F (the section sign) splits like any other.
        {"\xA0"
         "a\xA7"
         "b\xA0",
         '\xA7',
         true,
         {"\xA0"
          "a",
          "b\xA0"}},
        {"\x01"
         "caf\xE9 |  na\xEFve\x7F",
         '|',
         true,
         {"caf\xE9", "na\xEFve\x7F"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, c.sep, c.trim), c.expected) << '"' << c.text << '"';
}

TEST(SplitText, QuotesOnlyWhenAsked) {
    EXPECT_EQ(Split("a; name=\"x;y\"; b", ';', true), (Pieces{"a", "name=\"x", "y\"", "b"}));
    EXPECT_EQ(Split("a; name=\"x;y\"; b", ';', true, true), (Pieces{"a", "name=\"x;y\"", "b"}));
}

TEST(FindNthChar, Cases) {
    struct Case {
        std::string text;
        char ch;
        bool ignoreCase;
        int32_t start, n, expected;
    };
    const Case cases[] = {
        {"a\\b\\c", '\\', false, 5, -1, 4},    // last backslash from the end
        {"a\\b\\c", '\\', false, 1000, -1, 4}, // start beyond the end is clamped
        {"a\\b\\c", '\\', false, 1, 2, 4},
        {"a\\b", '\\', false, 1, 2, 0}, // only one occurrence
        {"a\\b\\c", '\\', false, 1, 0, 0},
        {"a.b", '.', false, 2, 1, 2},  // the start position itself counts
        {"a.b", '.', false, 0, -1, 0}, // start 0 examines only position 1
        {".ab", '.', false, 0, -1, 1},
        {"", '.', false, 1, 1, 0},
        {"xAx", 'a', true, 1, 1, 2},
        {"xax", 'A', true, 1, 1, 2},
        {"xax", 'A', false, 1, 1, 0},
        // Ignore-case folds a-z only: accented letters keep their case.
        {"x\xE0x", '\xC0', true, 1, 1, 0},
        {"x\xE0x\xE0", '\xE0', true, 4, -2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindNthChar(c.text, c.ch, c.ignoreCase, c.start, c.n), c.expected)
            << '"' << c.text << "\" '" << c.ch << "' start " << c.start << " n " << c.n;
}

TEST(FindNthText, Cases) {
    struct Case {
        std::string text, sought;
        bool ignoreCase;
        int32_t start, n, expected;
    };
    const Case cases[] = {
        {"x.y.z", ".", false, 5, -1, 4},
        {"x.y.z", ".", false, 1, 1, 2},
        {"aaa", "aa", false, 1, 2, 2},    // overlapping occurrences count
        {"aaa", "aa", false, 100, -1, 2}, // start clamped to the last candidate
        {"aaa", "aa", false, 1, 3, 0},
        {"ab", "abc", false, 1, 1, 0}, // sought longer than the text
        {"abc", "b", false, 1, 0, 0},
        {"abc", "", false, 3, 1, 3}, // empty sought matches at the start
        {"abc", "", false, 1, 4, 4},
        {"http://h/FILE:/x", "file:/", true, 1, 1, 10},
        {"http://h/FILE:/x", "file:/", false, 1, 1, 0},
        // Ignore-case upper-cases by the Windows-1252 table, letters above 0x7F too.
        {"stra\xDF"
         "e \xE4pfel",
         "\xC4PFEL", true, 1, 1, 8},
        {"\x9C"
         "uvre",
         "\x8C"
         "UVRE",
         true, 1, 1, 1},
        {"\xE4", "\xC4", false, 1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindNthText(c.text, c.sought, c.ignoreCase, c.start, c.n), c.expected)
            << '"' << c.text << "\" \"" << c.sought << "\" start " << c.start << " n " << c.n;
}

TEST(ReplaceAll, Cases) {
    struct Case {
        std::string text, sought, replacement;
        bool ignoreCase;
        std::string expected;
    };
    const Case cases[] = {
        {"a&b", "&", "&amp;", false, "a&amp;b"}, // replacement is not searched again
        {"aaaa", "aa", "a", false, "aa"},
        {"aaa", "aa", "b", false, "ba"}, // left to right, no overlap
        {"abc", "", "x", false, "abc"},
        {"", "a", "x", false, ""},
        {"a[*BR*]b[*BR*]", "[*BR*]", "\r", false, "a\rb\r"},
        {"ABab", "ab", "x", false, "ABx"},
        {"ABab", "ab", "x", true, "xx"},
        // Bytes above 0x7F.
        {"5\x80 and 6\x80", "\x80", " EUR", false, "5 EUR and 6 EUR"},
        {"\xC4rger \xE4rger", "\xE4", "ae", false, "\xC4rger aerger"},
        {"\xC4rger \xE4rger", "\xE4", "ae", true, "aerger aerger"},
        {"x\xFFy", "\xFF", "\xFF\xFF", false, "x\xFF\xFFy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReplaceAll(c.text, c.sought, c.replacement, c.ignoreCase), c.expected)
            << '"' << c.text << "\" \"" << c.sought << '"';
}

// Decodes into a buffer with guard bytes behind the capacity, so that a byte
// written past it shows.
std::string Decode(const std::string& text, int32_t capacity) {
    std::vector<unsigned char> buf(static_cast<size_t>(std::max(capacity, 0)) + 8, 0xEE);
    const int32_t n = Base64Decode(text, buf.data(), capacity);
    for (size_t i = static_cast<size_t>(std::max(n, 0)); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " written past the answer for \"" << text << '"';
    return std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
}

TEST(Base64Decode, Cases) {
    struct Case {
        std::string text;
        int32_t capacity;
        std::string expected;
    };
    const Case cases[] = {
        {"QUJD", 4, "ABC"},
        {"QQ==", 4, "A"},
        {"QQ", 2, "A"},
        {"Q", 1, ""},
        {"Q", 10, ""},   // a lone character writes nothing
        {"QUJD", 1, ""}, // capacity 1 leaves room for the zero only
        {"QUJD", 0, ""},
        {"QUJD", -3, ""},
        {"QUJD", 3, "AB"}, // stops in the middle of a group
        {"QUJDREVG", 5, "ABCD"},
        {"dXNlcjpwYXNz", 12, "user:pass"},
        {"QQ=B", 4, "A\x01"}, // "=" third: only the second byte is left out
        {"QUI=", 4, "AB"},
        {"4oKs", 4, "\xE2\x82\xAC"}, // decoded bytes above 0x7F
        {"/+/+", 4, "\xFF\xEF\xFE"},
        // Characters outside the alphabet count as 64 and are not skipped: a
        // byte above 0x7F is treated exactly like "=" in first place.
        {"\xC4QJD", 4, "\x01\x02\x43"},
        {"=QJD", 4, "\x01\x02\x43"},
        // The line break shifts the groups: "\r\nQU" and "JD".
        {"QUJD\r\nQUJD", 10, "ABC\x04\x04\x14$"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.text, c.capacity), c.expected) << '"' << c.text << '"';
}

TEST(Base64Decode, TextOfLengthLNeverExceedsLMinusOneBytes) {
    for (const std::string text : {"QUJD", "QUJDRA", "////////", "\xFF\xFF\xFF\xFF\xFF"}) {
        const auto len = static_cast<int32_t>(text.size());
        EXPECT_LE(static_cast<int32_t>(Decode(text, len).size()), len - 1);
    }
}

TEST(DateTimeToSeconds, Cases) {
    EXPECT_EQ(DateTimeToSeconds(0.0), 0u);
    EXPECT_EQ(DateTimeToSeconds(1.5), 86400u + 12 * 3600u);
    // 13:14:15.600: the milliseconds are dropped.
    EXPECT_EQ(DateTimeToSeconds(2.0 + (13 * 3600 + 14 * 60 + 15.6) / 86400.0),
              2 * 86400u + 13 * 3600u + 14 * 60u + 15u);
    // A fraction a hair below the full second is that second (nearest millisecond).
    EXPECT_EQ(DateTimeToSeconds(1.0 + 10.0 / 86400.0 - 1e-12), 86400u + 10u);
    // 6 February 2036 lies past 2^32 seconds and no longer wraps to a small count.
    const uint64_t feb2036 = DateTimeToSeconds(49711.0);
    EXPECT_EQ(feb2036, 49711ull * 86400ull);
    EXPECT_GT(feb2036, 0xFFFFFFFFull);
    EXPECT_GT(DateTimeToSeconds(49711.5), feb2036);
    EXPECT_EQ(DateTimeToSeconds(-1.5), 0u);
}

TEST(StripSpecial, ReplacesNameBreakingCharacters) {
    EXPECT_EQ(StripSpecial("a:b/c?.txt"), "a_b_c_.txt");
    EXPECT_EQ(StripSpecial("\\/:*?\"<>|"), "_________");
    EXPECT_EQ(StripSpecial(std::string("a\tb\x7F\x01\x00z", 7)), "a_b___z");
    // Blanks, dots and Windows-1252 letters stay.
    EXPECT_EQ(StripSpecial(" r\xE9sum\xE9 .. \x80\xA0\xFF"), " r\xE9sum\xE9 .. \x80\xA0\xFF");
}

TEST(StripSpecial, LogsItsResult) {
    StripSpecial("x|y");
    const auto entries = DebugLogEntries();
    ASSERT_GE(entries.size(), 3u);
    EXPECT_NE(entries[entries.size() - 2].find("StripSpecial: Function Result: x_y"),
              std::string::npos);
}

TEST(Case, Windows1252Table) {
    EXPECT_EQ(AnsiUpperCase("az AZ 09 \xE0\xE9\xFE \xF7 \x9A\x9C\x9E\xFF \xB5\xDF\xAA"),
              "AZ AZ 09 \xC0\xC9\xDE \xF7 \x8A\x8C\x8E\x9F \xB5\xDF\xAA");
    EXPECT_EQ(AnsiLowerCase("AZ az \xC0\xC9\xDE \xD7 \x8A\x8C\x8E\x9F \xB5\xDF"),
              "az az \xE0\xE9\xFE \xD7 \x9A\x9C\x9E\xFF \xB5\xDF");
    // Every byte that upper-cases to something else lower-cases back.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string up = AnsiUpperCase(one);
        if (up != one) {
            EXPECT_EQ(AnsiLowerCase(up), one) << b;
        }
    }
}

TEST(Trim, OnlyBytesUpToBlank) {
    EXPECT_EQ(Trim("\x01 \t\xA0x y\xA0\r\n"), "\xA0x y\xA0");
    EXPECT_EQ(Trim("\xFF\x80"), "\xFF\x80");
    EXPECT_EQ(TrimLeft("  a  "), "a  ");
    EXPECT_EQ(TrimRight("  a  "), "  a");
    EXPECT_EQ(Trim(" \x1F "), "");
}

} // namespace
