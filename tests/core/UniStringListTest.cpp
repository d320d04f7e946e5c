/*
 * Exercises UniStringList as a bounded, index-addressed list of 16-bit strings that also works as
 * a name=value table. Storage grows eight slots at a time up to kMaxCapacity, and adding past the
 * cap is refused. Only Get throws on a bad index. Items are stored as copies. Lookups by name trim
 * the query and fold only a..z. GetValueAsString converts an 8-bit name in, looks it up, and
 * encodes the value back out. ListOf and Items convert between literals and plain vectors so that
 * whole contents can be compared in one EXPECT_EQ.
 */
#include "UniTestSupport.h"

#include "core/UniStringList.h"

#include <string>
#include <vector>

namespace {

// Adds each literal with Add in argument order, so an item's index equals its position in the
// braces.
UniStringList ListOf(std::initializer_list<const char16_t*> items) {
    UniStringList list;
    for (const char16_t* item : items)
        list.Add(UniString(item));
    return list;
}

// Walks 0..GetCount()-1 through Get, which stays in range and so never throws here.
std::vector<std::u16string> Items(const UniStringList& list) {
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < list.GetCount(); ++i)
        out.push_back(Units(list.Get(i)));
    return out;
}

TEST(UniStringList, GrowsEightSlotsAtATimeUpToTheCap) {
    UniStringList list;
    EXPECT_EQ(list.GetCapacity(), 0);
    // The first Add on an empty list returns index 0 and allocates the first block of eight slots.
    EXPECT_EQ(list.Add(UniString(u"0")), 0);
    EXPECT_EQ(list.GetCapacity(), 8);
    // Adding items 1..8 makes nine items, one more than eight, so the capacity steps to 16.
    for (int i = 1; i < 9; ++i)
        list.Add(UniString(u"x"));
    EXPECT_EQ(list.GetCapacity(), 16);
    // ASSERT stops the loop at the first wrong index, since every later index would be off as
    // well.
    for (int i = 9; i < UniStringList::kMaxCapacity; ++i)
        ASSERT_EQ(list.Add(UniString(u"x")), i);
    EXPECT_EQ(list.GetCapacity(), UniStringList::kMaxCapacity);
    // At the cap, Add and Insert answer -1 instead of throwing.
    EXPECT_EQ(list.Add(UniString(u"over")), -1);
    EXPECT_EQ(list.Insert(0, UniString(u"over")), -1);
    list.SetValue(UniString(u"new"), UniString(u"1")); // dropped without a word
    EXPECT_EQ(list.GetCount(), UniStringList::kMaxCapacity);
    EXPECT_EQ(Units(list.Get(0)), u"0");
    // Clear drops the storage too, so the capacity falls back to 0.
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 0);
}

TEST(UniStringList, InsertPlacesOrAppendsByIndex) {
    const struct {
        int32_t Index;
        int32_t Answer;
        std::vector<std::u16string> Result;
    } cases[] = {
        {0, 0, {u"x", u"a", u"b"}}, {1, 1, {u"a", u"x", u"b"}},  {2, 2, {u"a", u"b", u"x"}},
        {5, 2, {u"a", u"b", u"x"}}, {-3, 0, {u"x", u"a", u"b"}},
    };
    // The index is clamped to 0..count: {5, 2} appends after "a","b", and {-3, 0} puts "x" at the
    // front.
    for (const auto& c : cases) {
        UniStringList list = ListOf({u"a", u"b"});
        EXPECT_EQ(list.Insert(c.Index, UniString(u"x")), c.Answer) << c.Index;
        EXPECT_EQ(Items(list), c.Result) << c.Index;
    }
    UniStringList empty;
    // On an empty list any index clamps to 0.
    EXPECT_EQ(empty.Insert(7, UniString(u"x")), 0);
}

