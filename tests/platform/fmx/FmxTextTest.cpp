// Host texts, data and parameter lists through the plug-in-side wrappers.
#include "platform/fmx/Fmx.h"
#include "platform/fmx/HostSide.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class FmxText : public ::testing::Test {
protected:
    // Each test starts and ends with a reset host, so fault counters set with FailNthCall do not
    // carry over.
    void SetUp() override { fmxhost::ResetHost(); }
    void TearDown() override { fmxhost::ResetHost(); }
};

// Returns the byte values 1 through 255, one of each.
std::string AllBytes() {
    std::string s;
    for (int b = 1; b < 256; ++b)
        s += static_cast<char>(b);
    return s;
}

TEST_F(FmxText, NativeAndIsoLatin1AreWindows1252BothWays) {
    struct Case {
        unsigned char byte;
        char16_t unit;
    } cases[] = {{'A', u'A'},    {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F},
                 {0x90, 0x0090}, {0x93, 0x201C}, {0x99, 0x2122}, {0x9D, 0x009D}, {0x9F, 0x0178},
                 {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
    // Both encodings decode as Windows-1252: 0x80 becomes the euro sign and 0x9F becomes U+0178.
    // The bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the code units of the same number, so every
    // byte round-trips and 255 bytes give 255 units.
    for (int32_t encoding : {kFMX_EncodingNative, kFMX_EncodingISO8859_1}) {
        for (const Case& c : cases) {
            fmx::Text t;
            t.AssignWithLength(std::string(1, static_cast<char>(c.byte)), encoding);
            EXPECT_EQ(t.ToUnicode(), std::u16string(1, c.unit)) << int(c.byte);
            EXPECT_EQ(t.ToBytes(encoding), std::string(1, static_cast<char>(c.byte)))
                << int(c.byte);
        }
        fmx::Text all;
        all.AssignWithLength(AllBytes(), encoding);
        EXPECT_EQ(all.GetSize(), 255u);
        EXPECT_EQ(all.ToBytes(encoding), AllBytes());
    }
}

TEST_F(FmxText, Utf8AndUnmappableCharacters) {
    fmx::Text t;
    t.Assign("\xE2\x82\xAC \xCE\xA9 \xF0\x9F\x98\x80", kFMX_EncodingUTF8); // euro, omega, emoji
    EXPECT_EQ(t.ToUnicode(), u"\u20AC \u03A9 \U0001F600");
    EXPECT_EQ(t.GetSize(), 6u); // the emoji is two units
    // The euro maps back to 0x80, while omega and the emoji become '?'. The emoji gives one '?'
    // even though it is two units.
    EXPECT_EQ(t.ToBytes(kFMX_EncodingNative), "\x80 ? ?");
    EXPECT_EQ(t.ToBytes(kFMX_EncodingUTF8), "\xE2\x82\xAC \xCE\xA9 \xF0\x9F\x98\x80");

    t.Assign("a\xFF"
             "b",
             kFMX_EncodingUTF8); // malformed UTF-8 is replaced, not dropped
    EXPECT_EQ(t.ToUnicode(), u"a\uFFFDb");

    // AssignWithLength keeps an embedded zero byte, so the size is 3.
    t.AssignWithLength(std::string("x\0y", 3));
    EXPECT_EQ(t.GetSize(), 3u);
}

TEST_F(FmxText, GetBytesNeverWritesPastTheCallersSize) {
    fmx::Text t;
    t.Assign("abcdefghij");
    struct Case {
        uint64_t size;
        uint32_t position, count;
        const char* expect;
    } cases[] = {{4, 0, kFMX_ToEnd, "abc"}, {11, 0, kFMX_ToEnd, "abcdefghij"},
                 {1, 0, kFMX_ToEnd, ""},    {20, 3, 2, "de"},
                 {20, 8, 99, "ij"},         {20, 50, 1, ""}};
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        t.GetBytes(buffer, c.size, c.position, c.count);
        EXPECT_STREQ(buffer, c.expect);
        // Every byte at and beyond the given size must keep its '#'.
        for (size_t i = c.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << "size " << c.size;
    }
    char untouched = '#';
    // A size of 0 writes nothing, not even a terminator.
    t.GetBytes(&untouched, 0);
    EXPECT_EQ(untouched, '#');

    // A UTF-8 character that would not fit whole is left out.
    fmx::Text euro;
    euro.Assign("a\x80", kFMX_EncodingNative);
    char buffer[4] = {'#', '#', '#', '#'};
    // In UTF-8, 'a' plus the three-byte euro plus the terminator need 5 bytes. Only 'a' and the
    // terminator fit in 3, so the euro is dropped whole.
    euro.GetBytes(buffer, 3, 0, kFMX_ToEnd, kFMX_EncodingUTF8);
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(buffer[3], '#');
}

TEST_F(FmxText, EditingCalls) {
    fmx::Text t, cr, piece;
    t.Assign("one\rtwo\rthree");
    cr.Assign("\r");
    // Find answers a unit offset. Searching from 4 finds the second carriage return at 7. Starting
    // after the last match, or past the end, gives kFMX_NotFound.
    EXPECT_EQ(t.Find(cr), 3u);
    EXPECT_EQ(t.Find(cr, 4), 7u);
    EXPECT_EQ(t.Find(cr, 8), kFMX_NotFound);
    EXPECT_EQ(t.Find(cr, 500), kFMX_NotFound);

    piece.SetText(t, 4, 3);
    EXPECT_EQ(piece.ToBytes(), "two");
    t.DeleteText(0, 4);
    EXPECT_EQ(t.ToBytes(), "two\rthree");
    // With no count, DeleteText removes everything from the position to the end.
    t.DeleteText(3);
    EXPECT_EQ(t.ToBytes(), "two");
    t.AppendText(t); // appending a text to itself
    EXPECT_EQ(t.ToBytes(), "twotwo");
    t.AppendText(piece, 1, 1);
    EXPECT_EQ(t.ToBytes(), "twotwow");

    char16_t units[4] = {u'#', u'#', u'#', u'#'};
    // Two units are copied from position 1, "wo", and no terminator is written, so the last two
    // units stay '#'.
    t.GetUnicode(units, 1, 2);
    EXPECT_EQ(std::u16string(units, 4), u"wo##");
}

TEST_F(FmxText, FailedStatusesThrow) {
    fmx::Text t;
    EXPECT_THROW(t.Assign("x", 3), fmx::HostError); // unknown encoding

    // Counting from here, the second host call fails. A no-memory status surfaces as
    // std::bad_alloc, while other statuses surface as HostError.
    fmxhost::FailNthCall(2, kFMX_StatusNoMemory);
    t.Assign("first");                                // call 1
    EXPECT_THROW(t.Assign("second"), std::bad_alloc); // call 2 fails and changes nothing
    EXPECT_EQ(t.ToBytes(), "first");

    fmxhost::FailNthCall(1, kFMX_StatusFailed);
    // With the fault on call 1, the constructor's own host call is the one that fails.
    EXPECT_THROW(fmx::Text(), fmx::HostError);
    fmxhost::FailNthCall(2, kFMX_StatusFailed);
    { fmx::Text scratch; } // its constructor is call 1; deletes are not counted
    try {
        t.GetSize();
        FAIL() << "no throw";
    } catch (const fmx::HostError& e) {
        EXPECT_EQ(e.code(), kFMX_StatusFailed);
        EXPECT_NE(std::string(e.what()).find("FM_Text_GetSize"), std::string::npos);
    }
    EXPECT_EQ(t.GetSize(), 5u); // the fault was for one call only
}

TEST_F(FmxText, DataLocalesAndParameterLists) {
    fmx::Text text;
    text.Assign("value");
    fmx::Locale file(kFMX_LocaleFile);
    fmx::Data data;
    EXPECT_EQ(data.SetAsText(text, file), 0);
    // Reassigning the text afterwards does not change the data's text.
    text.Assign("changed later"); // the data keeps its own copy
    EXPECT_EQ(data.GetAsText().ToBytes(), "value");
    EXPECT_EQ(fmxhost::LocaleKind(data.GetLocale().get()), kFMX_LocaleFile);

    fmx::Locale copy; // system
    copy.Assign(data.GetLocale());
    EXPECT_EQ(fmxhost::LocaleKind(copy.get()), kFMX_LocaleFile);
    // A locale kind the host does not know throws HostError.
    EXPECT_THROW(fmx::Locale(7), fmx::HostError);

    fmx::DataVect parms;
    parms.PushBack(data);
    EXPECT_EQ(parms.Size(), 1u);
    EXPECT_EQ(parms.AtAsText(0).ToBytes(), "value");
    // Index 1 is past the end of the one-element list, so At throws HostError.
    EXPECT_THROW(parms.At(1), fmx::HostError);
}

} // namespace