TEST(UniStringList, BadIndexesRaiseOnGetAndDoNothingElsewhere) {
    UniStringList list = ListOf({u"a=1", u"b=2"});
    EXPECT_THROW(list.Get(2), UniIndexError);
    EXPECT_THROW(list.Get(-1), UniIndexError);
    // Out-of-range Delete is ignored, unlike Get, so the count stays 2.
    list.Delete(2);
    list.Delete(-1);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_TRUE(list.GetName(-1).IsEmpty());
    EXPECT_TRUE(list.GetName(2).IsEmpty());
    // Deleting index 0 shifts "b=2" down to index 0.
    list.Delete(0);
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"b=2"}));
}

TEST(UniStringList, ItemsAreCopies) {
    UniString item(u"a=1");
    UniStringList list;
    list.Add(item);
    // UniString's operator[] is one-based, so this turns the caller's "a=1" into "z=1"; the stored
    // item keeps its own copy.
    item[1] = u'z';
    EXPECT_EQ(Units(list.Get(0)), u"a=1");
    UniStringList copy = list;
    // On a non-const list Get gives a writable item; writing position 3 of the copy leaves the
    // original's item untouched.
    copy.Get(0)[3] = u'2';
    EXPECT_EQ(Units(list.Get(0)), u"a=1");
}

TEST(UniStringList, NamesAndValuesSplitAtTheFirstEqualsSign) {
    // The name is the trimmed text before the first '=', and the value is everything after it,
    // untrimmed: "a=b=c" gives "a" and "b=c". Items without '=' have no name, and "=anonymous" has
    // an empty one.
    const UniStringList list = ListOf({u"a=b=c", u" key \t= value ", u"plain", u"=anonymous"});
    EXPECT_EQ(Units(list.GetName(0)), u"a");
    EXPECT_EQ(Units(list.GetValue(UniString(u"a"))), u"b=c");
    EXPECT_EQ(Units(list.GetName(1)), u"key");
    EXPECT_EQ(Units(list.GetValue(UniString(u"KEY"))), u" value ");
    EXPECT_TRUE(list.GetName(2).IsEmpty());
    EXPECT_EQ(list.IndexOfName(UniString(u"plain")), -1);
    EXPECT_TRUE(list.GetValue(UniString(u"plain")).IsEmpty());
    EXPECT_TRUE(list.GetName(3).IsEmpty());
}

TEST(UniStringList, NameLookupTrimsAndFoldsAsciiOnly) {
    const UniStringList list = ListOf({u"x=0", u"Path=x", u"\u00E9t\u00E9=summer"});
    // The query is trimmed of space, tab, CR and LF and folded only for a..z, so "\r\nPath " finds
    // item 1. É does not fold to é, and "pat" shows that a name must match whole.
    for (const char16_t* name : {u"path", u"PATH", u" path\t", u"\r\nPath "}) {
        // Streams the query length to tell failing cases apart without printing raw 16-bit text.
        EXPECT_EQ(list.IndexOfName(UniString(name)), 1) << Units(UniString(name)).size();
        EXPECT_EQ(Units(list.GetValue(UniString(name))), u"x");
    }
    EXPECT_EQ(list.IndexOfName(UniString(u"\u00C9T\u00C9")), -1);
    EXPECT_EQ(list.IndexOfName(UniString(u"\u00E9T\u00E9")), 2);
    EXPECT_EQ(list.IndexOfName(UniString(u"pat")), -1);
}

TEST(UniStringList, GetValueAnswersTheFirstNonEmptyValue) {
    // A match with an empty value is skipped and the scan goes on, so {"a=", "A=1"} gives "1";
    // otherwise the first match wins.
    EXPECT_EQ(Units(ListOf({u"a=", u"A=1"}).GetValue(UniString(u"a"))), u"1");
    EXPECT_EQ(Units(ListOf({u"A=1", u"a=2"}).GetValue(UniString(u"a"))), u"1");
    EXPECT_TRUE(ListOf({u"a=", u"A="}).GetValue(UniString(u"a")).IsEmpty());
    EXPECT_TRUE(ListOf({u"b=1"}).GetValue(UniString(u"a")).IsEmpty());
}

TEST(UniStringList, SetValueReplacesByNameOrAppends) {
    // SetValue matches names ignoring ASCII case and rewrites the whole item from the name as
    // given, so "A=1" becomes "a=2".
    UniStringList list = ListOf({u"A=1", u"b=2"});
    list.SetValue(UniString(u"a"), UniString(u"2"));
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a=2", u"b=2"}));
    list.SetValue(UniString(u" b "), UniString(u"3")); // the name is not trimmed: no match
    EXPECT_EQ(Items(list), (std::vector<std::u16string>{u"a=2", u"b=2", u" b =3"}));
    // An empty value still writes the name and '=', giving "c=".
    list.SetValue(UniString(u"c"), UniString());
    EXPECT_EQ(Units(list.Get(3)), u"c=");
}

TEST(UniStringList, IndexOfComparesWholeItemsUpperCased) {
    // Whole items are compared with both sides upper-cased and nothing trimmed, so "abc" finds
    // "ABC" at 1, not "abc " at 0.
    const UniStringList list = ListOf({u"abc ", u"ABC"});
    EXPECT_EQ(list.IndexOf(UniString(u"abc")), 1);
    EXPECT_EQ(list.IndexOf(UniString(u"ABC ")), 0);
    EXPECT_EQ(list.IndexOf(UniString(u"ab")), -1);
}

TEST(UniStringList, SetCapacityNeverDropsItems) {
    UniStringList list;
    for (int i = 0; i < 10; ++i)
        list.Add(UniString(u"x"));
    // Asking for less room than the count keeps every item; asking above the cap clamps to
    // kMaxCapacity.
    list.SetCapacity(2);
    EXPECT_EQ(list.GetCount(), 10);
    EXPECT_GE(list.GetCapacity(), 10);
    EXPECT_EQ(list.Add(UniString(u"y")), 10);
    list.SetCapacity(100000);
    EXPECT_EQ(list.GetCapacity(), UniStringList::kMaxCapacity);
}

TEST(UniStringList, ValueAsEightBitTextInASet) {
    // Each lookup decodes the 8-bit name with the given charset, searches, and then encodes the
    // found value with the same charset, filling the report.
    const UniStringList list =
        ListOf({u"\u00C9T\u00C9=hot", u"\u00E9t\u00E9=summer", u"Url=a\u20ACb", u"Wide=x\u0100y",
                u"Lost=\u0100", u"Lost=kept"});
    UniConversionReport report;
    // The 8-bit name is upper-cased the 8-bit way, so it finds the upper-case item only.
    EXPECT_EQ(list.GetValueAsString(" \xE9t\xE9 ", kCharsetISO8859_1, &report), "hot");
    EXPECT_TRUE(report.Complete);
    // This table maps U+20AC to byte 0x80. The literal is split so that the 'b' is not read as
    // part of the \x80 hex escape.
    EXPECT_EQ(list.GetValueAsString("url", kCharsetISO8859_1, &report), "a\x80"
                                                                        "b");
    EXPECT_EQ(list.GetValueAsString("url", kCharsetUTF8), "a\xE2\x82\xAC"
                                                          "b");
    // Encoding stops at U+0100, which this table cannot map, so only "x" comes back and the report
    // is incomplete.
    EXPECT_EQ(list.GetValueAsString("wide", kCharsetISO8859_1, &report), "x");
    EXPECT_FALSE(report.Complete);
    // A value that converts to nothing does not count as found.
    EXPECT_EQ(list.GetValueAsString("lost", kCharsetISO8859_1, &report), "kept");
    EXPECT_TRUE(report.Complete);
    EXPECT_EQ(list.GetValueAsString("missing", kCharsetISO8859_1, &report), "");
    EXPECT_TRUE(report.Complete);
    // Charset 9 is not a known set, so even a found value comes back empty.
    EXPECT_EQ(list.GetValueAsString("url", 9), "");
}

} // namespace
